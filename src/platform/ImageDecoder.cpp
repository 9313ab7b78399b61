#include "platform/ImageDecoder.h"

#include <libheif/heif.h>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <memory>
#include <mutex>

#include "platform/ImageFetcher.h"

namespace platform::ImageDecoder {

namespace {

void initHeif() {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
}

bool looksLikeHeif(const QByteArray& head) {
  if (head.size() < 12) return false;
  initHeif();
  const auto kind =
      heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), int(head.size()));
  return kind == heif_filetype_yes_supported || kind == heif_filetype_maybe;
}

struct HeifDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
  void operator()(heif_image* i) const { heif_image_release(i); }
};
template <typename T>
using HeifPtr = std::unique_ptr<T, HeifDeleter>;

// The primary image of a context already read, with the pixel cap checked before decoding.
QImage decodePrimary(heif_context* context) {
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context, &rawHandle).code != heif_error_Ok) return {};
  HeifPtr<heif_image_handle> handle(rawHandle);
  const qint64 pixels =
      qint64(heif_image_handle_get_width(rawHandle)) * heif_image_handle_get_height(rawHandle);
  if (pixels <= 0 || pixels > ImageFetcher::kMaxDecodedPixels) return {};
  const bool alpha = heif_image_handle_has_alpha_channel(rawHandle) != 0;
  heif_image* rawImage = nullptr;
  if (heif_decode_image(rawHandle, &rawImage, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
          .code != heif_error_Ok)
    return {};
  HeifPtr<heif_image> image(rawImage);
  // The decoded size, which already has the file's rotation applied.
  const int width = heif_image_get_width(rawImage, heif_channel_interleaved);
  const int height = heif_image_get_height(rawImage, heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(rawImage, heif_channel_interleaved, &stride);
  if (!plane || width <= 0 || height <= 0) return {};
  // copy(): the pixels belong to libheif's image, released on return.
  return QImage(plane, width, height, stride,
                alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888)
      .copy();
}

QImage decodeHeifBytes(const QByteArray& bytes) {
  HeifPtr<heif_context> context(heif_context_alloc());
  if (!context) return {};
  if (heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                 size_t(bytes.size()), nullptr)
          .code != heif_error_Ok)
    return {};
  return decodePrimary(context.get());
}

QImage decodeHeifFile(const QString& path) {
  HeifPtr<heif_context> context(heif_context_alloc());
  if (!context) return {};
  if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr)
          .code != heif_error_Ok)
    return {};
  return decodePrimary(context.get());
}

}  // namespace

QImage decode(const QByteArray& bytes) {
  QImage image = ImageFetcher::decode(bytes);
  if (image.isNull() && looksLikeHeif(bytes.left(64))) image = decodeHeifBytes(bytes);
  return image;
}

QImage readFile(const QString& path) {
  const QFileInfo info(path);
  // Only regular files of a bounded size: a pipe or a device would block or never end.
  if (!info.isFile() || info.size() > ImageFetcher::kDefaultMaxBytes) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QImage image = ImageFetcher::decode(&file);
  if (!image.isNull()) return image;
  if (!file.seek(0) || !looksLikeHeif(file.read(64))) return {};
  file.close();
  return decodeHeifFile(path);
}

QStringList fileSuffixes() {
  QStringList suffixes;
  for (const QByteArray& format : QImageReader::supportedImageFormats())
    suffixes.append(QString::fromLatin1(format).toLower());
  suffixes << QStringLiteral("heic") << QStringLiteral("heif");
  suffixes.removeDuplicates();
  return suffixes;
}

QString nameFilter() {
  QStringList patterns;
  for (const QString& suffix : fileSuffixes()) patterns.append(QStringLiteral("*.") + suffix);
  return QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}

}  // namespace platform::ImageDecoder
