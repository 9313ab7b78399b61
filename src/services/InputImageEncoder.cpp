/*
 * Turns a picture into encoded bytes, then either wraps those bytes in a data URL or builds the
 * storage path for them, and packs the resulting URLs into one parameter value. No state is kept
 * between calls.
 */
#include "services/InputImageEncoder.h"

#include <QBuffer>
#include <QImageWriter>

namespace {
QByteArray encodeAs(const QImage& image, const char* format, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  // A negative quality leaves the writer at its default, as the PNG call does with -1.
  if (quality >= 0) writer.setQuality(quality);
  // A failed write drops any partial bytes; encodeImage takes the empty result as failure.
  if (!writer.write(image)) return {};
  return bytes;
}
}  // namespace

std::optional<InputImageEncoder::ImageData> InputImageEncoder::encodeImage(const QImage& image) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
  // Decided by the pixel format, so an opaque picture in a format with alpha still becomes PNG.
  if (!image.hasAlphaChannel()) {
    QByteArray jpeg = encodeAs(image, "jpeg", 100);
    if (!jpeg.isEmpty()) return ImageData{jpeg, QStringLiteral("jpeg")};
  }
  QByteArray png = encodeAs(image, "png", -1);
  if (png.isEmpty()) return std::nullopt;
  return ImageData{png, QStringLiteral("png")};
}

QString InputImageEncoder::dataUrl(const ImageData& image) {
  const QByteArray base64 = image.data.toBase64();
  QString url;
  // The 32 covers the text around the base64: 11 + 4 + 8 = 23 characters for "jpeg".
  url.reserve(base64.size() + 32);
  url += QStringLiteral("data:image/");
  url += image.ext;
  url += QStringLiteral(";base64,");
  url += QLatin1String(base64);
  return url;
}

QString InputImageEncoder::objectPath(const QString& uid, qint64 ms, int index,
                                      const QString& ext) {
  // One arg() call: a "%" in the uid is never taken for a placeholder.
  return QStringLiteral("users/%1/temp_inputs/%2_%3.%4")
      .arg(uid, QString::number(ms), QString::number(index), ext);
}

QVariant InputImageEncoder::imageUrlValue(const QStringList& urls) {
  // No URLs give an empty list, not a null value.
  if (urls.size() == 1) return urls.first();
  QVariantList list;
  for (const QString& u : urls) list << u;
  return list;
}

qint64 InputImageEncoder::totalSize(const QList<ImageData>& images) {
  qint64 total = 0;
  for (const auto& i : images) total += i.data.size();
  return total;
}
