/*
 * Decodes image bytes and draws thumbnails scaled to fit the size limit and flattened to an opaque
 * format.
 */
#include "services/ThumbnailMaker.h"

#include "platform/ImageFetcher.h"
#include "platform/ImageWork.h"

QSize ThumbnailMaker::thumbnailSize(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const double w = width, h = height;
  // The smaller ratio makes both sides fit. It is not capped at 1, so 500 x 250 gives min(4, 2) =
  // 2 and grows to 1000 x 500.
  const double s = std::min(double(kMaxSide) / h, double(kMaxSide) / w);
  const int tw = int(w * s), th = int(h * s);
  // Very narrow images end here: 3000 x 1 scales by a third, and its height truncates to 0.
  if (tw < 1 || th < 1) return {};
  return QSize(tw, th);
}

QImage ThumbnailMaker::makeThumbnail(const QImage& image) {
  const QSize size = thumbnailSize(image.width(), image.height());
  if (size.isEmpty()) return image;
  const QImage scaled = platform::ImageWork::scaled(image, size);
  if (!scaled.hasAlphaChannel())
    return platform::ImageWork::converted(scaled, QImage::Format_RGB32);
  return platform::ImageWork::over(scaled, qRgb(255, 255, 255));
}

std::pair<QImage, QImage> ThumbnailMaker::fromBytes(const QByteArray& bytes) {
  const QImage image = ImageFetcher::decode(bytes);
  if (image.isNull()) return {};
  return {image, makeThumbnail(image)};
}

QImage ThumbnailMaker::thumbnailFromBytes(const QByteArray& bytes) {
  const QImage reduced = ImageFetcher::decode(bytes, kMaxSide);
  if (reduced.isNull()) return {};
  return makeThumbnail(reduced);
}
