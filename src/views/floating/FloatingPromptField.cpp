#include "views/floating/FloatingPromptField.h"

#include <QPainter>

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
  // No ceiling: the panel's column scrolls as a whole.
  setHeightFitting(kPadding, QWIDGETSIZE_MAX);
}

bool FloatingPromptField::event(QEvent* event) {
  if (event->type() != QEvent::Paint) return PromptTextFieldView::event(event);
  QPainter painter(this);
  floatingcontrolstyle::paintMaterial(painter, QRectF(rect()), kCornerRadius, this);
  return true;
}
