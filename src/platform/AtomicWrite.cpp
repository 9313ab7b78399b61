#include "platform/AtomicWrite.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {
QMutex g_failureMutex;
std::function<bool(const QString&)> g_failsFor;

bool injectedFailure(const QString& path) {
  QMutexLocker lock(&g_failureMutex);
  return g_failsFor && g_failsFor(path);
}
}  // namespace

void setWriteFailureForTests(std::function<bool(const QString& path)> failsFor) {
  QMutexLocker lock(&g_failureMutex);
  g_failsFor = std::move(failsFor);
}

bool isDiskFull(const QString& path, qint64 neededBytes) {
  if (injectedFailure(path)) return true;
  // The nearest folder that exists is on the disk the path would be made on.
  QFileInfo at(path);
  while (!at.exists() && !at.isRoot() && at.absolutePath() != at.absoluteFilePath())
    at = QFileInfo(at.absolutePath());
  struct statvfs fs {};
  if (::statvfs(QFile::encodeName(at.absoluteFilePath()).constData(), &fs) != 0) return false;
  // Root may write into the blocks kept back from other users.
  const auto blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  const auto files = ::geteuid() == 0 ? fs.f_ffree : fs.f_favail;
  return blocks == 0 || qint64(blocks) * qint64(fs.f_frsize) < neededBytes ||
         (fs.f_files > 0 && files == 0);
}

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                           QFileDevice::Permissions permissions) {
  QSaveFile file(path);
  // The destructor of an uncommitted QSaveFile removes its temporary file.
  auto fail = [&file](const QString& reason) -> std::optional<QString> {
    file.cancelWriting();
    return reason;
  };
  if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
  if (permissions && !file.setPermissions(permissions)) return fail(file.errorString());
  // Small writes sit in Qt's buffer: a full disk shows only when it is flushed.
  if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError)
    return fail(file.errorString());
  if (const auto error = syncWrittenFile(file.handle(), path)) return fail(*error);
  if (!file.commit()) return file.errorString();
  return std::nullopt;
}

std::optional<QString> syncWrittenFile(int fd, const QString& path) {
  if (injectedFailure(path)) return QString::fromLocal8Bit(std::strerror(ENOSPC));
  // Some file systems report a lost write only here; those that cannot sync say so with EINVAL.
  if (::fsync(fd) != 0 && errno != EINVAL) return QString::fromLocal8Bit(std::strerror(errno));
  return std::nullopt;
}

}  // namespace platform
