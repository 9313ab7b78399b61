/*
 * Looks for an image in memory, then in a folder of PNG files, then on the network, and fills the
 * faster layers on the way. loadCachedImage reads the disk in the calling thread, whereas
 * prefetchImage reads it on the worker pool and reports to nobody. Both fall back to download,
 * which keeps one entry per URL in m_downloads until downloaded removes it and answers the
 * waiters. A mutex guards the memory cache; m_downloads and m_diskReads have none and must stay on
 * one thread.
 */
#include "workspace/ExampleImageCache.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/AtomicWrite.h"
#include "platform/BackgroundWork.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "services/CacheManager.h"

namespace {

// The last path component as the logs show it ("/" for an address without a path).
QString lastPathComponent(const QUrl& url) {
  // Trailing slashes go first, since the last section would otherwise be empty: "/a/thumb.png/"
  // gives "thumb.png".
  QString path = url.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  if (path.isEmpty()) return QStringLiteral("/");
  return path.section(QLatin1Char('/'), -1);
}

// The encoded URL is also what cacheFileName hashes, so memory, disk and the in-flight tables
// agree on what counts as the same picture.
QString memoryKey(const QUrl& url) { return QString::fromUtf8(url.toEncoded()); }

// An image with written false is still usable: it was decoded but could not be encoded or saved.
struct Decoded {
  QImage image;
  bool written = false;
};

// Off the main thread: decode the body and keep it on disk as PNG, replacing any earlier file
// in one step so that a reader never sees half a file.
Decoded decodeAndStore(const QByteArray& body, const QString& path) {
  Decoded result;
  result.image = ImageFetcher::decode(body);
  // A body that does not decode returns before any write, so an earlier file stays in place.
  if (result.image.isNull()) return result;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!result.image.save(&buffer, "PNG") || png.isEmpty()) return result;
  result.written = !platform::writeFileAtomically(path, png);
  return result;
}

}  // namespace

ExampleImageCache::ExampleImageCache(AppContext& ctx)
    : m_cacheDirectory(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                       QStringLiteral("/Pictavo/ExampleImageCache")),
      m_fetcher(new ImageFetcher(this)) {
  QDir().mkpath(m_cacheDirectory);
  m_memoryCache.setMaxCost(kMemoryCountLimit);
  pictavo::logLine(QStringLiteral("📁 Example cache directory: ") + m_cacheDirectory);
  registerWithCacheManager(ctx);
}

ExampleImageCache::~ExampleImageCache() = default;

void ExampleImageCache::registerWithCacheManager(AppContext& ctx) {
  // The callbacks may run after this object is gone; the QPointer is null by then, so clearing
  // does nothing and the size is 0.
  QPointer<ExampleImageCache> self(this);
  CacheProvider provider;
  provider.name = QStringLiteral("Model Thumbnails");
  provider.clearMemory = [self] {
    if (self) self->clearMemory();
  };
  // Clears on a worker thread: the folder only, never this object (which may go meanwhile).
  provider.clearDisk = [directory = m_cacheDirectory] { clearFolder(directory); };
  provider.getDiskSize = [self]() -> qint64 { return self ? self->diskSize() : 0; };
  ctx.service<CacheManager>().registerProvider(provider);
}

QString ExampleImageCache::cacheFileName(const QUrl& url) {
  const QByteArray digest = QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toHex()) + QStringLiteral(".png");
}

QString ExampleImageCache::cacheFilePath(const QUrl& url) const {
  return m_cacheDirectory + QLatin1Char('/') + cacheFileName(url);
}

std::optional<QImage> ExampleImageCache::fromMemory(const QUrl& url) const {
  QMutexLocker lock(&m_memoryLock);
  // The image is copied while the lock is held, because the cache owns the pointer and another
  // thread may clear it. Even a lookup needs the lock: a hit changes the cache's order of recent
  // use.
  if (const QImage* image = m_memoryCache.object(memoryKey(url))) return *image;
  return std::nullopt;
}

