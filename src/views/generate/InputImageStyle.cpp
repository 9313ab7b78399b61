/*
 * Paints the tiles and labels of the input image area and runs the fades between their looks. A
 * fade is prepared once with setUpFade, sent to a state by fadeTo, and read by fadeValue while
 * painting. The progress it gives can go to paintTile as dragProgress.
 */
#include "views/generate/InputImageStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QWidget>

#include "platform/PaintCache.h"
#include "platform/Symbols.h"
#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"

namespace inputimagestyle {

namespace {}  // namespace

void paintTile(QPainter& painter, const QRectF& rect, qreal dragProgress, const QWidget* drawnIn) {
  const QColor primary = viewstyle::primaryText(drawnIn);
  // The clamp keeps the border between its two looks; a progress of 0.5 gives a width of 1.5.
  const qreal t = qBound<qreal>(0, dragProgress, 1);
  const qreal width = 1 + t;
  const QColor border = generatecolors::blend(
      viewstyle::withAlpha(primary, 0.1),
      viewstyle::withAlpha(
          generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(drawnIn), 0.5),
      t);
  const auto draw = [&](QPainter& p, const QRectF& area) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(viewstyle::withAlpha(primary, 0.05));
    p.drawRoundedRect(area, 6, 6);
    p.setPen(QPen(border, width));
    p.setBrush(Qt::NoBrush);
    // The stroke is centred on its path. At width 2 the inset is 1 and the path's radius 5, which
    // puts the outer edge back at radius 6 on the tile's edge.
    const qreal inset = width / 2;
    p.drawRoundedRect(area.adjusted(inset, inset, -inset, -inset), 6 - inset, 6 - inset);
    p.restore();
  };
  // The two resting looks are kept; the frames of the drag fade are drawn in place.
  if (t > 0 && t < 1) return draw(painter, rect);
  // Both colours are in the key, so a palette change does not bring back a tile in the old
  // colours.
  paintcache::paint(
      painter, rect,
      QStringLiteral("tile|%1|%2|%3").arg(primary.rgba(), 0, 16).arg(border.rgba(), 0, 16).arg(t),
      draw);
}

void paintTileLabel(QPainter& painter, const QRectF& rect, const TileLabel& label, qreal opacity) {
  if (opacity <= 0) return;
  painter.save();
  // Multiplied, not replaced: a painter already at 0.5 with a label at 0.5 draws at 0.25.
  painter.setOpacity(painter.opacity() * opacity);
  const QFont font = viewstyle::systemFont(label.textPoints, QFont::Medium);
  const QFontMetricsF metrics(font);
  const qreal symbol = label.symbolPoints;
  const qreal height = symbol + label.spacing + metrics.height();
  // Symbol, gap and text are centred as one block: 24 + 8 + 16 is 48 high, so around y 50 it
  // starts at 26 and its text at 58.
  const qreal top = rect.center().y() - height / 2;
  const QSize symbolSize(qRound(symbol), qRound(symbol));
  const QPixmap pixmap =
      Symbols::pixmap(label.symbol, symbolSize, label.color, painter.device()->devicePixelRatioF());
  painter.drawPixmap(QPointF(rect.center().x() - symbol / 2, top), pixmap);
  painter.setFont(font);
  painter.setPen(label.color);
  painter.drawText(
      QRectF(rect.left(), top + symbol + label.spacing, rect.width(), metrics.height()),
      Qt::AlignHCenter | Qt::AlignTop, label.text);
  painter.restore();
}

void setUpFade(QVariantAnimation& animation, QObject* receiver, std::function<void()> step) {
  animation.setDuration(150);
  animation.setEasingCurve(QEasingCurve::InOutQuad);
  animation.setStartValue(0.0);
  // Both ends at 0 give the first fadeTo a current value of 0 to start from.
  animation.setEndValue(0.0);
  QObject::connect(&animation, &QVariantAnimation::valueChanged, receiver,
                   [step = std::move(step)] { step(); });
}

void fadeTo(QVariantAnimation& animation, bool on) {
  // Read before the ends change, as the current value depends on them. A fade turned back at 0.6
  // runs from 0.6 to 0 without a jump.
  const qreal from = animation.currentValue().toReal();
  animation.stop();
  animation.setStartValue(from);
  animation.setEndValue(on ? 1.0 : 0.0);
  animation.start();
}

qreal fadeValue(const QVariantAnimation& animation, bool on) {
  if (animation.state() == QAbstractAnimation::Running) return animation.currentValue().toReal();
  return on ? 1.0 : 0.0;
}

}  // namespace inputimagestyle
