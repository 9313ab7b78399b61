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
#include <optional>

#include "platform/ImageFetcher.h"
#include "platform/ImageWork.h"
#include "platform/LazyLibrary.h"
#include "platform/Log.h"
#include "platform/WorkPools.h"

namespace platform::ImageDecoder {

namespace {

// libheif and the codecs it pulls in (x265, aom, dav1d, de265) are large; loading them only when
// the first HEIC comes keeps them off the start-up path. The header gives only the types.
struct HeifApi {
  static constexpr const char* kLibrary = "libheif.so.1";
#define PICTAVO_HEIF_FUNCTIONS(X)               \
  X(heif_init)                                  \
  X(heif_check_filetype)                        \
  X(heif_context_alloc)                         \
  X(heif_context_free)                          \
  X(heif_context_read_from_memory_without_copy) \
  X(heif_context_read_from_file)                \
  X(heif_context_get_primary_image_handle)      \
  X(heif_image_handle_release)                  \
  X(heif_image_handle_get_width)                \
  X(heif_image_handle_get_height)               \
  X(heif_image_handle_has_alpha_channel)        \
  X(heif_decode_image)                          \
  X(heif_image_release)                         \
  X(heif_image_get_width)                       \
  X(heif_image_get_height)                      \
  X(heif_image_get_plane_readonly)
  PICTAVO_HEIF_FUNCTIONS(PICTAVO_LAZY_MEMBER)

  bool resolve(void* library) {
    if (!(true PICTAVO_HEIF_FUNCTIONS(PICTAVO_LAZY_RESOLVE))) return false;
    heif_init(nullptr);
    return true;
  }
};

using HeifLibrary = platform::LazyLibrary<HeifApi>;

const HeifApi* heif() { return HeifLibrary::api(); }

// An ISO media file (HEIF, AVIF, but also MP4) opens with its file type box; only those are
// worth loading libheif for.
bool hasFileTypeBox(const QByteArray& head) {
  return head.size() >= 12 && head.mid(4, 4) == "ftyp";
}

// The brands of the HEIF family, from the file type box, to say why such a file is refused.
bool namesHeifBrand(const QByteArray& head) {
  static const QByteArrayList brands{"heic", "heix", "heim", "heis", "hevc",
                                     "hevx", "mif1", "msf1", "avif", "avis"};
  for (qsizetype at = 8; at + 4 <= head.size(); at += 4)
    if (at != 12 && brands.contains(head.mid(at, 4))) return true;  // 12: the minor version
  return false;
}

// Whether libheif should read the bytes; without libheif, a HEIF file is logged as unreadable
// for that reason, so the user sees why it was refused.
const HeifApi* heifFor(const QByteArray& head) {
  if (!hasFileTypeBox(head)) return nullptr;
  const HeifApi* api = heif();
  if (!api) {
    if (namesHeifBrand(head))
      pictavo::logLine(QStringLiteral("❌ Cannot read HEIC images: libheif is not installed"));
    return nullptr;
  }
  const auto kind = api->heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()),
                                             int(head.size()));
  return kind == heif_filetype_yes_supported || kind == heif_filetype_maybe ? api : nullptr;
}

