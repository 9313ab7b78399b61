#include "views/floating/FloatingPromptField.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QtMath>

#include "views/common/ViewStyle.h"
#include "views/floating/FloatingControlStyle.h"
#include "views/floating/FloatingPanelHost.h"
#include "workspace/ModelSession.h"

FloatingPromptField::FloatingPromptField(FloatingPanelHost& host, QWidget* parent)
    : PromptTextFieldView(&host.session(), parent) {
  setFont(viewstyle::systemFont(11));
  setPlaceholderText(placeholder);
  // The frame keeps its width; the margins make up the rest of the padding.
  const int inner = qMax(0, kPadding - lineWidth());
  setViewportMargins(inner, inner, inner, inner);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMaximumHeight(QWIDGETSIZE_MAX);
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          &FloatingPromptField::fitHeight);
  fitHeight();
}

void FloatingPromptField::fitHeight() {
  // The plain-text layout measures in lines.
  const qreal lines = qMax<qreal>(1, document()->documentLayout()->documentSize().height());
  const int text = qCeil(lines * fontMetrics().lineSpacing());
  const int height = qMax(kMinimumHeight, text + 2 * kPadding + 2);
  if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
}

void FloatingPromptField::resizeEvent(QResizeEvent* event) {
  PromptTextFieldView::resizeEvent(event);
  // A new width wraps the text anew.
  fitHeight();
}

bool FloatingPromptField::event(QEvent* event) {
  if (event->type() != QEvent::Paint) return PromptTextFieldView::event(event);
  QPainter painter(this);
  floatingcontrolstyle::paintMaterial(painter, QRectF(rect()), kCornerRadius, this);
  return true;
}
