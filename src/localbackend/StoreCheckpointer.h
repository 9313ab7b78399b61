#pragma once

#include <QString>
#include <memory>

class QThread;

namespace localbackend {

// Moves the store's write-ahead log into the database file, and syncs both, on a thread of its
// own with a connection of its own, so that a commit on the main thread never waits for the disk
// (the store's connection neither syncs nor checkpoints). After a write the log is checkpointed a
// moment later. The log keeps its blocks (up to kLogLimitBytes): once everything in it is in the
// database file, this connection starts it again from its first frame with a small write whose
// new header it syncs, so the store's next commits overwrite old frames that can no longer pass
// for valid ones, in blocks the store already holds (a full disk still takes them). What the app
// commits is in the operating system's hands at once (an app crash loses nothing); a power cut
// can lose the commits since the last checkpoint. A checkpoint that fails (the database file
// cannot grow on a full disk) is tried again, less and less often, until it succeeds.
class StoreCheckpointer {
 public:
  // What the log may keep of its size between bursts.
  static constexpr qint64 kLogLimitBytes = 4 * 1024 * 1024;

  explicit StoreCheckpointer(const QString& databaseFile);
  ~StoreCheckpointer();  // a last checkpoint, waited for
  StoreCheckpointer(const StoreCheckpointer&) = delete;
  StoreCheckpointer& operator=(const StoreCheckpointer&) = delete;

  // A commit was made: checkpoint soon. Cheap, any thread.
  void written();
  // For tests: checkpoints now and waits for it; whether everything logged is now in the file.
  bool checkpointNow();
  // For tests: how long until the next try after the failures so far, or -1 when none is due.
  int retryDelayMs() const;

 private:
  class Worker;
  std::unique_ptr<QThread> m_thread;
  Worker* m_worker = nullptr;  // lives on m_thread
};

}  // namespace localbackend
