#include "platform/ImageWork.h"

#include <QColorSpace>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform::ImageWork {

namespace {

// The rows of image from y, height of them, as an image over the same pixels.
QImage rowsOf(const QImage& image, int y, int height) {
  QImage rows(image.constScanLine(y), image.width(), height, image.bytesPerLine(), image.format());
  if (image.colorCount() > 0) rows.setColorTable(image.colorTable());
  return rows;
}

// Which source pixels make one output pixel along one axis, and by how much.
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

std::vector<Taps> tapsFor(int from, int to) {
  std::vector<Taps> taps(static_cast<size_t>(to));
  const double scale = double(from) / to;
  for (int i = 0; i < to; ++i) {
    Taps& t = taps[size_t(i)];
    if (scale >= 1) {
      // Reduced: the average of the source pixels the output pixel covers, each by its share.
      const double a = i * scale, b = std::min<double>(from, (i + 1) * scale);
      t.first = std::clamp(int(std::floor(a)), 0, from - 1);
      const int last = std::clamp(int(std::ceil(b)) - 1, t.first, from - 1);
      for (int s = t.first; s <= last; ++s)
        t.weights.push_back(float((std::min<double>(b, s + 1) - std::max<double>(a, s)) / scale));
    } else {
      // Enlarged: between the two nearest source pixels, centre to centre.
      const double c = std::clamp((i + 0.5) * scale - 0.5, 0.0, from - 1.0);
      t.first = std::min(int(c), from - 1);
      const double f = c - t.first;
      t.weights.push_back(float(1 - f));
      if (t.first + 1 < from && f > 0) t.weights.push_back(float(f));
    }
  }
  return taps;
}

// Averages or interpolates the source to size, as RGB32 or ARGB32_Premultiplied (format), one
// row at a time: each source row is converted to format and reduced across once, and kept while
// output rows still use it, so a large source stored in fewer bits is never held converted whole.
QImage resample(const QImage& source, const QSize& size, QImage::Format format) {
  QImage out(size, format);
  if (out.isNull()) return {};
  const std::vector<Taps> across = tapsFor(source.width(), size.width());
  const std::vector<Taps> down = tapsFor(source.height(), size.height());
  size_t kept = 1;
  for (const Taps& t : down) kept = std::max(kept, t.weights.size());
  const size_t rowFloats = size_t(size.width()) * 4;
  std::vector<float> rows(kept * rowFloats);
  std::vector<int> rowOf(kept, -1);
  const auto row = [&](int y) -> const float* {
    const size_t slot = size_t(y) % kept;
    float* r = rows.data() + slot * rowFloats;
    if (rowOf[slot] == y) return r;
    rowOf[slot] = y;
    const QImage line =
        source.format() == format ? QImage() : rowsOf(source, y, 1).convertToFormat(format);
    const auto* in = reinterpret_cast<const QRgb*>(line.isNull() ? source.constScanLine(y)
                                                                 : line.constScanLine(0));
    for (int x = 0; x < size.width(); ++x) {
      const Taps& t = across[size_t(x)];
      float b = 0, g = 0, rd = 0, a = 0;
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const QRgb p = in[t.first + int(k)];
        const float w = t.weights[k];
        b += w * float(p & 0xff);
        g += w * float((p >> 8) & 0xff);
        rd += w * float((p >> 16) & 0xff);
        a += w * float(p >> 24);
      }
      float* o = r + size_t(x) * 4;
      o[0] = b, o[1] = g, o[2] = rd, o[3] = a;
    }
    return r;
  };
  const bool premultiplied = format == QImage::Format_ARGB32_Premultiplied;
  std::vector<float> sum(rowFloats);
  for (int y = 0; y < size.height(); ++y) {
    const Taps& t = down[size_t(y)];
    std::fill(sum.begin(), sum.end(), 0.f);
    for (size_t k = 0; k < t.weights.size(); ++k) {
      const float* r = row(t.first + int(k));
      const float w = t.weights[k];
      for (size_t i = 0; i < rowFloats; ++i) sum[i] += w * r[i];
    }
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      const float* s = sum.data() + size_t(x) * 4;
      const auto channel = [](float v) { return uint(std::clamp(std::lround(v), 0L, 255L)); };
      const uint a = premultiplied ? channel(s[3]) : 0xffu;
      // Premultiplied colour never exceeds its alpha, rounding included.
      const auto colour = [&](float v) { return std::min(channel(v), a); };
      line[x] = (a << 24) | (colour(s[2]) << 16) | (colour(s[1]) << 8) | colour(s[0]);
    }
  }
  return out;
}

}  // namespace

