#include "views/generate/HoverButton.h"

#include <QPainter>
#include <QPainterPath>

HoverButton::HoverButton(QWidget* parent) : QAbstractButton(parent) {
  // The keyboard reaches these buttons through their shortcuts; focus stays in the editors.
  setFocusPolicy(Qt::NoFocus);
}

bool HoverButton::acceptsHover(bool) const { return true; }

void HoverButton::setHovered(bool hovered) {
  if (m_hovered == hovered) return;
  m_hovered = hovered;
  update();
}

void HoverButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  if (acceptsHover(true)) setHovered(true);
}

void HoverButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  if (acceptsHover(false)) setHovered(false);
}

QRectF HoverButton::bodyRect() const { return QRectF(rect()).adjusted(0, 0, 0, -shadowBand); }

void HoverButton::paintBody(QPainter& painter, const QRectF& body, qreal radius, const QColor& fill,
                            const QColor& border, qreal shadowAlpha) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  if (shadowAlpha > 0) {
    QColor shadow(Qt::black);
    shadow.setAlphaF(float(shadowAlpha));
    // Only the part that shows below the body, so a translucent fill does not darken.
    QPainterPath below;
    below.addRoundedRect(body.translated(0, 1), radius, radius);
    QPainterPath shape;
    shape.addRoundedRect(body, radius, radius);
    painter.setBrush(shadow);
    painter.drawPath(below.subtracted(shape));
  }
  painter.setBrush(fill);
  painter.drawRoundedRect(body, radius, radius);
  if (border.isValid() && border.alpha() > 0) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(border, 1));
    painter.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
  }
  painter.restore();
}
