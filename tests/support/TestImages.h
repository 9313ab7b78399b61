#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QtEndian>

// Encoded pictures for tests that serve, store or decode image files.
namespace testimages {

// The image's file bytes in the given format ("PNG", "JPEG", ...).
inline QByteArray encoded(const QImage& image, const char* format = "PNG") {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// count pictures of one colour each, the hue hueStep degrees further each time, as thumbnails.
inline QList<QImage> swatches(int count, int hueStep, QSize size = QSize(120, 80)) {
  QList<QImage> images;
  for (int i = 0; i < count; ++i) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(hueStep * i, 160, 200));
    images << image;
  }
  return images;
}

// A PNG of one colour.
inline QByteArray pngBytes(const QColor& color, QSize size = QSize(8, 8)) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  return encoded(image);
}

// A valid black-and-white PNG of 16,500 x 16,500 pixels (more than ImageFetcher's pixel cap)
// in about 40 kB: Qt itself would decode it, into 34 MB of one-bit pixels.
inline QByteArray oversizedPng(int side = 16500) {
  auto crc32 = [](const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
      crc ^= quint8(byte);
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
  };
  auto chunk = [&crc32](const char* type, const QByteArray& body) {
    QByteArray typed = QByteArray(type) + body;
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(typed), crc.data());
    return out + typed + crc;
  };
  QByteArray header(13, '\0');
  qToBigEndian<quint32>(quint32(side), header.data());
  qToBigEndian<quint32>(quint32(side), header.data() + 4);
  header[8] = 1;                                  // bit depth 1, greyscale, no interlace
  const qsizetype rowBytes = 1 + (side + 7) / 8;  // the filter byte, then the pixels
  // qCompress writes a zlib stream after a 4-byte length of its own.
  const QByteArray pixels = qCompress(QByteArray(rowBytes * side, '\0'), 9).mid(4);
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", pixels) +
         chunk("IEND", {});
}

}  // namespace testimages
