#include "platform/ImageWork.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Log.h"
#include "platform/QtSplitWork.h"

namespace platform::ImageWork {

namespace {

// The rows of image from y, height of them, as an image over the same pixels.
QImage rowsOf(const QImage& image, int y, int height) {
  QImage rows(image.constScanLine(y), image.width(), height, image.bytesPerLine(), image.format());
  if (image.colorCount() > 0) rows.setColorTable(image.colorTable());
  return rows;
}

// Which source pixels make one output pixel along one axis, and by how much: weights in
// fixed point (kOne is a whole), summing to exactly kOne, so the sums stay in integers.
constexpr int kShift = 14;
constexpr int kOne = 1 << kShift;

struct Taps {
  std::vector<int> first;    // by output pixel
  std::vector<int> count;    // by output pixel
  std::vector<int> offset;   // where its weights start in weights
  std::vector<int> weights;  // every output pixel's in turn
  int widest = 1;
};

Taps tapsFor(int from, int to) {
  Taps taps;
  taps.first.resize(size_t(to));
  taps.count.resize(size_t(to));
  taps.offset.resize(size_t(to));
  const double scale = double(from) / to;
  std::vector<double> shares;
  for (int i = 0; i < to; ++i) {
    shares.clear();
    int first = 0;
    if (scale >= 1) {
      // Reduced: the average of the source pixels the output pixel covers, each by its share.
      const double a = i * scale, b = std::min<double>(from, (i + 1) * scale);
      first = std::clamp(int(std::floor(a)), 0, from - 1);
      const int last = std::clamp(int(std::ceil(b)) - 1, first, from - 1);
      for (int s = first; s <= last; ++s)
        shares.push_back((std::min<double>(b, s + 1) - std::max<double>(a, s)) / scale);
    } else {
      // Enlarged: between the two nearest source pixels, centre to centre.
      const double c = std::clamp((i + 0.5) * scale - 0.5, 0.0, from - 1.0);
      first = std::min(int(c), from - 1);
      const double f = c - first;
      shares.push_back(1 - f);
      if (first + 1 < from && f > 0) shares.push_back(f);
    }
    // Rounded to fixed point at the running total, so each weight is the step between two
    // rounded edges: none below zero, and together exactly a whole however many there are.
    const size_t at = taps.weights.size();
    double total = 0;
    for (const double share : shares) total += share;
    double covered = 0;
    int edge = 0;
    for (const double share : shares) {
      covered += share;
      const int next = int(std::lround(covered / total * kOne));
      taps.weights.push_back(next - edge);
      edge = next;
    }
    taps.weights.back() += kOne - edge;
    taps.first[size_t(i)] = first;
    taps.count[size_t(i)] = int(shares.size());
    taps.offset[size_t(i)] = int(at);
    taps.widest = std::max(taps.widest, int(shares.size()));
  }
  return taps;
}

// Averages or interpolates the source to size, as RGB32 or ARGB32_Premultiplied (format), one
// row at a time: each source row is converted to format and reduced across once, and kept while
// output rows still use it, so a large source stored in fewer bits is never held converted whole.
// In integers: the rows reduced across keep 8 bits below the channel's, and the sums down fit
// 32 bits (255 << 8 times a whole of 1 << 14).
QImage resample(const QImage& source, const QSize& size, QImage::Format format) {
  QImage out(size, format);
  if (out.isNull()) return {};
  const Taps across = tapsFor(source.width(), size.width());
  const Taps down = tapsFor(source.height(), size.height());
  const size_t kept = size_t(down.widest);
  const size_t rowValues = size_t(size.width()) * 4;
  std::vector<uint16_t> rows(kept * rowValues);
  std::vector<int> rowOf(kept, -1);
  const auto row = [&](int y) -> const uint16_t* {
    const size_t slot = size_t(y) % kept;
    uint16_t* r = rows.data() + slot * rowValues;
    if (rowOf[slot] == y) return r;
    rowOf[slot] = y;
    const QImage line =
        source.format() == format ? QImage() : rowsOf(source, y, 1).convertToFormat(format);
    const auto* in = reinterpret_cast<const QRgb*>(line.isNull() ? source.constScanLine(y)
                                                                 : line.constScanLine(0));
    const int* weights = across.weights.data();
    for (int x = 0; x < size.width(); ++x) {
      const QRgb* p = in + across.first[size_t(x)];
      const int* w = weights + across.offset[size_t(x)];
      uint32_t b = 0, g = 0, rd = 0, a = 0;
      for (int k = 0, n = across.count[size_t(x)]; k < n; ++k) {
        const QRgb v = p[k];
        const auto wk = uint32_t(w[k]);
        b += wk * (v & 0xff);
        g += wk * ((v >> 8) & 0xff);
        rd += wk * ((v >> 16) & 0xff);
        a += wk * (v >> 24);
      }
      uint16_t* o = r + size_t(x) * 4;
      constexpr uint32_t half = 1u << (kShift - 8 - 1);
      o[0] = uint16_t((b + half) >> (kShift - 8));
      o[1] = uint16_t((g + half) >> (kShift - 8));
      o[2] = uint16_t((rd + half) >> (kShift - 8));
      o[3] = uint16_t((a + half) >> (kShift - 8));
    }
    return r;
  };
  const bool premultiplied = format == QImage::Format_ARGB32_Premultiplied;
  std::vector<uint32_t> sum(rowValues);
  for (int y = 0; y < size.height(); ++y) {
    std::fill(sum.begin(), sum.end(), 0u);
    const int* w = down.weights.data() + down.offset[size_t(y)];
    for (int k = 0, n = down.count[size_t(y)]; k < n; ++k) {
      const uint16_t* r = row(down.first[size_t(y)] + k);
      const auto wk = uint32_t(w[k]);
      for (size_t i = 0; i < rowValues; ++i) sum[i] += wk * r[i];
    }
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    constexpr int shift = kShift + 8;
    constexpr uint32_t half = 1u << (shift - 1);
    for (int x = 0; x < size.width(); ++x) {
      const uint32_t* v = sum.data() + size_t(x) * 4;
      const auto channel = [](uint32_t c) { return std::min<uint32_t>((c + half) >> shift, 255); };
      const uint32_t a = premultiplied ? channel(v[3]) : 0xffu;
      // Premultiplied colour never exceeds its alpha, rounding included.
      line[x] = (a << 24) | (std::min(channel(v[2]), a) << 16) | (std::min(channel(v[1]), a) << 8) |
                std::min(channel(v[0]), a);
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

void makeQtPoolThreadsHere() {
  QThreadPool* pool = QThreadPool::globalInstance();
  // Kept: one that expired would be made again by whichever thread next hands the pool work.
  pool->setExpiryTimeout(-1);
  const int threads = pool->maxThreadCount();
  // Each start finds every thread made so far busy, so it makes one more, here. Nothing waits:
  // the threads go on once all are made.
  auto made = std::make_shared<QSemaphore>();
  for (int i = 0; i < threads; ++i) pool->start([made] { made->acquire(); });
  made->release(threads);
}

}  // namespace platform::ImageWork

namespace {

void makeQtPoolThreadsAtStart() {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread())
    platform::ImageWork::makeQtPoolThreadsHere();
  // The pool's threads still serve the split work of other threads; the main thread's own is
  // run on the spot, where the program's linking allows it.
  if (!platform::QtSplitWork::isInPlace())
    pictavo::logLine(QStringLiteral("⚠️ Qt's split paint work waits on its pool"));
}

}  // namespace

// Every program of the app's (the app, its tests and benchmarks) links this file through its
// picture work; the pool's threads are made before any of them starts a worker.
Q_COREAPP_STARTUP_FUNCTION(makeQtPoolThreadsAtStart)
