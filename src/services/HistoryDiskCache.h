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

#include "platform/WorkPools.h"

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
  // Where the files are read and decoded.
  static QThreadPool* readPool();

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
  // load: Load::shown for what the window waits to show.
  void readLater(const QString& generationId, Kind kind, int decodeSide, QObject* context,
                 ReadDone done,
                 platform::WorkPools::Load load = platform::WorkPools::Load::processor);
  // Encodes and writes in the background (temporary file, then rename); then checks the size
  // limit. The cache keeps the folder's size as it writes and removes (listed once, at the first
  // write, off the main thread), and lists the folder again, off the main thread, only when that
  // size passes the limit, to delete the oldest files: a folder of thousands of files is not
  // listed at every write. done (optional) runs on the main thread once this write is counted
  // and the folder is within the limit again. The writes of one
  // generation's list of a kind run one at a time, in the order asked for, so the later list is
  // the one that stays.
  // urls (optional): each image's own URL, kept with the list.
  // encoded (optional): the images' files as encode() makes them, when the caller has them
  // already; written as they are, not encoded again.
  void write(const QList<QImage>& images, const QString& generationId, Kind kind,
             std::function<void()> done = {}, const QStringList& urls = {},
             const QList<QByteArray>& encoded = {});
  // Removes every file of one generation, on a worker; reads and writes of it asked meanwhile
  // see none of them.
  void remove(const QString& generationId);

  // Upkeep.
  void enforceDiskLimit();    // synchronous
  void autoCleanDiskCache();  // synchronous; the service runs it on a worker
  void clearOldCacheFolders();
  void clearDisk();
  qint64 diskCacheSize() const;
  // The folder's size as the writes and removals keep it; unknown before the first listing and
  // after upkeep that changed the folder wholesale.
  std::optional<qint64> keptSize() const { return m_size; }
  // How often the size limit listed the folder so far: at the first write, and when the oldest
  // files of the last listing are used up.
  int limitListings() const { return m_limitListings; }
  // Total size of the files directly in a folder, hidden ones included; 0 when unreadable.
  static qint64 folderSize(const QString& folder);

 private:
  QString m_cachesFolder;
  Clock m_clock;
  qint64 m_limit;
  mutable QString m_folder;
  struct Job {
    QList<QImage> images;
    QList<QByteArray> encoded;  // one per image, or none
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
  // The bytes it deleted.
  static qint64 removeFiles(const QString& folder, const QString& generationId);
  // Counts a change of the folder's size that landed on the main thread.
  void noteSizeChange(qint64 bytes);
  // After a write: counts it, and lists the folder when its size is not known or over the limit.
  // One listing at a time; writes landing meanwhile are counted once it is in.
  void checkLimitAfterWrite(std::function<void()> done, qint64 bytesWritten);
  void startLimitCheck();
  void settleLimitChecks();
  struct Trimmed {
    qint64 freed = 0;
    qint64 remaining = 0;
    bool listed = false;
  };
  // Deletes the oldest files until the folder is within the limit.
  static Trimmed trimFolder(const QString& folder, qint64 limit);
  // The oldest files of the last listing, oldest first, not yet deleted; the limit worker's own.
  struct Oldest;
  // The same, from the kept size: deletes the oldest files of the last listing (skipping those
  // used or gone since), and lists the folder only without a size or once those run out.
  static Trimmed trimKept(const QString& folder, qint64 limit, std::optional<qint64> size,
                          Oldest& oldest);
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
  // The folder's size as kept (main thread); what landed while a check ran, and what removals
  // queued before it freed (a check that lists the folder sees those already); the limit
  // worker's jobs so far.
  std::optional<qint64> m_size;
  qint64 m_sizeSinceCheck = 0;
  qint64 m_freedBeforeCheck = 0;
  quint64 m_limitJobs = 0;
  quint64 m_checkJob = 0;
  int m_limitListings = 0;
  std::shared_ptr<Oldest> m_oldest;
  // Bumped by upkeep that changes the folder wholesale, on any thread: the size is listed again.
  std::atomic<quint64> m_wholesaleChanges{0};
  quint64 m_wholesaleChangesSeen = 0;
  // The writes that landed since the running check listed the folder, each with its done.
  QList<std::function<void()>> m_afterNextCheck;
  QThreadPool m_limitPool;  // last: its workers are waited for before the rest goes
};