bool ExampleImageCache::isInMemory(const QUrl& url) const { return fromMemory(url).has_value(); }

void ExampleImageCache::storeInMemory(const QUrl& url, const QImage& image) {
  QMutexLocker lock(&m_memoryLock);
  // QCache takes ownership of the new image. Each one costs 1, so the limit counts pictures and
  // not bytes, and a twenty-first pushes out the least recently used.
  m_memoryCache.insert(memoryKey(url), new QImage(image), 1);
}

QImage ExampleImageCache::fromDisk(const QUrl& url) const {
  QFile file(cacheFilePath(url));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return ImageFetcher::decode(file.readAll());
}

// On a hit, completion runs before this call returns and context is not consulted, so the caller
// must have its own state ready beforehand.
void ExampleImageCache::loadCachedImage(const QUrl& url, QObject* context, Completion completion) {
  if (std::optional<QImage> image = fromMemory(url)) {
    pictavo::logLine(QStringLiteral("📷 Memory cache hit: ") + lastPathComponent(url));
    completion(image);
    return;
  }
  const QImage onDisk = fromDisk(url);
  if (!onDisk.isNull()) {
    pictavo::logLine(QStringLiteral("💾 Disk cache hit: ") + lastPathComponent(url));
    storeInMemory(url, onDisk);
    completion(onDisk);
    return;
  }
  // A missing or unreadable file alike: the download replaces it.
  pictavo::logLine(QStringLiteral("🌐 Downloading: ") + lastPathComponent(url));
  download(url, context, std::move(completion));
}

void ExampleImageCache::prefetchImage(const QUrl& url) {
  const QString key = memoryKey(url);
  if (isInMemory(url) || m_downloads.contains(key) || m_diskReads.contains(key)) return;
  // A warm-up pass may read many files: decode them on the pool, not in the window's thread.
  m_diskReads.insert(key);
  // Taken before the read is queued: if the count is 3 here and clearMemory makes it 4 before the
  // result arrives, the result is dropped and does not refill the cleared cache.
  const quint64 generation = m_memoryGeneration;
  // The path is worked out here and captured by value, so the worker never touches this object.
  auto read = [path = cacheFilePath(url)] {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? ImageFetcher::decode(file.readAll()) : QImage();
  };
  pictavo::runInBackground(
      platform::ImageDecoder::workPool(), this, std::move(read),
      [this, url, key, generation](const QImage& onDisk) {
        // Must come before the early return below; a key left behind would block later prefetches
        // of this URL.
        m_diskReads.remove(key);
        // Cleared meanwhile: what was read belongs to the cache as it was.
        if (generation != m_memoryGeneration || isInMemory(url)) return;
        if (onDisk.isNull()) {
          // Missing or unreadable alike: the download writes a good file.
          download(url, nullptr, {});
          return;
        }
        storeInMemory(url, onDisk);
        pictavo::logLine(QStringLiteral("📷 Prefetch: loaded from disk ") + lastPathComponent(url));
      });
}

void ExampleImageCache::prefetchExamples(const QList<AIModel>& models) {
  pictavo::logLine(QStringLiteral("🚀 Prefetching images for %1 models...").arg(models.size()));
  auto prefetchAll = [this](const std::optional<QStringList>& texts) {
    for (const QString& text : texts.value_or(QStringList{}))
      if (const std::optional<QUrl> url = ExampleLoader::urlFrom(text)) prefetchImage(*url);
  };
  for (const AIModel& model : models) {
    if (model.thumbnailUrl) prefetchAll(QStringList{*model.thumbnailUrl});
    if (model.example) {
      prefetchAll(model.example->outputImages);
      prefetchAll(model.example->inputImages);
    }
  }
}

