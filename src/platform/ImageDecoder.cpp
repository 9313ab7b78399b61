#include "platform/ImageDecoder.h"

#include <dlfcn.h>
#include <libheif/heif.h>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/ImageFetcher.h"
#include "platform/Log.h"

namespace platform::ImageDecoder {

namespace {

// libheif and the codecs it pulls in (x265, aom, dav1d, de265) are large; loading them only when
// the first HEIC comes keeps them off the start-up path. The header gives only the types.
constexpr const char* kDefaultHeifLibrary = "libheif.so.1";

struct HeifApi {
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
#define PICTAVO_HEIF_MEMBER(name) decltype(&::name) name = nullptr;
  PICTAVO_HEIF_FUNCTIONS(PICTAVO_HEIF_MEMBER)
#undef PICTAVO_HEIF_MEMBER
};

std::mutex gHeifMutex;
QString gHeifLibrary = QString::fromLatin1(kDefaultHeifLibrary);
// Loaded once per library name; a library that is missing stays missing for the run.
std::optional<const HeifApi*> gHeifApi;

const HeifApi* loadHeif(const QString& fileName) {
  // Never closed: decoders on other threads may still hold its functions.
  void* library = ::dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  auto api = std::make_unique<HeifApi>();
  bool complete = true;
#define PICTAVO_HEIF_RESOLVE(name)                                          \
  api->name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  complete = complete && api->name;
  PICTAVO_HEIF_FUNCTIONS(PICTAVO_HEIF_RESOLVE)
#undef PICTAVO_HEIF_RESOLVE
  if (!complete) return nullptr;
  api->heif_init(nullptr);
  return api.release();
}

const HeifApi* heif() {
  const std::lock_guard lock(gHeifMutex);
  if (!gHeifApi) gHeifApi = loadHeif(gHeifLibrary);
  return *gHeifApi;
}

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

// The primary image of a context already read, with the pixel cap checked before decoding.
QImage decodePrimary(const HeifApi& api, heif_context* context) {
  heif_image_handle* rawHandle = nullptr;
  if (api.heif_context_get_primary_image_handle(context, &rawHandle).code != heif_error_Ok)
    return {};
  HeifPtr<heif_image_handle> handle(rawHandle, {&api});
  const qint64 pixels = qint64(api.heif_image_handle_get_width(rawHandle)) *
                        api.heif_image_handle_get_height(rawHandle);
  if (pixels <= 0 || pixels > ImageFetcher::kMaxDecodedPixels) return {};
  const bool alpha = api.heif_image_handle_has_alpha_channel(rawHandle) != 0;
  heif_image* rawImage = nullptr;
  if (api.heif_decode_image(rawHandle, &rawImage, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            nullptr)
          .code != heif_error_Ok)
    return {};
  HeifPtr<heif_image> image(rawImage, {&api});
  // The decoded size, which already has the file's rotation applied.
  const int width = api.heif_image_get_width(rawImage, heif_channel_interleaved);
  const int height = api.heif_image_get_height(rawImage, heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane =
      api.heif_image_get_plane_readonly(rawImage, heif_channel_interleaved, &stride);
  if (!plane || width <= 0 || height <= 0) return {};
  // copy(): the pixels belong to libheif's image, released on return.
  return QImage(plane, width, height, stride,
                alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888)
      .copy();
}

QImage decodeHeifBytes(const HeifApi& api, const QByteArray& bytes) {
  HeifPtr<heif_context> context(api.heif_context_alloc(), {&api});
  if (!context) return {};
  if (api.heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                     size_t(bytes.size()), nullptr)
          .code != heif_error_Ok)
    return {};
  return decodePrimary(api, context.get());
}

QImage decodeHeifFile(const HeifApi& api, const QString& path) {
  HeifPtr<heif_context> context(api.heif_context_alloc(), {&api});
  if (!context) return {};
  if (api.heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr)
          .code != heif_error_Ok)
    return {};
  return decodePrimary(api, context.get());
}

}  // namespace

QImage decode(const QByteArray& bytes) {
  QImage image = ImageFetcher::decode(bytes);
  if (!image.isNull()) return image;
  const HeifApi* api = heifFor(bytes.left(64));
  return api ? decodeHeifBytes(*api, bytes) : QImage();
}

QImage readFile(const QString& path) {
  const QFileInfo info(path);
  // Only regular files of a bounded size: a pipe or a device would block or never end.
  if (!info.isFile() || info.size() > ImageFetcher::kDefaultMaxBytes) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QImage image = ImageFetcher::decode(&file);
  if (!image.isNull()) return image;
  if (!file.seek(0)) return {};
  const HeifApi* api = heifFor(file.read(64));
  if (!api) return {};
  file.close();
  return decodeHeifFile(*api, path);
}

void setHeifLibrary(const QString& fileName) {
  const std::lock_guard lock(gHeifMutex);
  gHeifLibrary = fileName.isEmpty() ? QString::fromLatin1(kDefaultHeifLibrary) : fileName;
  gHeifApi.reset();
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
