#include "platform/FileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QMutex>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/AtomicWrite.h"
#include "platform/BackgroundWork.h"
#include "platform/WriteRecord.h"

namespace platform {

namespace {

// Enough for any folder a person keeps; past it something is wrong and we say so.
constexpr int kMaxNumberedNames = 9999;

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool isPlainName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// "name (n).ext"; a leading dot starts no extension (".hidden (2)").
QString numberedName(const QString& name, int n, bool hasExtension) {
  const qsizetype dot = hasExtension ? name.lastIndexOf(QLatin1Char('.')) : -1;
  const QString number = QStringLiteral(" (%1)").arg(n);
  if (dot <= 0 || dot == name.size() - 1) return name + number;
  return name.left(dot) + number + name.mid(dot);
}

QString nameError(const QString& folder, const QString& name) {
  if (!isPlainName(name)) return QStringLiteral("Not a plain file name: ") + name;
  if (folder.isEmpty()) return QStringLiteral("No folder given");
  return {};
}

// Claims the first free name of the series in folder: claim makes the entry exclusively and
// answers 0 or an errno, EEXIST moving on to the next number.
FileWriteResult claimNewName(const QString& folder, const QString& name, bool hasExtension,
                             const std::function<int(const QByteArray& path)>& claim) {
  if (const QString error = nameError(folder, name); !error.isEmpty()) return {{}, error};
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    const QString candidate = n == 1 ? name : numberedName(name, n, hasExtension);
    const QString path = QDir(folder).filePath(candidate);
    const int error = claim(QFile::encodeName(path));
    if (error == 0) return {path, {}};
    if (error != EEXIST) return {{}, errnoText(error)};
  }
  return {{}, QStringLiteral("No free name left for ") + name};
}

QMutex g_testMutex;
std::function<void(const char*)> g_stepHook;
int g_refusedNaming = 0;

void reachedStep(const char* step) {
  QMutexLocker lock(&g_testMutex);
  if (g_stepHook) g_stepHook(step);
}

// How a finished temporary file gets its name without replacing one, best first; a file system
// that refuses one way moves the write on to the next.
enum class Naming { RenameNoReplace, Link, ClaimThenRename };

Naming firstNaming() {
  QMutexLocker lock(&g_testMutex);
  return Naming(std::clamp(g_refusedNaming, 0, 2));
}

// Answers 0, EEXIST when the name is taken, or another errno.
int giveName(const QByteArray& temp, const QByteArray& path, Naming& naming) {
  if (naming == Naming::RenameNoReplace) {
    if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE) == 0)
      return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    naming = Naming::Link;
  }
  if (naming == Naming::Link) {
    if (::link(temp.constData(), path.constData()) == 0) {
      reachedStep("linked");
      ::unlink(temp.constData());
      return 0;
    }
    // EPERM: this file system has no hard links.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    naming = Naming::ClaimThenRename;
  }
  // Neither (some network and FUSE file systems): the finished file is renamed over an empty
  // claim, so only a crash in between leaves the claim empty.
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  ::close(fd);
  if (::rename(temp.constData(), path.constData()) == 0) return 0;
  const int error = errno;
  ::unlink(path.constData());
  return error;
}

// The folder as the record keeps it: absolute, without "." or "..", links left as they are.
QString recordedFolder(const QString& folder) {
  return QDir::cleanPath(QDir(folder).absolutePath());
}

// A new hidden file of ours in folder, opened for writing; its path goes to temp. With recorded,
// its exact path goes to the write record before the file is made, so that only it can be taken
// for a leftover; a name already there (a file of the user's, say) is never recorded. Created
// with 0666 as the final file would be, so the umask decides as for any new file.
int createTemporaryFile(const QString& folder, QByteArray* temp, bool recorded) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const QByteArray prefix = QFile::encodeName(recordedFolder(folder)) + '/' + kTemporaryPrefix;
  for (int attempt = 0; attempt < 100; ++attempt) {
    QByteArray path = prefix;
    for (int i = 0; i < kTemporaryRandomChars; ++i)
      path += kChars[QRandomGenerator::global()->bounded(int(sizeof kChars) - 1)];
    struct stat existing {};
    if (::lstat(path.constData(), &existing) == 0) continue;
    const bool noted = recorded && WriteRecord::shared().noteTemporary(path);
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      *temp = path;
      return fd;
    }
    const int error = errno;
    if (noted) WriteRecord::shared().forgetTemporary(path);
    errno = error;
    if (error != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

std::optional<QString> writeAll(int fd, const QByteArray& bytes) {
  const char* next = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, size_t(left));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return errnoText(written < 0 ? errno : ENOSPC);
    next += written;
    left -= written;
  }
  return std::nullopt;
}