void ExampleImageCache::download(const QUrl& url, QObject* context, Completion completion) {
  const QString key = memoryKey(url);
  // Has to be read before operator[] on the next line, which creates a missing entry and would
  // make every URL look in flight.
  const bool inFlight = m_downloads.contains(key);
  Download& entry = m_downloads[key];
  // A prefetch brings no completion and so adds no waiter. A load that joins it later sets
  // hasLoad, which changes what downloaded logs.
  if (completion) {
    entry.hasLoad = true;
    // The flag records whether a context was given, because a null QPointer alone cannot tell
    // "none given" from "destroyed since".
    entry.waiters.append({QPointer<QObject>(context), context != nullptr, std::move(completion)});
  }
  if (inFlight) return;
  const QString path = cacheFilePath(url);
  m_fetcher->fetch(url, this, [this, url, path](const ImageFetcher::Result& r) {
    // Failures go through downloaded as well; otherwise the entry would stay and later requests
    // would join a download that had already ended.
    if (!r.ok()) {
      downloaded(url, std::nullopt, false, r.errorString);
      return;
    }
    auto store = [data = r.data, path] { return decodeAndStore(data, path); };
    pictavo::runInBackground(platform::ImageDecoder::workPool(), this, std::move(store),
                             [this, url](const Decoded& d) {
                               if (d.image.isNull())
                                 downloaded(url, std::nullopt, false, QStringLiteral("unknown"));
                               else
                                 downloaded(url, d.image, d.written, QString());
                             });
  });
}

void ExampleImageCache::downloaded(const QUrl& url, const std::optional<QImage>& image,
                                   bool written, const QString& failure) {
  // Taking the entry out first lets a completion ask for the same URL again: after a failure that
  // starts a new download, and the list looped over below is not changed.
  const Download entry = m_downloads.take(memoryKey(url));
  if (image) {
    storeInMemory(url, *image);
    if (!entry.hasLoad)
      pictavo::logLine(QStringLiteral("📷 Prefetched: ") + lastPathComponent(url));
    else if (written)
      pictavo::logLine(QStringLiteral("💾 Saved to disk cache: ") + lastPathComponent(url));
  } else if (entry.hasLoad) {
    pictavo::logLine(QStringLiteral("❌ Download failed: ") + failure);
  }
  for (const Waiter& waiter : entry.waiters)
    if (!waiter.guarded || waiter.context) waiter.completion(image);
}

// The returned function may outlive the cache and then answers with an error at once. Its results
// carry no encoded bytes, since the cache hands out decoded pictures only.
ExampleImageSource ExampleImageCache::exampleImageSource() {
  QPointer<ExampleImageCache> self(this);
  return [self](const QUrl& url, QObject* context, std::function<void(ExampleImage)> done) {
    if (!self) {
      done(ExampleImage{{}, {}, QStringLiteral("The image cache is gone")});
      return;
    }
    self->loadCachedImage(url, context, [done](std::optional<QImage> image) {
      ExampleImage result;
      if (image)
        result.image = *image;
      else
        result.error = QStringLiteral("The image could not be loaded");
      done(result);
    });
  };
}

qint64 ExampleImageCache::diskSize() const {
  qint64 total = 0;
  const QFileInfoList entries =
      QDir(m_cacheDirectory).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
  // Files directly in the folder are counted, hidden ones included, but not those in subfolders.
  for (const QFileInfo& entry : entries) total += qMax<qint64>(0, entry.size());
  return total;
}

void ExampleImageCache::clearMemory() {
  QMutexLocker lock(&m_memoryLock);
  m_memoryCache.clear();
  // Makes prefetch reads already under way discard their result when they come back.
  ++m_memoryGeneration;
}

void ExampleImageCache::clearDisk() { clearFolder(m_cacheDirectory); }

void ExampleImageCache::clearFolder(const QString& directory) {
  // This removes the folder itself, so it is created again for later writes.
  QDir(directory).removeRecursively();
  QDir().mkpath(directory);
}
