#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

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

// A PNG of one colour.
inline QByteArray pngBytes(const QColor& color, QSize size = QSize(8, 8)) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  return encoded(image);
}

}  // namespace testimages
