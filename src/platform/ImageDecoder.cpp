#include "platform/ImageDecoder.h"

#include <libheif/heif.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>
#include <QThreadPool>
#include <atomic>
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

void applyAllocationLimit() {
  // Qt refuses an image only when its size in whole megabytes is above the limit, and counts the
  // bytes of the format it decodes to (often fewer than our 4 a pixel): whatever passes our
  // check passes Qt's, so Qt never refuses an image the budget takes.
  static std::once_flag once;
  std::call_once(once, [] { QImageReader::setAllocationLimit(int(kByteBudget >> 20)); });
}

std::atomic<qint64> testBudget{0};

Result refused(Failure failure, QSize size = {}) { return Result{QImage(), failure, size}; }

// Hands the decoded pixels to the image without copying them: a copy would hold the largest
// image twice at once.
void releaseHeifImage(void* image) { heif_image_release(static_cast<heif_image*>(image)); }

// The primary image of a context already read, with the budget checked before decoding.
Result decodePrimary(heif_context* context) {
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context, &rawHandle).code != heif_error_Ok)
    return refused(Failure::unreadable);
  HeifPtr<heif_image_handle> handle(rawHandle);
  const QSize size(heif_image_handle_get_width(rawHandle), heif_image_handle_get_height(rawHandle));
  if (size.isEmpty()) return refused(Failure::unreadable);
  if (qint64(size.width()) * size.height() * kHeifBytesPerPixel > byteBudget())
    return refused(Failure::tooLarge, size);
  const bool alpha = heif_image_handle_has_alpha_channel(rawHandle) != 0;
  heif_image* rawImage = nullptr;
  if (heif_decode_image(rawHandle, &rawImage, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
          .code != heif_error_Ok)
    return refused(Failure::unreadable, size);
  HeifPtr<heif_image> image(rawImage);
  // The decoded size, which already has the file's rotation applied.
  const int width = heif_image_get_width(rawImage, heif_channel_interleaved);
  const int height = heif_image_get_height(rawImage, heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(rawImage, heif_channel_interleaved, &stride);
  if (!plane || width <= 0 || height <= 0) return refused(Failure::unreadable, size);
  QImage wrapped(plane, width, height, stride,
                 alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888, releaseHeifImage,
                 image.release());
  if (wrapped.isNull()) return refused(Failure::unreadable, size);
  return Result{wrapped, Failure::none, wrapped.size()};
}

Result decodeHeifBytes(const QByteArray& bytes) {
  HeifPtr<heif_context> context(heif_context_alloc());
  if (!context) return refused(Failure::unreadable);
  if (heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                 size_t(bytes.size()), nullptr)
          .code != heif_error_Ok)
    return refused(Failure::unreadable);
  return decodePrimary(context.get());
}

Result decodeHeifFile(const QString& path) {
  HeifPtr<heif_context> context(heif_context_alloc());
  if (!context) return refused(Failure::unreadable);
  if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr)
          .code != heif_error_Ok)
    return refused(Failure::unreadable);
  return decodePrimary(context.get());
}

}  // namespace

qint64 byteBudget() {
  const qint64 test = testBudget.load();
  return test > 0 ? test : kByteBudget;
}

void setByteBudgetForTest(qint64 bytes) { testBudget.store(qMax<qint64>(0, bytes)); }

qint64 budgetBytes(QSize size, QImage::Format format) {
  if (size.isEmpty()) return 0;
  const int depth =
      format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
  const qint64 bytesPerPixel = qMax(4, (depth + 7) / 8);
  return qint64(size.width()) * size.height() * bytesPerPixel;
}

Result loadWithQt(QIODevice* device, int maxSide) {
  applyAllocationLimit();
  QImageReader reader(device);
  reader.setAutoTransform(true);
  QSize size = reader.size();
  if (size.isValid()) {
    if (size.isEmpty()) return refused(Failure::unreadable);
    if (maxSide > 0 && reader.supportsOption(QImageIOHandler::ScaledSize)) {
      const int longer = qMax(size.width(), size.height());
      // Whole-factor reduction only (what JPEG decodes cheaply), never below maxSide.
      int factor = 1;
      while (longer / (factor * 2) >= maxSide && factor < 8) factor *= 2;
      if (factor > 1) {
        size = QSize(qMax(1, size.width() / factor), qMax(1, size.height() / factor));
        reader.setScaledSize(size);
      }
    }
    if (budgetBytes(size, reader.imageFormat()) > byteBudget())
      return refused(Failure::tooLarge, size);
  }
  const QImage image = reader.read();
  if (image.isNull() || image.width() <= 0 || image.height() <= 0)
    return refused(Failure::unreadable, size);
  return Result{image, Failure::none, image.size()};
}

Result load(const QByteArray& bytes) {
  if (bytes.isEmpty()) return refused(Failure::unreadable);
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  Result result = loadWithQt(&buffer);
  if (result.failure == Failure::unreadable && looksLikeHeif(bytes.left(64)))
    result = decodeHeifBytes(bytes);
  return result;
}

Result loadFile(const QString& path) {
  const QFileInfo info(path);
  // Only regular files of a bounded size: a pipe or a device would block or never end.
  if (!info.isFile() || info.size() > ImageFetcher::kDefaultMaxBytes)
    return refused(Failure::unreadable);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return refused(Failure::unreadable);
  Result result = loadWithQt(&file);
  if (result.failure != Failure::unreadable) return result;
  if (!file.seek(0) || !looksLikeHeif(file.read(64))) return result;
  file.close();
  return decodeHeifFile(path);
}

QThreadPool* workPool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    // Two at least, so a thumbnail never waits for a long decode; half the cores at most, so
    // a burst of large images leaves the rest of the machine to the window.
    p->setMaxThreadCount(qMax(2, QThread::idealThreadCount() / 2));
    return p;
  }();
  return pool;
}

QString tooLargeText(const Result& result) {
  return QStringLiteral("Image too large: %1×%2 pixels, more than %3 MB once decoded")
      .arg(result.size.width())
      .arg(result.size.height())
      .arg(QString::number(double(byteBudget()) / (1024 * 1024), 'g', 4));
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
