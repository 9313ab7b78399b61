#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QUuid>

namespace localbackend {

class StoreCheckpointer;

// Starts the store's write-ahead log over without the main thread ever waiting for the
// checkpointer, and without a power cut being able to replay an old frame over newer pages.
//
// SQLite starts the log over at the first commit after a checkpoint has put all of it in the
// file, and the store's connection does not sync the new header. A commit of one page may do
// that safely: it writes over nothing but the old log's header and first frame, so a power cut
// leaves the old log whole (already all in the file) or broken at its first frame, or the new
// log. More frames may go over the old ones only once the new header is on disk. So the log
// starts over only in such a commit (the schema version written again, nothing changed) made on
// the store's connection when the checkpointer says the log is in the file; the checkpointer
// syncs the new header; and in between a read kept open on a connection of its own (the guard)
// keeps every other commit from starting the log over. Main thread only.
class StoreLog {
 public:
  StoreLog() = default;
  ~StoreLog();
  StoreLog(const StoreLog&) = delete;
  StoreLog& operator=(const StoreLog&) = delete;

  // Follows the commits of the store's connection, from before its first.
  void watch(const QSqlDatabase& store);
  // Once the store is open: the guard opens on the file.
  void open(const QString& databaseFile, StoreCheckpointer* checkpointer);
  void close();

  // Before a transaction of the store's connection begins: a commit that started the log over
  // has its header on disk first. The checkpointer syncs it; if it has not yet (a busy machine
  // keeps it off the processor), the small sync is made here rather than waiting for it.
  void beforeWrite();
  // After a commit of the store's connection: the guard moves up to it, so that a checkpoint
  // can take all of it.
  void committed();
  // The checkpointer found everything the log held (frames) in the file: unless a commit came
  // since, the log starts over.
  void startOver(QSqlDatabase& store, int frames);

 private:
  void hold();
  void release();

  QString m_file;
  QString m_guardName = QStringLiteral("pictavo-log-guard-") + QUuid::createUuid().toString();
  QSqlDatabase m_guard;
  StoreCheckpointer* m_checkpointer = nullptr;
  int m_frames = 0;          // in the log after the store's last commit
  quint64 m_restarts = 0;    // how often a commit of the store started the log over
  quint64 m_syncedUpTo = 0;  // the last of those whose header was synced here
};

}  // namespace localbackend
