/*
 * Draws a picture from a request and an index, and encodes it as image bytes. The prompt, the seed
 * parameter and the index are hashed into a seed for one random generator, and colours, places and
 * shapes are then drawn from it in sequence. renderEncoded() calls render(), which takes its
 * dimensions from outputSize() and its seed from seedFor(); nothing is kept between calls. Adding,
 * dropping or moving a draw changes what follows it, so every existing request would get another
 * picture.
 */
#include "localbackend/LocalImageGenerator.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QtMath>

#include "backend/Value.h"

namespace localbackend {
namespace {

quint64 seedFor(const LocalImageGenerator::Request& request, int index) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(request.prompt.toUtf8());
  // A seed that wholeNumber() gives no value for counts as 0, so it draws the same picture as an
  // explicit 0.
  hash.addData(
      QByteArray::number(backend::wholeNumber(request.parameters.value("seed")).value_or(0)));
  hash.addData(QByteArray::number(index));
  const QByteArray digest = hash.result();
  quint64 seed = 0;
  for (int i = 0; i < 8; ++i) seed = (seed << 8) | quint8(digest[i]);
  return seed;
}

QColor randomColor(QRandomGenerator& rng, int alpha = 255) {
  // bounded(n) excludes n: hue is 0 to 359, saturation 90 to 255 and value 80 to 255, which keeps
  // colours away from grey and black.
  return QColor::fromHsv(rng.bounded(360), 90 + rng.bounded(166), 80 + rng.bounded(176), alpha);
}

}  // namespace

QSize LocalImageGenerator::outputSize(const QVariantMap& parameters) {
  const qint64 cw = backend::wholeNumber(parameters.value("custom_width")).value_or(0);
  const qint64 ch = backend::wholeNumber(parameters.value("custom_height")).value_or(0);
  // Both sides must be positive, or the pair is ignored. Each is capped by itself and before
  // narrowing to int, so 8192 by 1024 becomes 4096 by 1024.
  if (cw > 0 && ch > 0)
    return QSize(int(qMin<qint64>(cw, kMaxSide)), int(qMin<qint64>(ch, kMaxSide)));

  int longSide = 1024;
  const QString resolution = parameters.value("resolution").toString().toUpper();
  if (resolution == QLatin1String("2K")) longSide = 2048;
  if (resolution == QLatin1String("4K")) longSide = 4096;

  double w = 1, h = 1;
  const QStringList ratio = parameters.value("aspect_ratio").toString().split(':');
  if (ratio.size() == 2) {
    const double rw = ratio[0].toDouble(), rh = ratio[1].toDouble();
    // Text that is no number reads as 0 and leaves the square, as does a ratio of 16 or more
    // either way, "16:1" included.
    if (rw > 0 && rh > 0 && rw / rh < 16 && rh / rw < 16) w = rw, h = rh;
  }
  // For "16:9" at 2K the scale is 2048 / 16 = 128, which gives 2048 by 1152.
  const double scale = longSide / qMax(w, h);
  return QSize(qMax(1, qRound(w * scale)), qMax(1, qRound(h * scale)));
}

QImage LocalImageGenerator::render(const Request& request, int index) {
  const QSize size = outputSize(request.parameters);
  QRandomGenerator rng(seedFor(request, index));
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal W = size.width(), H = size.height();

  QLinearGradient background(0, 0, W * rng.generateDouble(), H);
  background.setColorAt(0, randomColor(rng));
  background.setColorAt(1, randomColor(rng));
  p.fillRect(image.rect(), background);

  // Image-to-image: the inputs side by side under the composition.
  if (!request.inputs.isEmpty()) {
    const qreal slot = W / request.inputs.size();
    for (int i = 0; i < request.inputs.size(); ++i) {
      const QImage& in = request.inputs[i];
      // A null input keeps its slot, where the background shows.
      if (in.isNull()) continue;
      const QRectF target(slot * i, 0, slot, H);
      // Crop the input to the slot's shape first, so an extreme input never scales up huge.
      const qreal aspect = target.width() / target.height();
      // For a 512 by 1024 slot the aspect is 0.5. An 800 by 600 input first gives 800 by 1600,
      // which is too high, so the crop becomes 300 by 600, centred from x = 250.
      QSizeF crop(in.width(), in.width() / aspect);
      if (crop.height() > in.height()) crop = QSizeF(in.height() * aspect, in.height());
      const QRectF source((in.width() - crop.width()) / 2, (in.height() - crop.height()) / 2,
                          crop.width(), crop.height());
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(target, in, source);
    }
    // The alpha byte is set to 0x50, 80 of 255, so the inputs show through the tint.
    p.fillRect(image.rect(), QColor::fromRgba((randomColor(rng).rgb() & 0xffffffu) | 0x50000000u));
  }

  const int shapes = 6 + rng.bounded(10);
  for (int i = 0; i < shapes; ++i) {
    const qreal cx = W * rng.generateDouble(), cy = H * rng.generateDouble();
    const qreal r = qMin(W, H) * (0.05 + 0.3 * rng.generateDouble());
    QRadialGradient fill(cx, cy, r);
    fill.setColorAt(0, randomColor(rng, 220));
    fill.setColorAt(1, randomColor(rng, 60));
    p.setBrush(fill);
    p.setPen(QPen(randomColor(rng, 160), qMax(1.0, r / 20)));
    switch (rng.bounded(3)) {
      case 0:
        p.drawEllipse(QPointF(cx, cy), r, r * (0.5 + rng.generateDouble()));
        break;
      case 1:
        // Moving the origin first makes the rotation turn about the shape's centre; restore()
        // keeps both off the next shape.
        p.save();
        p.translate(cx, cy);
        p.rotate(rng.bounded(90));
        p.drawRoundedRect(QRectF(-r, -r / 2, 2 * r, r), r / 5, r / 5);
        p.restore();
        break;
      default: {
        QPainterPath path;
        // Three to six corners, spread evenly on the circle of radius r.
        const int corners = 3 + rng.bounded(4);
        for (int c = 0; c < corners; ++c) {
          const qreal a = 2 * M_PI * c / corners;
          const QPointF pt(cx + r * qCos(a), cy + r * qSin(a));
          c == 0 ? path.moveTo(pt) : path.lineTo(pt);
        }
        path.closeSubpath();
        p.drawPath(path);
      }
    }
  }
  // Ended here because p would otherwise still be painting on the image while it is returned.
  p.end();
  return image;
}

LocalImageGenerator::Output LocalImageGenerator::renderEncoded(const Request& request, int index) {
  const QImage image = render(request, index);
  const QString asked = request.parameters.value("output_format").toString().toLower();
  Output out;
  out.extension = asked == QLatin1String("png") ? QStringLiteral("png") : QStringLiteral("jpeg");
  if (asked == QLatin1String("webp") &&
      QImageWriter::supportedImageFormats().contains(QByteArrayLiteral("webp")))
    out.extension = QStringLiteral("webp");
  else if (asked == QLatin1String("webp"))
    out.extension = QStringLiteral("png");
  QBuffer buffer(&out.bytes);
  buffer.open(QIODevice::WriteOnly);
  // The temporary with the upper-cased name lives until save() returns, so its constData() stays
  // valid for the call.
  image.save(&buffer,
             out.extension == QLatin1String("jpeg")
                 ? "JPEG"
                 : out.extension.toUpper().toLatin1().constData(),
             92);
  return out;
}

}  // namespace localbackend