QImage converted(const QImage& image, QImage::Format format, Qt::ImageConversionFlags flags) {
  if (image.isNull() || image.format() == format) return image;
  if (image.sizeInBytes() < kWholeLimit || format == QImage::Format_Mono ||
      format == QImage::Format_MonoLSB || format == QImage::Format_Indexed8)
    return image.convertToFormat(format, flags);
  QImage out(image.size(), format);
  if (out.isNull()) return {};
  const qsizetype line = std::max(image.bytesPerLine(), out.bytesPerLine());
  const int band = int(std::max<qsizetype>(1, (kWholeLimit / 2) / line));
  for (int y = 0; y < image.height(); y += band) {
    const int height = std::min(band, image.height() - y);
    const QImage piece = rowsOf(image, y, height).convertToFormat(format, flags);
    if (piece.isNull()) return {};
    const size_t bytes = size_t(std::min(piece.bytesPerLine(), out.bytesPerLine()));
    for (int r = 0; r < height; ++r)
      std::memcpy(out.scanLine(y + r), piece.constScanLine(r), bytes);
  }
  out.setDevicePixelRatio(image.devicePixelRatio());
  out.setDotsPerMeterX(image.dotsPerMeterX());
  out.setDotsPerMeterY(image.dotsPerMeterY());
  out.setColorSpace(image.colorSpace());
  for (const QString& key : image.textKeys()) out.setText(key, image.text(key));
  return out;
}

QImage scaled(const QImage& image, const QSize& size, Qt::AspectRatioMode mode) {
  if (image.isNull()) return {};
  const QSize target = image.size().scaled(size, mode);
  if (target.isEmpty()) return {};
  if (target == image.size()) return image;
  const QImage::Format format =
      image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
  // Qt scales a small source whole, once it is in one of the formats it scales without
  // converting first.
  if (qsizetype(image.width()) * image.height() < kWholeLimit)
    return converted(image, format).scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage out = resample(image, target, format);
  if (out.isNull()) return {};
  out.setDevicePixelRatio(image.devicePixelRatio());
  return out;
}

QImage over(const QImage& image, QRgb backdrop) {
  QImage out = converted(image, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return {};
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const QRgb p = line[x];
      const uint rest = 255 - qAlpha(p);
      const auto channel = [rest](uint c, uint b) { return c + (b * rest + 127) / 255; };
      line[x] = qRgb(int(channel(uint(qRed(p)), uint(qRed(backdrop)))),
                     int(channel(uint(qGreen(p)), uint(qGreen(backdrop)))),
                     int(channel(uint(qBlue(p)), uint(qBlue(backdrop)))));
    }
  }
  // Its pixels are opaque now: the format says so, with no conversion.
  return out.reinterpretAsFormat(QImage::Format_RGB32) ? out : QImage();
}

QImage clipped(const QImage& image, const QPainterPath& keep) {
  QImage out = converted(image, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return {};
  QImage mask(out.size(), QImage::Format_ARGB32_Premultiplied);
  if (mask.isNull()) return {};
  mask.fill(Qt::transparent);
  {
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(keep, Qt::black);
  }
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    const auto* coverage = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const uint a = qAlpha(coverage[x]);
      if (a == 255) continue;
      const QRgb p = line[x];
      const auto part = [a](uint c) { return int((c * a + 127) / 255); };
      line[x] = qRgba(part(uint(qRed(p))), part(uint(qGreen(p))), part(uint(qBlue(p))),
                      part(uint(qAlpha(p))));
    }
  }
  return out;
}

}  // namespace platform::ImageWork