// Owns what libheif hands out, released through the loaded library.
struct HeifDeleter {
  const HeifApi* api;
  void operator()(heif_context* c) const { api->heif_context_free(c); }
  void operator()(heif_image_handle* h) const { api->heif_image_handle_release(h); }
  void operator()(heif_image* i) const { api->heif_image_release(i); }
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

// The size a JPEG decodes to cheaply and whole, no smaller than wanted: the image reduced by the
// largest whole factor (2, 4 or 8) that divides both sides. Qt's reader smooth-scales whatever
// the decoder's reduction leaves over, over Qt's global pool: asked for a size the decoder gives
// exactly, it has nothing left to scale. The size itself when no factor fits.
QSize jpegReduction(QSize size, QSize wanted) {
  for (int factor = 8; factor > 1; factor /= 2) {
    if (size.width() % factor != 0 || size.height() % factor != 0) continue;
    const QSize reduced = size / factor;
    if (reduced.width() >= wanted.width() && reduced.height() >= wanted.height()) return reduced;
  }
  return size;
}

// The size the reader is asked for to fit wanted: a JPEG's whole reduction (scaled to wanted
// after), what other formats decode straight to.
QSize readerSize(const QImageReader& reader, QSize size, QSize wanted) {
  return reader.format() == "jpeg" ? jpegReduction(size, wanted) : wanted;
}

// What the wrapped pixels need to give them back to the library that made them.
struct HeldHeifImage {
  const HeifApi* api;
  heif_image* image;
};

// Hands the decoded pixels to the image without copying them: a copy would hold the largest
// image twice at once.
void releaseHeifImage(void* held) {
  auto* h = static_cast<HeldHeifImage*>(held);
  h->api->heif_image_release(h->image);
  delete h;
}

// The primary image of a context already read, with the budget checked before decoding.
Result decodePrimary(const HeifApi& api, heif_context* context) {
  heif_image_handle* rawHandle = nullptr;
  if (api.heif_context_get_primary_image_handle(context, &rawHandle).code != heif_error_Ok)
    return refused(Failure::unreadable);
  HeifPtr<heif_image_handle> handle(rawHandle, {&api});
  const QSize size(api.heif_image_handle_get_width(rawHandle),
                   api.heif_image_handle_get_height(rawHandle));
  if (size.isEmpty()) return refused(Failure::unreadable);
  if (qint64(size.width()) * size.height() * kHeifBytesPerPixel > byteBudget())
    return refused(Failure::tooLarge, size);
  const bool alpha = api.heif_image_handle_has_alpha_channel(rawHandle) != 0;
  heif_image* rawImage = nullptr;
  if (api.heif_decode_image(rawHandle, &rawImage, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            nullptr)
          .code != heif_error_Ok)
    return refused(Failure::unreadable, size);
  HeifPtr<heif_image> image(rawImage, {&api});
  // The decoded size, which already has the file's rotation applied.
  const int width = api.heif_image_get_width(rawImage, heif_channel_interleaved);
  const int height = api.heif_image_get_height(rawImage, heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane =
      api.heif_image_get_plane_readonly(rawImage, heif_channel_interleaved, &stride);
  if (!plane || width <= 0 || height <= 0) return refused(Failure::unreadable, size);
  auto* held = new HeldHeifImage{&api, image.release()};
  QImage wrapped(plane, width, height, stride,
                 alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888, releaseHeifImage, held);
  if (wrapped.isNull()) {
    releaseHeifImage(held);
    return refused(Failure::unreadable, size);
  }
  return Result{wrapped, Failure::none, wrapped.size()};
}

Result decodeHeifBytes(const HeifApi& api, const QByteArray& bytes) {
  HeifPtr<heif_context> context(api.heif_context_alloc(), {&api});
  if (!context) return refused(Failure::unreadable);
  if (api.heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                     size_t(bytes.size()), nullptr)
          .code != heif_error_Ok)
    return refused(Failure::unreadable);
  return decodePrimary(api, context.get());
}

Result decodeHeifFile(const HeifApi& api, const QString& path) {
  HeifPtr<heif_context> context(api.heif_context_alloc(), {&api});
  if (!context) return refused(Failure::unreadable);
  if (api.heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr)
          .code != heif_error_Ok)
    return refused(Failure::unreadable);
  return decodePrimary(api, context.get());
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
      // Whole-factor reduction only (what JPEG decodes cheaply), never below maxSide.
      const QSize wanted = size.width() >= size.height() ? QSize(maxSide, 1) : QSize(1, maxSide);
      const QSize reduced = jpegReduction(size, wanted);
      if (reduced != size) {
        size = reduced;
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

Result loadFitted(const QByteArray& bytes, int side) {
  if (side <= 0) return load(bytes);
  if (bytes.isEmpty()) return refused(Failure::unreadable);
  applyAllocationLimit();
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const auto fit = [side](const QSize& size) {
    if (qMax(size.width(), size.height()) <= side) return size;
    return QSizeF(size).scaled(side, side, Qt::KeepAspectRatio).toSize().expandedTo(QSize(1, 1));
  };
  QSize size = reader.size();
  if (size.isValid()) {
    if (size.isEmpty()) return refused(Failure::unreadable);
    if (reader.supportsOption(QImageIOHandler::ScaledSize) && fit(size) != size) {
      const QSize asked = readerSize(reader, size, fit(size));
      if (asked != size) {
        size = asked;
        reader.setScaledSize(size);
      }
    }
    if (budgetBytes(size, reader.imageFormat()) > byteBudget())
      return refused(Failure::tooLarge, size);
  }
  QImage image = reader.read();
  if (image.isNull() || image.width() <= 0 || image.height() <= 0)
    return refused(Failure::unreadable, size);
  if (fit(image.size()) != image.size()) image = ImageWork::scaled(image, fit(image.size()));
  return Result{image, Failure::none, image.size()};
}

Result load(const QByteArray& bytes) {
  if (bytes.isEmpty()) return refused(Failure::unreadable);
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  Result result = loadWithQt(&buffer);
  if (result.failure != Failure::unreadable) return result;
  const HeifApi* api = heifFor(bytes.left(64));
  return api ? decodeHeifBytes(*api, bytes) : result;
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
  if (!file.seek(0)) return result;
  const HeifApi* api = heifFor(file.read(64));
  if (!api) return result;
  file.close();
  return decodeHeifFile(*api, path);
}

void setHeifLibrary(const QString& fileName) { HeifLibrary::setFileName(fileName); }

QThreadPool* workPool() {
  // Two at least, so a thumbnail never waits for a long decode; half the cores at most, so a
  // burst of large images leaves the rest of the machine to the window.
  return WorkPools::named("images", qMax(2, QThread::idealThreadCount() / 2));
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
