/*
 * Keeps the hover flag from enter and leave events and paints a rounded body for subclasses to
 * draw on. Both events ask acceptsHover first, so a subclass can hold the flag as it is, and
 * setHovered repaints only on a real change. paintBody draws through the paint cache.
 */
#include "views/generate/HoverButton.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/PaintCache.h"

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
  // Besides the rectangle, the key names each input the drawing below uses; a new input has to be
  // added here too. An invalid border is keyed as 0, like a fully transparent black one, and
  // neither draws a border.
  const QString key = QStringLiteral("hover-body|%1|%2|%3|%4")
                          .arg(radius)
                          .arg(fill.rgba(), 0, 16)
                          .arg(border.isValid() ? border.rgba() : 0u, 0, 16)
                          .arg(shadowAlpha);
  // The shadow reaches one point below the body.
  const QRectF area = body.adjusted(0, 0, 0, shadowAlpha > 0 ? 1 : 0);
  paintcache::paint(painter, area, key, [&](QPainter& p, const QRectF& drawn) {
    // The area drawn may include the shadow's extra point, so the shape takes only its corner from
    // it and its size from the body.
    const QRectF shapeRect(drawn.topLeft(), body.size());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (shadowAlpha > 0) {
      QColor shadow(Qt::black);
      shadow.setAlphaF(float(shadowAlpha));
      // Only the part that shows below the body, so a translucent fill does not darken.
      QPainterPath below;
      below.addRoundedRect(shapeRect.translated(0, 1), radius, radius);
      QPainterPath shape;
      shape.addRoundedRect(shapeRect, radius, radius);
      p.setBrush(shadow);
      p.drawPath(below.subtracted(shape));
    }
    p.setBrush(fill);
    p.drawRoundedRect(shapeRect, radius, radius);
    if (border.isValid() && border.alpha() > 0) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(border, 1));
      // Moved in by half a unit, the 1-wide pen covers just the body's outermost unit.
      p.drawRoundedRect(shapeRect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }
    p.restore();
  });
}
