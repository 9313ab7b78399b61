#include "updates/UpdateSurface.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "services/AdaptiveColor.h"
#include "views/common/ViewStyle.h"

namespace updatesurface {

int shadowMargin(const Look& look) { return qCeil(look.shadowRadius + look.shadowOffsetY); }

namespace {
QPainterPath shapePath(const QRectF& shape, qreal radius) {
  const qreal r = qMin(radius, shape.height() / 2);
  QPainterPath path;
  path.addRoundedRect(shape, r, r);
  return path;
}
}  // namespace

void paint(QPainter& painter, const QRectF& shape, const Look& look, const QWidget* drawnIn) {
  const QPalette& palette = drawnIn->palette();
  const bool dark = AdaptiveColor::isDark(palette);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // The shadow as rings that fade outwards, summing to about its opacity under the shape.
  const int steps = qMax(1, qRound(look.shadowRadius / 2));
  const QColor shadow = palette.color(QPalette::Shadow);
  for (int i = steps; i >= 1; --i) {
    const qreal spread = look.shadowRadius * i / steps;
    const QRectF ring =
        shape.translated(0, look.shadowOffsetY).adjusted(-spread, -spread, spread, spread);
    painter.setBrush(viewstyle::withAlpha(shadow, look.shadowAlpha / steps));
    painter.drawPath(shapePath(ring, look.radius + spread));
  }
  const QPainterPath body = shapePath(shape, look.radius);
  // The material stands in for a blur of what lies beneath; without the blur, anything that
  // showed through would stay sharp (text under the card read through it), so the fill is
  // opaque: the window's colour with a faint veil of the text colour in dark mode, which lifts
  // the surface off a dark window as the material does.
  if (!dark && look.solidInLight) {
    painter.fillPath(body, palette.color(QPalette::Base));
  } else {
    QColor window = palette.color(QPalette::Window);
    window.setAlphaF(1.0f);
    painter.fillPath(body, window);
    if (dark) painter.fillPath(body, viewstyle::withAlpha(palette.color(QPalette::Text), 0.06));
  }
  QPen border(viewstyle::withAlpha(palette.color(QPalette::Text),
                                   dark ? look.borderAlphaDark : look.borderAlphaLight),
              0.5);
  painter.strokePath(body, border);
  painter.restore();
}

}  // namespace updatesurface
