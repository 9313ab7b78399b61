#include "platform/PaintCache.h"

#include <QCache>
#include <QCoreApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>

namespace paintcache {

namespace {

// In KiB. With what QPixmapCache keeps beside it (the style's and the symbols' pixmaps), about
// the 10 MB that QPixmapCache alone holds by default.
constexpr int kBudgetKiB = 8192;

bool isWhole(qreal v) { return std::abs(v - std::round(v)) < 1e-6; }

// The pixmaps by key, least recently used out first once over the budget. A cache of our own:
// QPixmapCache keeps the text key of each pixmap it evicts until that key is asked for again,
// and keys here carry outside text (a history card's prompt), so a long scroll through a
// history left every prompt's key behind. Main thread only, as pixmaps are.
QCache<QString, QPixmap>& pixmaps() {
  static QCache<QString, QPixmap>* cache = [] {
    auto* made = new QCache<QString, QPixmap>(kBudgetKiB);
    // The pixmaps go with the application, before the window system does.
    qAddPostRoutine([] { pixmaps().clear(); });
    return made;
  }();
  return *cache;
}

int costOf(const QPixmap& pixmap) {
  return std::max(1, int(qint64(pixmap.width()) * pixmap.height() * pixmap.depth() / 8 / 1024));
}

}  // namespace

void paint(QPainter& painter, const QRectF& rect, const QString& key,
           const std::function<void(QPainter&, const QRectF&)>& draw, const QColor& backdrop) {
  const bool opaque = backdrop.isValid() && backdrop.alpha() == 255;
  const auto inPlace = [&] {
    if (opaque) painter.fillRect(rect, backdrop);
    draw(painter, rect);
  };
  if (painter.opacity() < 1.0 || !painter.device() || rect.isEmpty()) {
    inPlace();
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
    inPlace();
    return;
  }
  const QRect outer = rect.toRect();
  QString fullKey =
      key + QStringLiteral("|%1x%2@%3").arg(outer.width()).arg(outer.height()).arg(dpr);
  if (opaque) fullKey += QStringLiteral("|on%1").arg(backdrop.rgba());
  if (const QPixmap* cached = pixmaps().object(fullKey)) {
    painter.drawPixmap(outer.topLeft(), *cached);
    return;
  }
  QPixmap pixmap(QSize(qCeil(outer.width() * dpr), qCeil(outer.height() * dpr)));
  pixmap.setDevicePixelRatio(dpr);
  // Filled opaque, the pixmap has no alpha: drawing it is a plain copy.
  pixmap.fill(opaque ? backdrop : QColor(Qt::transparent));
  QPainter offscreen(&pixmap);
  draw(offscreen, QRectF(QPointF(0, 0), QSizeF(outer.size())));
  offscreen.end();
  painter.drawPixmap(outer.topLeft(), pixmap);
  pixmaps().insert(fullKey, new QPixmap(pixmap), costOf(pixmap));
}

}  // namespace paintcache
