/*
 * Joins three HTML-escaped strings into one rich text, with only the middle one inside a styled
 * span.
 */
#include "views/subscription/CancelAnswerView.h"

CancelAnswerView::CancelAnswerView(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::RichText);
  setText(lead.toHtmlEscaped() + QStringLiteral("<span style=\"color:#007AFF;font-weight:500\">") +
          emphasised.toHtmlEscaped() + QStringLiteral("</span>") + tail.toHtmlEscaped());
}
