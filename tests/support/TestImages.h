#pragma once

#include <libheif/heif.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QtEndian>
#include <cstring>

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

// One-pixel columns, black and white: a smooth scale leaves greys between them at any scale
// here, a scale by nearest pixels none.
inline QImage columns(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) line[x] = x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
  }
  return image;
}

// Whether the middle row of the shot shows the columns smoothly scaled: many levels of grey
// between black and white over much of it (nearest pixels give two levels, a plain ground one).
inline bool showsSmoothColumns(const QImage& shot) {
  const int y = shot.height() / 2;
  int greys = 0;
  QList<int> levels;
  for (int x = 0; x < shot.width(); ++x) {
    const int grey = qGray(shot.pixel(x, y));
    greys += grey > 40 && grey < 215;
    if (!levels.contains(grey)) levels << grey;
  }
  return levels.size() >= 8 && greys > shot.width() / 5;
}

// A picture with detail in every pixel (gradients and a fine pattern), so that a codec has real
// work and any difference in decoding shows in what is encoded again.
inline QImage photo(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x)
      line[x] = qRgb((x * 255) / size.width(), (y * 255) / size.height(), ((x ^ y) & 0x3f) * 4);
  }
  return image;
}

// A PNG of one colour.
inline QByteArray pngBytes(const QColor& color, QSize size = QSize(8, 8)) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  return encoded(image);
}

// The image as HEIC, through libheif's own HEVC encoder; empty when there is none.
inline QByteArray heicBytes(const QImage& source) {
  if (!heif_have_encoder_for_format(heif_compression_HEVC)) return {};
  const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
  heif_image* image = nullptr;
  if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                        &image)
          .code != heif_error_Ok)
    return {};
  heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < rgb.height(); ++y)
    memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width() * 3));
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  QByteArray out;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code ==
      heif_error_Ok) {
    heif_encoder_set_lossy_quality(encoder, 90);
    if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code ==
        heif_error_Ok) {
      heif_writer writer{};
      writer.writer_api_version = 1;
      writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
      };
      heif_context_write(context, &writer, &out);
    }
    heif_encoder_release(encoder);
  }
  heif_context_free(context);
  heif_image_release(image);
  return out;
}

// A valid black-and-white PNG of 16,500 x 16,500 pixels (far over the image decoder's budget)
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
