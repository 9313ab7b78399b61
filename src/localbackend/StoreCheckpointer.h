#pragma once

#include <QString>
#include <memory>

class QThread;

namespace localbackend {

// Moves the store's write-ahead log into the database file, and syncs both, on a thread of its
// own with a connection of its own, so that a commit on the main thread never waits for the disk
// (the store's connection neither syncs nor checkpoints). After a write the log is checkpointed a
// moment later; when nothing is left in it, it is cut back to nothing and that is synced, so the
// next commit starts a fresh log. What the app commits is in the operating system's hands at once
// (an app crash loses nothing); a power cut can lose the commits since the last checkpoint.
class StoreCheckpointer {
 public:
  explicit StoreCheckpointer(const QString& databaseFile);
  ~StoreCheckpointer();  // a last checkpoint, waited for
  StoreCheckpointer(const StoreCheckpointer&) = delete;
  StoreCheckpointer& operator=(const StoreCheckpointer&) = delete;

  // A commit was made: checkpoint soon. Cheap, any thread.
  void written();
  // For tests: checkpoints now and waits for it.
  void checkpointNow();

 private:
  class Worker;
  std::unique_ptr<QThread> m_thread;
  Worker* m_worker = nullptr;  // lives on m_thread
};

}  // namespace localbackend
