#pragma once

#include <QString>
#include <functional>
#include <memory>

class QObject;
class QThread;

namespace localbackend {

// Moves the store's write-ahead log into the database file, and syncs both, on a lowered thread
// with a connection of its own, so that a commit on the main thread never waits for the disk
// (the store's connection neither syncs nor checkpoints). After a write the log is checkpointed a
// moment later. Its checkpoints are passive: they never hold the write lock, so the main thread
// never waits for this thread. Once everything logged is in the file the store is told, and
// starts the log over itself (see StoreLog); the header of the new log is synced here.
// What the app commits is in the operating system's hands at once (an app crash loses nothing);
// a power cut can lose the commits since the last checkpoint. A checkpoint that fails (the
// database file cannot grow on a full disk) is tried again, less and less often, until it
// succeeds.
class StoreCheckpointer {
 public:
  // The room the log keeps for its frames (see LocalDocumentStore::holdLogRoom).
  static constexpr qint64 kLogLimitBytes = 4 * 1024 * 1024;

  // logInFile runs on context's thread after a checkpoint that left everything logged in the
  // file, with the number of frames the log held then.
  StoreCheckpointer(const QString& databaseFile, QObject* context,
                    std::function<void(int frames)> logInFile);
  ~StoreCheckpointer();  // a last checkpoint, waited for
  StoreCheckpointer(const StoreCheckpointer&) = delete;
  StoreCheckpointer& operator=(const StoreCheckpointer&) = delete;

  // A commit was made: checkpoint soon. Cheap, any thread.
  void written();
  // The log was started over (its restart-th time) by a commit that did not sync its header:
  // it is synced soon. Cheap, any thread.
  void syncLogHeader(quint64 restart);
  // The last restart whose header is known to be on disk.
  quint64 syncedLogHeader() const;
  // The store found its file damaged: from now on nothing here writes the database file, its
  // log or its shared index, and closing leaves them as they are. Cheap, any thread.
  void stopWriting();
  // Syncs the log of databaseFile to disk; false when it could not.
  static bool syncLog(const QString& databaseFile);

  // For tests: checkpoints now and waits for it; the frames the log held when everything in it
  // is now in the file, -1 otherwise.
  int checkpointNow();
  // For tests: how long until the next try after the failures so far, or -1 when none is due.
  int retryDelayMs() const;
  // For tests: runs on the checkpointer's thread just before it syncs a new log header.
  static void setBeforeHeaderSyncForTests(std::function<void()> hook);

 private:
  class Worker;
  std::unique_ptr<QThread> m_thread;
  Worker* m_worker = nullptr;  // lives on m_thread
};

}  // namespace localbackend
