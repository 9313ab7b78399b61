#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <functional>
#include <optional>

// Scaled copies of images (input thumbnails, result tiles, the zoom view), made on the thread
// pool: an image can be tens of megapixels, and scaling one inside a paint holds the window for
// seconds. Each image is scaled
// once per size and shape; the results are kept for the next build of the same tiles (the
// columns build new ones on every model change and tab switch). Main thread only; the scaling
// itself runs on the pool.
namespace thumbnailscaler {

struct Request {
  enum class Shape {
    roundedSquare,  // cropped to fill a square of pixels.width(), corners rounded by radius
    stretched,      // scaled to exactly pixels (the caller has fitted the aspect)
  };
  QSize pixels;
  Shape shape = Shape::stretched;
  qreal radius = 0;  // in pixels
};

// The thumbnail when it is ready; otherwise none, and `ready` runs later on the main thread
// with it, unless `context` is gone by then.
std::optional<QImage> thumbnail(const QImage& image, const Request& request, QObject* context,
                                std::function<void(const QImage&)> ready);

// The scaling itself, safe on any thread (platform::ImageWork: a large image is reduced row by
// row, so no converted copy of the whole image is made, and nothing goes to Qt's pool).
QImage scaled(const QImage& image, const Request& request);

}  // namespace thumbnailscaler
