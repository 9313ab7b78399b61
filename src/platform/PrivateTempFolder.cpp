#include "platform/PrivateTempFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"

namespace platform {

namespace {

const char kNamePrefix[] = "pictavo-";
const char kLockName[] = ".lock";
// Written into each folder when it is made: the sweep takes only a folder that holds it, so a
// folder of the user's that merely has a name like ours is never touched.
const char kMarkerName[] = ".pictavo-temp";

QString tempRoot() { return QStandardPaths::writableLocation(QStandardPaths::TempLocation); }

// The marker names the folder's own device and inode, so a copy of one of ours is not ours.
QByteArray markerText(const struct stat& folder) {
  return QByteArrayLiteral("Pictavo private temporary folder ") +
         QByteArray::number(qulonglong(folder.st_dev)) + ':' +
         QByteArray::number(qulonglong(folder.st_ino)) + '\n';
}

// Opens (creating it if needed) the lock file in the folder open as folderFd and takes its lock
// without waiting. Answers the descriptor holding the lock, or -1 when another run holds it or
// it cannot be had.
int takeLock(int folderFd) {
  const int fd =
      ::openat(folderFd, kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int openFolder(int parentFd, const char* name) {
  return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A real folder of this user, not a link that leads elsewhere.
bool isOwnFolder(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid();
}

// The folder open as folderFd is one this app made: still this user's with mode 0700, and its
// marker a plain file of this user that names this very folder.
bool isMarkedOurs(int folderFd) {
  struct stat folder {};
  if (::fstat(folderFd, &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::getuid() ||
      (folder.st_mode & 07777) != 0700)
    return false;
  const int fd = ::openat(folderFd, kMarkerName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat marker {};
  const QByteArray expected = markerText(folder);
  char text[128];
  ssize_t size = -1;
  if (::fstat(fd, &marker) == 0 && S_ISREG(marker.st_mode) && marker.st_uid == ::getuid())
    size = ::read(fd, text, sizeof text);
  ::close(fd);
  return size == expected.size() && QByteArray(text, size) == expected;
}

bool writeMarker(int folderFd) {
  struct stat folder {};
  if (::fstat(folderFd, &folder) != 0) return false;
  const int fd =
      ::openat(folderFd, kMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const QByteArray text = markerText(folder);
  const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
  return ::close(fd) == 0 && written;
}

// Removes everything inside the folder open as folderFd, never following a link, and closes it.
bool emptyFolder(int folderFd) {
  DIR* dir = ::fdopendir(folderFd);
  if (!dir) {
    ::close(folderFd);
    return false;
  }
  bool emptied = true;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      emptied = false;
    } else if (S_ISDIR(info.st_mode)) {
      const int inner = openFolder(::dirfd(dir), name);
      if (inner < 0 || !emptyFolder(inner) || ::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) != 0)
        emptied = false;
    } else if (::unlinkat(::dirfd(dir), name, 0) != 0) {
      emptied = false;
    }
  }
  ::closedir(dir);
  return emptied;
}

// Removes the folder name in parentFd and what it holds; a link of that name is not followed.
bool removeFolder(int parentFd, const char* name) {
  const int fd = openFolder(parentFd, name);
  if (fd < 0) return false;
  return emptyFolder(fd) && ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

}  // namespace

PrivateTempFolder::PrivateTempFolder() = default;

PrivateTempFolder::~PrivateTempFolder() { clear(); }

PrivateTempFolder& PrivateTempFolder::shared() {
  static PrivateTempFolder folder;
  return folder;
}

QString PrivateTempFolder::path() {
  QMutexLocker lock(&m_mutex);
  return createdPath();
}

QString PrivateTempFolder::createdPath() {
  // Something (a clean-up of /tmp, the user) may have removed it while the app ran.
  if (!m_path.isEmpty() && isOwnFolder(m_path)) return m_path;
  release();
  const QString root = tempRoot();
  if (root.isEmpty() || !QDir().mkpath(root)) return {};
  // mkdtemp creates the folder exclusively, with mode 0700.
  QByteArray templ = QFile::encodeName(root + QLatin1Char('/') + kNamePrefix + "XXXXXX");
  if (!::mkdtemp(templ.data())) return {};
  const int folderFd = openFolder(AT_FDCWD, templ.constData());
  if (folderFd < 0) {
    ::rmdir(templ.constData());
    return {};
  }
  // Marked only once its lock is held, so no starting run's sweep takes it while this one lives.
  // A folder that could not be marked is still used; it is only never swept.
  m_lockFd = takeLock(folderFd);
  if (m_lockFd >= 0) writeMarker(folderFd);
  ::close(folderFd);
  m_path = QFile::decodeName(templ);
  return m_path;
}

void PrivateTempFolder::release() {
  if (!m_path.isEmpty() && isOwnFolder(m_path))
    removeFolder(AT_FDCWD, QFile::encodeName(m_path).constData());
  m_path.clear();
  if (m_lockFd >= 0) ::close(m_lockFd);
  m_lockFd = -1;
}

FileWriteResult PrivateTempFolder::write(const QString& fileName, const QByteArray& data) {
  QMutexLocker lock(&m_mutex);
  const QString folder = createdPath();
  if (folder.isEmpty())
    return {{}, QStringLiteral("Could not create a private temporary folder in ") + tempRoot()};
  // Its copies go with the run (a crash leaves them to the next start's sweep): no sync.
  return writeNewFile(folder, fileName, data, false);
}

void PrivateTempFolder::remove(const QString& path) {
  QMutexLocker lock(&m_mutex);
  if (m_path.isEmpty()) return;
  const QFileInfo info(path);
  if (QDir::cleanPath(info.absolutePath()) != m_path) return;
  if (info.fileName() == QLatin1String(kLockName) || info.fileName() == QLatin1String(kMarkerName))
    return;
  QFile::remove(info.absoluteFilePath());
}

void PrivateTempFolder::removeLater(const QString& path, int delayMs) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    remove(path);
    return;
  }
  QObject* context = nullptr;
  {
    QMutexLocker lock(&m_mutex);
    if (!m_timers) {
      m_timers = std::make_unique<QObject>();
      if (m_timers->thread() != app->thread()) m_timers->moveToThread(app->thread());
    }
    context = m_timers.get();
  }
  QMetaObject::invokeMethod(context, [this, context, path, delayMs] {
    QTimer::singleShot(delayMs, context, [this, path] { remove(path); });
  });
}

void PrivateTempFolder::clear() {
  QMutexLocker lock(&m_mutex);
  release();
}

void PrivateTempFolder::sweepLeftovers() {
  const QString root = tempRoot();
  if (root.isEmpty()) return;
  const int rootFd = openFolder(AT_FDCWD, QFile::encodeName(root).constData());
  if (rootFd < 0) return;
  const QStringList names =
      QDir(root).entryList({QString::fromLatin1(kNamePrefix) + QStringLiteral("??????")},
                           QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
  for (const QString& name : names) {
    const QByteArray encoded = QFile::encodeName(name);
    const int folderFd = openFolder(rootFd, encoded.constData());
    if (folderFd < 0) continue;
    // Nothing, not even a lock file, is made in a folder this app did not make.
    // A live run holds the lock, this one's own folder included.
    const int lockFd = isMarkedOurs(folderFd) ? takeLock(folderFd) : -1;
    if (lockFd < 0) {
      ::close(folderFd);
      continue;
    }
    const bool removed =
        emptyFolder(folderFd) && ::unlinkat(rootFd, encoded.constData(), AT_REMOVEDIR) == 0;
    ::close(lockFd);
    pictavo::logLine(
        (removed ? QStringLiteral("🗑️ Removed a temporary folder left by an earlier run: ")
                 : QStringLiteral(
                       "⚠️ Could not remove a temporary folder left by an earlier run: ")) +
        root + QLatin1Char('/') + name);
  }
  ::close(rootFd);
}

}  // namespace platform
