/*
 * Draws a round button whose look at any moment follows from one hover progress between 0 and 1.
 * Enter and leave events flip the hover flag, the fade repaints the widget as it runs, and
 * paintEvent reads the progress to blend the fill and scale the drawing. The setters that change
 * how far the drawing reaches past the frame also call updateGeometry, because sizeHint is built
 * from margin().
 */
#include "views/common/CircleIconButton.h"

#include <QPainter>
#include <cmath>

#include "platform/Symbols.h"
#include "views/common/ViewStyle.h"

namespace {

// An unset function gives an invalid colour; calling an empty std::function would throw.
QColor resolve(const CircleIconButton::ColorFn& color, const QWidget* widget) {
  return color ? color(widget) : QColor();
}

// An invalid colour counts as fully transparent, so a button with only a hovered fill fades in
// from nothing.
QColor mix(const QColor& a, const QColor& b, qreal t) {
  const QColor from = a.isValid() ? a : QColor(0, 0, 0, 0);
  const QColor to = b.isValid() ? b : QColor(0, 0, 0, 0);
  const auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
  return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                          lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

}  // namespace

CircleIconButton::CircleIconButton(const QString& symbol, int frame, qreal symbolPoints,
                                   QWidget* parent)
    : QAbstractButton(parent),
      m_symbol(symbol),
      m_frame(frame),
      m_symbolPoints(symbolPoints),
      m_hover(this, 150, QEasingCurve::InOutQuad) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  m_symbolColor = [](const QWidget* w) { return viewstyle::primaryText(w); };
}

void CircleIconButton::setSymbolColor(ColorFn color) {
  m_symbolColor = std::move(color);
  update();
}

void CircleIconButton::setFill(ColorFn normal, ColorFn hovered) {
  m_fill = std::move(normal);
  m_hoverFill = std::move(hovered);
  update();
}

void CircleIconButton::setHoverScale(qreal scale) {
  m_hoverScale = scale;
  updateGeometry();
}

void CircleIconButton::setShadow(ColorFn color, qreal radius, const QPointF& offset) {
  m_shadowColor = std::move(color);
  m_shadowRadius = radius;
  m_shadowOffset = offset;
  updateGeometry();
}

int CircleIconButton::margin() const {
  const qreal grow = m_frame * (m_hoverScale - 1.0) / 2;
  const qreal shadow =
      m_shadowColor ? m_shadowRadius + qMax(qAbs(m_shadowOffset.x()), qAbs(m_shadowOffset.y())) : 0;
  return int(std::ceil(qMax(grow, shadow)));
}

QRect CircleIconButton::frameRect() const {
  return QRect(QPoint(0, 0), QSize(m_frame, m_frame))
      .translated((width() - m_frame) / 2, (height() - m_frame) / 2);
}

QSize CircleIconButton::sizeHint() const {
  const int side = m_frame + 2 * margin();
  return {side, side};
}

void CircleIconButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  m_hover.set(true);
}

void CircleIconButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  m_hover.set(false);
}

void CircleIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal t = m_hover.progress();
  const QRectF frame(frameRect());
  const qreal scale = 1.0 + (m_hoverScale - 1.0) * t;
  // Moving the origin to the frame's centre and back makes the scale grow the button evenly around
  // its middle.
  painter.translate(frame.center());
  painter.scale(scale, scale);
  painter.translate(-frame.center());

  const QColor fill = mix(resolve(m_fill, this), resolve(m_hoverFill, this), t);
  const QColor shadow = resolve(m_shadowColor, this);
  if (fill.alpha() > 0 && shadow.isValid() && shadow.alpha() > 0) {
    // A blur drawn as rings that fade outwards, each a share of the shadow's strength.
    painter.setPen(Qt::NoPen);
    const int rings = qMax(1, int(std::ceil(m_shadowRadius)));
    // Radius 2 gives two rings, grown by 1 and then 0 units, each at two thirds of the shadow's
    // alpha. They overlap, so the shadow is densest towards the middle, where the fill drawn next
    // covers it.
    for (int i = rings; i >= 1; --i) {
      QColor ring = shadow;
      ring.setAlphaF(float(shadow.alphaF() * 2.0 / (rings + 1)));
      painter.setBrush(ring);
      const qreal grow = m_shadowRadius * i / rings - m_shadowRadius / 2;
      painter.drawEllipse(frame.translated(m_shadowOffset).adjusted(-grow, -grow, grow, grow));
    }
  }
  if (fill.alpha() > 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(frame);
  }
  const int side = qRound(m_symbolPoints);
  // The hover scale is part of the ratio so that the symbol is requested at the resolution it is
  // shown at.
  const qreal dpr = devicePixelRatioF() * scale;
  const QPixmap symbol =
      Symbols::pixmap(m_symbol, QSize(side, side), resolve(m_symbolColor, this), dpr);
  painter.drawPixmap(QRectF(frame.center() - QPointF(side / 2.0, side / 2.0), QSizeF(side, side)),
                     symbol, QRectF(symbol.rect()));
}
