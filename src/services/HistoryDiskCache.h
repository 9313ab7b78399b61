#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The history's images on disk: JPEG files in "PictavoImageCache_v4" of the user's Caches
// folder, evicted least recently used first (a read refreshes a file's date). File names come
// only from a safe form of the generation id; each stored list also writes how many images it
// has, so a lookup gives a generation's whole list or nothing.
class HistoryDiskCache : public QObject {
  Q_OBJECT
 public:
  using Clock = std::function<QDateTime()>;
  enum class Kind { Thumbnail, Full, Input };

  static constexpr qint64 kDefaultLimitBytes = 524'288'000;
  static constexpr qint64 kMaxAgeSeconds = 604'800;
  static inline const QString kFolderName = QStringLiteral("PictavoImageCache_v4");

  // cachesFolder: the user's Caches folder; the cache lives in kFolderName inside it.
  HistoryDiskCache(QString cachesFolder, Clock clock, qint64 limitBytes = kDefaultLimitBytes,
                   QObject* parent = nullptr);
  ~HistoryDiskCache() override;

  QString folder() const;  // made on first use
  // "abc_full_1": the id's safe form, the kind's infix and the index.
  static QString key(const QString& generationId, Kind kind, int index);
  static QString safeId(const QString& generationId);
  // An image as its file holds it: JPEG at the cache's quality; empty when it cannot be encoded.
  // Safe on any thread.
  static QByteArray encode(const QImage& image);

  struct Entry {
    QList<QImage> images;
    QList<QByteArray> bytes;  // the JPEG files' bytes, by the same index
    QStringList urls;         // each image's own URL, when it was stored with them
  };
  // The whole stored list, or nothing when any part of it is missing or it is being written.
  // Synchronous.
  std::optional<Entry> read(const QString& generationId, Kind kind);
  // The same, read and decoded on a worker; done runs on the main thread, unless context is
  // gone by then. decodeSide > 0 decodes each image to fit a square of that side, never enlarged
  // (the bytes stay the file's).
  using ReadDone = std::function<void(std::optional<Entry>)>;
  void readLater(const QString& generationId, Kind kind, int decodeSide, QObject* context,
                 ReadDone done);
  // Encodes and writes in the background (temporary file, then rename); then checks the size
  // limit, also in the background: listing a folder of thousands of files after every write
  // would stall the window. done (optional) runs on the main thread after a check that counted
  // this write. The writes of one
  // generation's list of a kind run one at a time, in the order asked for, so the later list is
  // the one that stays.
  // urls (optional): each image's own URL, kept with the list.
  void write(const QList<QImage>& images, const QString& generationId, Kind kind,
             std::function<void()> done = {}, const QStringList& urls = {});
  // Removes every file of one generation, on a worker; reads and writes of it asked meanwhile
  // see none of them.
  void remove(const QString& generationId);

  // Upkeep.
  void enforceDiskLimit();    // synchronous
  void autoCleanDiskCache();  // synchronous; the service runs it on a worker
  void clearOldCacheFolders();
  void clearDisk();
  qint64 diskCacheSize() const;
  // Total size of the files directly in a folder, hidden ones included; 0 when unreadable.
  static qint64 folderSize(const QString& folder);

 private:
  QString m_cachesFolder;
  Clock m_clock;
  qint64 m_limit;
  mutable QString m_folder;
  struct Job {
    QList<QImage> images;
    Kind kind;
    QByteArray manifest;
    std::function<void()> done;
    quint64 removalsAtQueue = 0;
  };
  bool isBeingWritten(const QString& generationId, Kind kind) const;
  static std::optional<Entry> readFiles(const QString& folder, const QString& generationId,
                                        Kind kind, const QDateTime& now, int decodeSide);
  void startNext(const QString& generationId, Kind kind);
  void run(const QString& generationId, const Job& job, std::shared_ptr<std::atomic_bool> settled);
  void removeLater(const QString& generationId);
  static void removeFiles(const QString& folder, const QString& generationId);
  // A limit check after a write: one at a time, writes landing meanwhile counted by the next.
  void checkLimitAfterWrite(std::function<void()> done);
  void startLimitCheck();
  // Deletes the oldest files until the folder is within the limit; the bytes freed.
  static qint64 trimFolder(const QString& folder, qint64 limit);
  static void logFreed(qint64 freed);

  // Removals so far, and the count at each id's last removal: a write that was under way when
  // its generation was removed takes its files away again when it lands, and one still queued
  // never starts.
  quint64 m_removals = 0;
  QHash<QString, quint64> m_removedAt;
  // The removals still running on the worker, by id: reads answer nothing meanwhile, and writes
  // wait for them.
  QHash<QString, int> m_removing;
  struct Queue {
    bool running = false;
    // Set by the running writer once its list is whole on disk again.
    std::shared_ptr<std::atomic_bool> settled;
    QList<Job> waiting;
  };
  // Writes by generation id and kind (whose files no other list shares): the one running and
  // those after it.
  QHash<QString, Queue> m_writes;

  bool m_limitCheckRunning = false;
  // The writes that landed since the running check listed the folder, each with its done.
  QList<std::function<void()>> m_afterNextCheck;
  QThreadPool m_readPool;
  QThreadPool m_limitPool;  // last: its workers are waited for before the rest goes
};
