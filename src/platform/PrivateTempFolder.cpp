#include "platform/PrivateTempFolder.h"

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
// How often a new folder is tried when an earlier run's sweep takes the one just made.
constexpr int kCreateAttempts = 5;

QString tempRoot() { return QStandardPaths::writableLocation(QStandardPaths::TempLocation); }

// Opens (creating it if needed) the lock file of folder and takes its lock without waiting.
// Answers the descriptor holding the lock, or -1 when another run holds it or it cannot be had.
int takeLock(const QString& folder) {
  const QByteArray lockPath = QFile::encodeName(folder + QLatin1Char('/') + kLockName);
  const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A real folder of this user, not a link that leads elsewhere.
bool isOwnFolder(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid();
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
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    // mkdtemp creates the folder exclusively, with mode 0700.
    QByteArray templ = QFile::encodeName(root + QLatin1Char('/') + kNamePrefix + "XXXXXX");
    if (!::mkdtemp(templ.data())) return {};
    const QString folder = QFile::decodeName(templ);
    const int fd = takeLock(folder);
    struct stat info {};
    // A starting run's sweep may have taken the new folder for a dead one and removed it: its
    // lock file is then gone (no links left), and we start over.
    if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0) {
      m_path = folder;
      m_lockFd = fd;
      return m_path;
    }
    if (fd >= 0) ::close(fd);
  }
  return {};
}

void PrivateTempFolder::release() {
  if (!m_path.isEmpty() && isOwnFolder(m_path)) QDir(m_path).removeRecursively();
  m_path.clear();
  if (m_lockFd >= 0) ::close(m_lockFd);
  m_lockFd = -1;
}

FileWriteResult PrivateTempFolder::write(const QString& fileName, const QByteArray& data) {
  QMutexLocker lock(&m_mutex);
  const QString folder = createdPath();
  if (folder.isEmpty())
    return {{}, QStringLiteral("Could not create a private temporary folder in ") + tempRoot()};
  return writeNewFile(folder, fileName, data);
}

void PrivateTempFolder::remove(const QString& path) {
  QMutexLocker lock(&m_mutex);
  if (m_path.isEmpty()) return;
  const QFileInfo info(path);
  if (QDir::cleanPath(info.absolutePath()) != m_path) return;
  if (info.fileName() == QLatin1String(kLockName)) return;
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
  const QStringList names =
      QDir(root).entryList({QString::fromLatin1(kNamePrefix) + QStringLiteral("??????")},
                           QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
  for (const QString& name : names) {
    const QString folder = root + QLatin1Char('/') + name;
    if (!isOwnFolder(folder)) continue;
    // A live run holds the lock, this one's own folder included.
    const int fd = takeLock(folder);
    if (fd < 0) continue;
    const bool removed = QDir(folder).removeRecursively();
    ::close(fd);
    pictavo::logLine(
        (removed ? QStringLiteral("🗑️ Removed a temporary folder left by an earlier run: ")
                 : QStringLiteral(
                       "⚠️ Could not remove a temporary folder left by an earlier run: ")) +
        folder);
  }
}

}  // namespace platform
