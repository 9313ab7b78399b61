#include "views/common/ThumbnailScaler.h"

#include <QCache>
#include <QCoreApplication>
#include <QHash>
#include <QPainterPath>
#include <QPointer>

#include "platform/BackgroundWork.h"
#include "platform/ImageWork.h"
#include "platform/WorkPools.h"

namespace thumbnailscaler {

namespace {

QString keyOf(const QImage& image, const Request& request) {
  return QStringLiteral("%1|%2x%3|%4|%5")
      .arg(image.cacheKey())
      .arg(request.pixels.width())
      .arg(request.pixels.height())
      .arg(int(request.shape))
      .arg(request.radius);
}

QCache<QString, QImage>& cache() {
  // About eighty 100-point tiles at twice the pixel ratio.
  static QCache<QString, QImage> thumbnails(8 * 1024 * 1024);
  return thumbnails;
}

struct Waiter {
  QPointer<QObject> context;
  std::function<void(const QImage&)> ready;
};

// Requests of an image and size that is being scaled: all are answered by the one job.
QHash<QString, QList<Waiter>>& pending() {
  static QHash<QString, QList<Waiter>> waiting;
  return waiting;
}

}  // namespace

QImage scaled(const QImage& image, const Request& request) {
  const QSize pixels = request.pixels;
  if (image.isNull() || pixels.isEmpty()) return {};
  if (request.shape == Request::Shape::stretched) return platform::ImageWork::scaled(image, pixels);
  const int side = pixels.width();
  const QImage filled =
      platform::ImageWork::scaled(image, QSize(side, side), Qt::KeepAspectRatioByExpanding);
  if (filled.isNull()) return {};
  const QImage square =
      filled.copy((filled.width() - side) / 2, (filled.height() - side) / 2, side, side);
  // Rounded here, once, rather than through a clip path on every paint.
  QPainterPath corners;
  corners.addRoundedRect(QRectF(0, 0, side, side), request.radius, request.radius);
  return platform::ImageWork::clipped(square, corners);
}

std::optional<QImage> thumbnail(const QImage& image, const Request& request, QObject* context,
                                std::function<void(const QImage&)> ready) {
  if (image.isNull() || request.pixels.isEmpty()) return QImage();
  const QString key = keyOf(image, request);
  if (const QImage* cached = cache().object(key)) return *cached;
  auto& waiting = pending();
  const bool running = waiting.contains(key);
  waiting[key].append(Waiter{context, std::move(ready)});
  if (running) return std::nullopt;
  // Tiles a view shows now: made on the threads of shown work, ahead of the grids' look-ahead.
  pictavo::runInBackground(
      platform::WorkPools::shownPool(), QCoreApplication::instance(),
      [image, request] { return scaled(image, request); },
      [key](const QImage& result) {
        cache().insert(key, new QImage(result), qMax<qsizetype>(1, result.sizeInBytes()));
        const QList<Waiter> waiters = pending().take(key);
        for (const Waiter& waiter : waiters)
          if (waiter.context && waiter.ready) waiter.ready(result);
      },
      platform::WorkPools::Load::shown);
  return std::nullopt;
}

}  // namespace thumbnailscaler
