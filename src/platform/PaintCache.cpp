#include "platform/PaintCache.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <cmath>

namespace paintcache {

namespace {

bool isWhole(qreal v) { return std::abs(v - std::round(v)) < 1e-6; }

}  // namespace

void paint(QPainter& painter, const QRectF& rect, const QString& key,
           const std::function<void(QPainter&, const QRectF&)>& draw) {
  if (painter.opacity() < 1.0 || !painter.device() || rect.isEmpty()) {
    draw(painter, rect);
    return;
  }
  // The device transform is the pixel ratio's scale and a translation; the copy must land on
  // whole device pixels.
  const qreal dpr = painter.device()->devicePixelRatioF();
  const QTransform& t = painter.deviceTransform();
  const bool onGrid = t.type() <= QTransform::TxScale && std::abs(t.m11() - dpr) < 1e-6 &&
                      std::abs(t.m22() - dpr) < 1e-6 && isWhole(t.dx() + rect.x() * dpr) &&
                      isWhole(t.dy() + rect.y() * dpr) && isWhole(rect.x()) && isWhole(rect.y()) &&
                      isWhole(rect.width()) && isWhole(rect.height());
  if (!onGrid) {
    draw(painter, rect);
    return;
  }
  const QRect outer = rect.toRect();
  const QString fullKey =
      key + QStringLiteral("|%1x%2@%3").arg(outer.width()).arg(outer.height()).arg(dpr);
  QPixmap pixmap;
  if (!QPixmapCache::find(fullKey, &pixmap)) {
    pixmap = QPixmap(QSize(qCeil(outer.width() * dpr), qCeil(outer.height() * dpr)));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter offscreen(&pixmap);
    draw(offscreen, QRectF(QPointF(0, 0), QSizeF(outer.size())));
    offscreen.end();
    QPixmapCache::insert(fullKey, pixmap);
  }
  painter.drawPixmap(outer.topLeft(), pixmap);
}

}  // namespace paintcache
