/*
 * Turns mouse events into two overridable hooks: hoverChanged after the flag flips, and activated
 * for a left release.
 */
#include "workspace/DropdownControl.h"

#include <QMouseEvent>

DropdownControl::DropdownControl(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void DropdownControl::enterEvent(QEnterEvent*) {
  m_isHovered = true;
  hoverChanged();
}

void DropdownControl::leaveEvent(QEvent*) {
  m_isHovered = false;
  hoverChanged();
}

void DropdownControl::mouseReleaseEvent(QMouseEvent* event) {
  // Dragging out of the widget before releasing cancels the click.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  activated();
}
