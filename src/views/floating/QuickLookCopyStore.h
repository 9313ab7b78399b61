#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "platform/FileWriter.h"

// One owner's PNG copies of its images for the preview window, in the run's private temporary
// folder (exclusive create; the folder goes at exit). At most kMaxCopies files are kept: the
// oldest goes when another is recorded. The cache maps an image's position to its copy and is
// trusted only while that file exists, so an evicted copy is written again on demand. Copies
// written ahead of time on a worker are recorded on the main thread in their order, and only
// while their batch is still the current one. Main thread only.
class QuickLookCopyStore : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxCopies = 10;

  // prefix: "Pictavo_FloatingPanel_" or "Pictavo_Preview_".
  explicit QuickLookCopyStore(QString prefix, QObject* parent = nullptr);
  ~QuickLookCopyStore() override;

  // New results or another generation: empties the cache (files stay until evicted or
  // removeAll) and drops late pre-cache records of the earlier batch.
  void startBatch();
  // In the current batch, only while its file exists.
  std::optional<QString> cachedCopy(int key) const;
  // Writes a copy now (bytes as they are when they are PNG, else the image as PNG), records it
  // with eviction of the oldest beyond kMaxCopies and caches it under key. Logs a failure.
  platform::FileWriteResult writeCopy(int key, const QImage& image, const QByteArray& bytes = {});
  // key = position; written off the GUI thread, recorded on the main thread in order unless the
  // batch changed or the store is gone; done runs after the last record with the cache's count,
  // and not at all for a batch that is over by then.
  void precache(const QList<QImage>& images, const QList<QByteArray>& bytes = {},
                std::function<void(int cachedCount)> done = {});
  // The cache only.
  void clearCache();
  // Every copy deleted, cache emptied.
  void removeAll();
  // Oldest first.
  QStringList files() const { return m_files; }
  int cachedCount() const { return int(m_cache.size()); }

 private:
  // Encodes and writes one copy; any thread.
  static platform::FileWriteResult writeFile(const QString& prefix, const QImage& image,
                                             const QByteArray& bytes);
  void record(const QString& path);
  // Writes the copy at k on the picture pool, records it, and goes on with the next.
  void precacheFrom(int k, int batch, const QList<QImage>& images, const QList<QByteArray>& bytes,
                    std::function<void(int)> done);

  QString m_prefix;
  QStringList m_files;
  QHash<int, QString> m_cache;
  // The current batch, read by the pre-cache worker so that it stops writing for a batch that
  // is over; -1 once the store is gone.
  std::shared_ptr<std::atomic<int>> m_batch;
};
