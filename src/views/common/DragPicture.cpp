#include "views/common/DragPicture.h"

#include <QCoreApplication>

#include "views/common/ThumbnailScaler.h"

namespace dragpicture {

namespace {

thumbnailscaler::Request requestFor(const QImage& image, int thumbnail) {
  return {sizeFor(image.size(), thumbnail), thumbnailscaler::Request::Shape::stretched, 0};
}

}  // namespace

QSize sizeFor(const QSize& image, int thumbnail) {
  if (image.isEmpty() || thumbnail <= 0) return {};
  return image.scaled(thumbnail, thumbnail, Qt::KeepAspectRatio);
}

void prepare(const QImage& image, int thumbnail) {
  if (image.isNull()) return;
  // Kept by the scaler's cache for the drag to find; nobody waits for it.
  thumbnailscaler::thumbnail(image, requestFor(image, thumbnail), QCoreApplication::instance(),
                             [](const QImage&) {});
}

QImage picture(const QImage& image, int thumbnail) {
  if (image.isNull()) return {};
  const thumbnailscaler::Request request = requestFor(image, thumbnail);
  if (const auto ready = thumbnailscaler::thumbnail(image, request, QCoreApplication::instance(),
                                                    [](const QImage&) {}))
    return *ready;
  // Nearest pixels: as many reads as the drag's picture has pixels, whatever the image's size.
  return image.scaled(request.pixels, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

}  // namespace dragpicture
