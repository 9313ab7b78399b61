#include "views/common/ThumbnailScaler.h"

#include <QCache>
#include <QCoreApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "platform/BackgroundWork.h"
#include "platform/ImageDecoder.h"

namespace thumbnailscaler {

namespace {

// Whole-factor box reduction to no less than twice the wanted size on either side, a band of
// rows at a time: Qt's smooth scaling converts its whole source to 32 bits first, which for a
// 64 MP picture stored in 24 bits would be another 256 MB.
QImage reduced(const QImage& image, QSize wanted) {
  const int factor = qMin(image.width() / qMax(1, 2 * wanted.width()),
                          image.height() / qMax(1, 2 * wanted.height()));
  if (factor < 2) return image;
  const QSize size(image.width() / factor, image.height() / factor);
  QImage out(size,
             image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (out.isNull()) return {};
  QPainter painter(&out);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  const int rows = factor * 16;
  const int used = size.height() * factor;
  for (int y = 0; y < used; y += rows) {
    const int height = qMin(rows, used - y);
    const QImage band =
        image.copy(0, y, size.width() * factor, height)
            .scaled(size.width(), height / factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter.drawImage(0, y / factor, band);
  }
  return out;
}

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
  const QImage source = reduced(image, pixels);
  if (source.isNull()) return {};
  if (request.shape == Request::Shape::stretched)
    return source.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const int side = pixels.width();
  const QImage filled =
      source.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  const QImage square =
      filled.copy((filled.width() - side) / 2, (filled.height() - side) / 2, side, side);
  // Rounded here, once, rather than through a clip path on every paint.
  QImage rounded(side, side, QImage::Format_ARGB32_Premultiplied);
  rounded.fill(Qt::transparent);
  QPainter painter(&rounded);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath corners;
  corners.addRoundedRect(QRectF(0, 0, side, side), request.radius, request.radius);
  painter.setClipPath(corners);
  painter.drawImage(0, 0, square);
  return rounded;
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
  pictavo::runInBackground(
      platform::ImageDecoder::workPool(), QCoreApplication::instance(),
      [image, request] { return scaled(image, request); },
      [key](const QImage& result) {
        cache().insert(key, new QImage(result), qMax<qsizetype>(1, result.sizeInBytes()));
        const QList<Waiter> waiters = pending().take(key);
        for (const Waiter& waiter : waiters)
          if (waiter.context && waiter.ready) waiter.ready(result);
      });
  return std::nullopt;
}

}  // namespace thumbnailscaler