QString formatFor(const QString& extension) {
  const QString lower = extension.toLower();
  if (lower == QLatin1String("jpg") || lower == QLatin1String("jpeg"))
    return QStringLiteral("jpeg");
  return lower;
}

}  // namespace

FileWriteResult writeNewFile(const QString& folder, const QString& fileName, const QByteArray& data,
                             bool synced) {
  if (const QString error = nameError(folder, fileName); !error.isEmpty()) return {{}, error};
  // The whole file is written and synced under a hidden name first and only then given its own,
  // never over another file: a crash leaves no file under the name or the whole one, never an
  // empty or short one. A taken name moves on to " (2)", so racing writers each keep theirs.
  // The temporary file is recorded before it is made, so that the one a kill leaves is found.
  // Unsynced copies go with the run (the private temporary folder) and need no record.
  QByteArray temp;
  const int fd = createTemporaryFile(folder, &temp, synced);
  if (fd < 0) return {{}, errnoText(errno)};
  // Once the write is over, its temporary name is gone (named, or removed).
  const auto forget = qScopeGuard([&] {
    if (synced) WriteRecord::shared().forgetTemporary(temp);
  });
  reachedStep("created");
  std::optional<QString> error = writeAll(fd, data);
  if (!error && synced) error = syncWrittenFile(fd, QDir(folder).filePath(fileName));
  if (::close(fd) != 0 && !error) error = errnoText(errno);
  if (error) {
    ::unlink(temp.constData());
    return {{}, *error};
  }
  reachedStep("written");
  Naming naming = firstNaming();
  FileWriteResult named = claimNewName(
      folder, fileName, true, [&](const QByteArray& path) { return giveName(temp, path, naming); });
  if (!named.ok()) ::unlink(temp.constData());
  return named;
}

void setWriteStepHookForTests(std::function<void(const char* step)> hook) {
  QMutexLocker lock(&g_testMutex);
  g_stepHook = std::move(hook);
}

void setRefusedNamingForTests(int refused) {
  QMutexLocker lock(&g_testMutex);
  g_refusedNaming = refused;
}

FileWriteResult createNewFolder(const QString& parentFolder, const QString& name) {
  FileWriteResult made = claimNewName(parentFolder, name, false, [](const QByteArray& path) {
    return ::mkdir(path.constData(), 0777) == 0 ? 0 : errno;
  });
  if (made.ok()) WriteRecord::shared().noteMade(recordedFolder(made.path), true);
  return made;
}

void finishedFolder(const QString& folder) {
  WriteRecord::shared().noteMade(recordedFolder(folder), false);
}

QThreadPool* fileWritePool() {
  // Syncs wait on the disk, not the processor; two keep a second download from queueing behind a
  // slow first one. Joined at exit, so a download the user started is never cut short.
  return WorkPools::named("file writes", 2);
}

void writeInBackground(QObject* context, std::function<FileWriteResult()> work,
                       std::function<void(const FileWriteResult&)> done) {
  pictavo::runInBackground(fileWritePool(), context, std::move(work), std::move(done),
                           WorkPools::Load::disk);
}

QString downloadsFolder() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty() || !QDir().mkpath(folder)) return {};
  return folder;
}

QString homeRelativePath(const QString& path) {
  const QString home = QDir::homePath();
  if (home.isEmpty() || home == QLatin1String("/")) return path;
  if (path.startsWith(home + QLatin1Char('/'))) return QStringLiteral("~") + path.mid(home.size());
  return path;
}

bool holdsImageFormat(const QByteArray& data, const QString& extension) {
  const QString format = formatFor(extension);
  if (format == QLatin1String("png")) return data.startsWith("\x89PNG\r\n\x1a\n");
  if (format == QLatin1String("jpeg")) return data.startsWith("\xff\xd8\xff");
  if (format == QLatin1String("webp"))
    return data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP";
  return false;
}

QString imageFileExtension(const QByteArray& original, const QString& wanted) {
  const QString format = formatFor(wanted);
  if (format == QLatin1String("png") || format == QLatin1String("jpeg")) return wanted;
  if (holdsImageFormat(original, wanted)) return wanted;
  return QStringLiteral("png");
}

QByteArray imageFileData(const QImage& image, const QByteArray& original,
                         const QString& extension) {
  if (holdsImageFormat(original, extension)) return original;
  if (image.isNull()) return {};
  const QByteArray format = formatFor(extension) == QLatin1String("jpeg") ? "jpeg" : "png";
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(image)) return {};
  return data;
}

}  // namespace platform
