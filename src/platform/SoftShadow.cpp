/*
 * Draws a black rounded rectangle shifted down by the look's offset, then softens its alpha to
 * make a shadow image. The margins computed first decide both the canvas size and where the shape
 * sits in it, so a caller placing the image has to use the same look. Blurring happens in device
 * pixels, and the pixel ratio is attached last.
 */
#include "platform/SoftShadow.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace softshadow {

namespace {

// Blurs the image's alpha in place: three box passes each way, close to a Gaussian.
void blurAlpha(QImage& image, int radius) {
  if (radius < 1) return;
  const int w = image.width();
  const int h = image.height();
  std::vector<int> alpha(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) alpha[size_t(y) * w + x] = qAlpha(row[x]);
  }
  std::vector<int> scratch(alpha.size());
  // Each pass reads alpha, writes scratch and swaps them, so the next pass starts from this one's
  // result. Positions past an edge repeat the edge pixel, which keeps the divisor at the full
  // window everywhere.
  const auto pass = [&](bool horizontal) {
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
      const auto at = [&](int i) -> int& {
        const int c = std::clamp(i, 0, length - 1);
        return horizontal ? alpha[size_t(l) * w + c] : alpha[size_t(c) * w + l];
      };
      int sum = 0;
      for (int i = -radius; i <= radius; ++i) sum += at(i);
      for (int i = 0; i < length; ++i) {
        (horizontal ? scratch[size_t(l) * w + i] : scratch[size_t(i) * w + l]) = sum / window;
        // Slides the window one step, adding the entering pixel and dropping the leaving one, so
        // the cost per pixel doesn't grow with the radius.
        sum += at(i + radius + 1) - at(i - radius);
      }
    }
    alpha.swap(scratch);
  };
  for (int i = 0; i < 3; ++i) {
    pass(true);
    pass(false);
  }
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Black stays valid premultiplied data at any alpha, since its colour channels are zero.
    for (int x = 0; x < w; ++x) row[x] = qRgba(0, 0, 0, alpha[size_t(y) * w + x]);
  }
}

}  // namespace

QMargins margins(const Look& look) {
  // A blur of 24 with an offset of 8 gives 24 left, 16 top, 24 right and 32 bottom.
  return {look.blur, qMax(0, look.blur - look.offsetY), look.blur, look.blur + look.offsetY};
}

QImage image(const QSizeF& shape, const Look& look, qreal devicePixelRatio) {
  const QMargins room = margins(look);
  const QSizeF area = shape.grownBy(room);
  QImage image((area * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The painter's scope ends before the blur accesses the pixels directly.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(devicePixelRatio, devicePixelRatio);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(QPointF(room.left(), room.top() + look.offsetY), shape), look.radius,
                      look.radius);
  }
  // Three passes each reach one radius further, so a third of the blur spreads about the whole of
  // it: 24 at ratio 2 gives radius 16, reaching 48 device pixels.
  blurAlpha(image, int(std::lround(look.blur * devicePixelRatio / 3)));
  // Set only after painting; set earlier, it would scale the painter a second time on top of the
  // explicit scale.
  image.setDevicePixelRatio(devicePixelRatio);
  return image;
}

}  // namespace softshadow
