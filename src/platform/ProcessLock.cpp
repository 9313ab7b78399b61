#include "platform/ProcessLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <cerrno>

namespace {

// The files this process holds: an flock is per open file, so a second open of the same file
// here would wait for the lock this process already has.
QSet<QString>& held() {
  static auto* files = new QSet<QString>;
  return *files;
}
QMutex g_heldMutex;

}  // namespace

ProcessLock::Outcome ProcessLock::take(const QString& file, int timeoutMs, int* error,
                                       void (*waiting)()) {
  QMutexLocker locked(&g_heldMutex);
  if (held().contains(file)) return Outcome::Taken;
  if (error) *error = 0;
  // Open for writing: over NFS an flock is a lock on a byte range, which an exclusive lock takes
  // only on a file open for writing. A file that only reads (a folder that has become read-only)
  // still locks where the file system is local.
  const QByteArray path = QFile::encodeName(file);
  int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && (errno == EACCES || errno == EROFS))
    fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (error) *error = errno;
    return Outcome::Unusable;
  }
  QElapsedTimer waited;
  waited.start();
  for (int attempt = 0;; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Deliberately never closed: the lock lasts as long as the process.
      held().insert(file);
      return Outcome::Taken;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      if (error) *error = errno;
      ::close(fd);
      return Outcome::Unusable;
    }
    if (waited.elapsed() >= timeoutMs) break;
    if (attempt == 0 && waiting) waiting();
    // The holder is ending: a short pause between tries sees it go within a few milliseconds.
    QThread::msleep(20);
  }
  ::close(fd);
  return Outcome::Held;
}
