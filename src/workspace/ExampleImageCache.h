#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <optional>

#include "context/AppContext.h"
#include "models/AIModel.h"
#include "workspace/ExampleLoader.h"

class ImageFetcher;

// The remote images that illustrate the models (thumbnails, example inputs and outputs): in
// memory (at most 20), then as PNG files in the user's cache folder, then from the network.
// Main thread only; decoding, encoding and writing run on the thread pool. Registered with the
// cache registry as "Model Thumbnails".
class ExampleImageCache : public QObject {
  Q_OBJECT
 public:
  using Completion = std::function<void(std::optional<QImage>)>;

  static constexpr int kMemoryCountLimit = 20;

  explicit ExampleImageCache(AppContext& ctx);
  ~ExampleImageCache() override;
  static ExampleImageCache& shared() { return AppContext::current().service<ExampleImageCache>(); }

  // Calls completion exactly once while context lives: at once on a memory or disk hit, later
  // after a download, with nothing when no image can be had. A URL being downloaded already is
  // not fetched a second time.
  void loadCachedImage(const QUrl& url, QObject* context, Completion completion);
  // Puts one URL's image into memory and onto disk in the background; no callback.
  void prefetchImage(const QUrl& url);
  // Prefetches each model's thumbnail, then its example outputs and inputs.
  void prefetchExamples(const QList<AIModel>& models);

  // The cache as a source for example loaders.
  ExampleImageSource exampleImageSource();

  const QString& cacheDirectory() const { return m_cacheDirectory; }
  // "<sha-256 hex of the URL>.png"
  static QString cacheFileName(const QUrl& url);
  QString cacheFilePath(const QUrl& url) const;
  qint64 diskSize() const;
  void clearMemory();
  void clearDisk();
  bool isInMemory(const QUrl& url) const;

 private:
  struct Waiter {
    QPointer<QObject> context;
    bool guarded = false;  // false: called whatever happens
    Completion completion;
  };
  struct Download {
    QList<Waiter> waiters;
    bool hasLoad = false;
  };

  void registerWithCacheManager(AppContext& ctx);
  static void clearFolder(const QString& directory);
  std::optional<QImage> fromMemory(const QUrl& url) const;
  void storeInMemory(const QUrl& url, const QImage& image);
  // The file's image, or a null image when it is missing or does not read as one.
  QImage fromDisk(const QUrl& url) const;
  // Starts the one download of a URL, or joins the one in flight.
  void download(const QUrl& url, QObject* context, Completion completion);
  void downloaded(const QUrl& url, const std::optional<QImage>& image, bool written,
                  const QString& failure);

  QCache<QString, QImage> m_memoryCache;
  mutable QMutex m_memoryLock;
  QString m_cacheDirectory;
  ImageFetcher* m_fetcher;
  QHash<QString, Download> m_downloads;
  // Prefetches reading their file, and how often memory was cleared (a read from before a
  // clearing is dropped). clearMemory may run on any thread: the count is atomic.
  QSet<QString> m_diskReads;
  std::atomic<quint64> m_memoryGeneration{0};
};
