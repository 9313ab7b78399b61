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
  const QTransform& t = painter.deviceTransform();
  const bool onGrid = t.type() <= QTransform::TxTranslate && isWhole(t.dx()) && isWhole(t.dy()) &&
                      isWhole(rect.x()) && isWhole(rect.y()) && isWhole(rect.width()) &&
                      isWhole(rect.height());
  if (!onGrid || painter.opacity() < 1.0 || !painter.device() || rect.isEmpty()) {
    draw(painter, rect);
    return;
  }
  const QRect outer = rect.toRect();
  const qreal dpr = painter.device()->devicePixelRatioF();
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
