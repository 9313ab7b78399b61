#include "platform/FileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFutureWatcher>
#include <QPromise>
#include <QFile>
#include <QImageWriter>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/AtomicWrite.h"
#include "platform/WorkPools.h"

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

// The temporary files of the app's own writes: hidden, and named so that no file of the user's
// can be taken for one.
const char kTempPrefix[] = ".pictavo-partial-";
constexpr int kTempRandomChars = 8;

bool isTempName(const QString& name) {
  static const QRegularExpression form(QStringLiteral("^\\.pictavo-partial-[A-Za-z0-9]{%1}$")
                                           .arg(kTempRandomChars));
  return form.match(name).hasMatch();
}

// A new hidden file of ours in folder, opened for writing; its path goes to temp. Created with
// 0666 as the final file would be, so the umask decides as for any new file.
int createTemporaryFile(const QString& folder, QByteArray* temp) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const QByteArray prefix = QFile::encodeName(folder) + '/' + kTempPrefix;
  for (int attempt = 0; attempt < 100; ++attempt) {
    QByteArray path = prefix;
    for (int i = 0; i < kTempRandomChars; ++i)
      path += kChars[QRandomGenerator::global()->bounded(int(sizeof kChars) - 1)];
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) *temp = path;
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The record of the folders written into ("written") and of the folders made for downloads
// still in progress ("made"), one "kind<TAB>path" a line, rewritten whole at each change.
class WriteRecord {
 public:
  void setFile(const QString& file) {
    QMutexLocker lock(&m_mutex);
    m_file = file;
    m_loaded = false;
    m_written.clear();
    m_made.clear();
  }
  void noteWritten(const QString& folder) {
    QMutexLocker lock(&m_mutex);
    if (!recordable(folder) || !load() || m_written.contains(folder)) return;
    m_written.append(folder);
    // The oldest go first: a folder not written into for that long holds nothing of ours.
    while (m_written.size() > kMaxFolders) m_written.removeFirst();
    save();
  }
  void noteMade(const QString& folder, bool inProgress) {
    QMutexLocker lock(&m_mutex);
    if (!recordable(folder) || !load() || m_made.contains(folder) == inProgress) return;
    if (inProgress)
      m_made.append(folder);
    else
      m_made.removeAll(folder);
    save();
  }
  // The folders noted, and the made ones forgotten: whatever they hold now stays.
  bool take(QStringList* written, QStringList* made) {
    QMutexLocker lock(&m_mutex);
    if (!load()) return false;
    *written = m_written;
    *made = std::exchange(m_made, {});
    if (!made->isEmpty()) save();
    return true;
  }

 private:
  static constexpr int kMaxFolders = 64;
  // One a line: a folder whose name holds a line break is not noted (it could not be read back
  // as itself).
  static bool recordable(const QString& folder) { return !folder.contains(QLatin1Char('\n')); }
  bool load() {
    if (m_file.isEmpty()) return false;
    if (m_loaded) return true;
    m_loaded = true;
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly)) return true;
    for (const QByteArray& line : file.readAll().split('\n')) {
      const qsizetype tab = line.indexOf('\t');
      if (tab <= 0) continue;
      const QString path = QString::fromUtf8(line.mid(tab + 1));
      if (!QDir::isAbsolutePath(path)) continue;
      if (line.left(tab) == "written" && !m_written.contains(path)) m_written.append(path);
      if (line.left(tab) == "made" && !m_made.contains(path)) m_made.append(path);
    }
    return true;
  }
  void save() {
    QByteArray text;
    for (const QString& path : m_written) text += "written\t" + path.toUtf8() + '\n';
    for (const QString& path : m_made) text += "made\t" + path.toUtf8() + '\n';
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    // A record that cannot be kept costs only the sweep of a later start.
    writeFileAtomically(m_file, text);
  }

  QMutex m_mutex;
  QString m_file;
  bool m_loaded = false;
  QStringList m_written;
  QStringList m_made;
};

WriteRecord& writeRecord() {
  static WriteRecord record;
  return record;
}

// The folder as the record keeps it: absolute, without "." or "..", links left as they are.
QString recordedFolder(const QString& folder) {
  return QDir::cleanPath(QDir(folder).absolutePath());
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
  // The folder is noted first, so that a temporary file a kill leaves there is found.
  if (synced) writeRecord().noteWritten(recordedFolder(folder));
  QByteArray temp;
  const int fd = createTemporaryFile(folder, &temp);
  if (fd < 0) return {{}, errnoText(errno)};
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
  if (made.ok()) writeRecord().noteMade(recordedFolder(made.path), true);
  return made;
}

void finishedFolder(const QString& folder) {
  writeRecord().noteMade(recordedFolder(folder), false);
}

QThreadPool* fileWritePool() {
  // Syncs wait on the disk, not the processor; two keep a second download from queueing behind a
  // slow first one. Joined at exit, so a download the user started is never cut short.
  return WorkPools::named("file writes", 2);
}

void writeInBackground(QObject* context, std::function<FileWriteResult()> work,
                       std::function<void(const FileWriteResult&)> done) {
  // The watcher is context's child: the answer goes with context, the work does not.
  auto promise = std::make_shared<QPromise<FileWriteResult>>();
  auto* watcher = new QFutureWatcher<FileWriteResult>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                   [watcher, done = std::move(done)] {
                     watcher->deleteLater();
                     if (watcher->future().resultCount() > 0) done(watcher->result());
                   });
  watcher->setFuture(promise->future());
  promise->start();
  WorkPools::start(
      fileWritePool(),
      [promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
      },
      WorkPools::Load::disk);
}

void setWriteRecord(const QString& recordFile) { writeRecord().setFile(recordFile); }

void sweepInterruptedWrites(const QDateTime& before) {
  QStringList written, made;
  if (!writeRecord().take(&written, &made)) return;
  // Made before this run: whatever this run has begun since it started stays.
  const qint64 beforeMs = before.toMSecsSinceEpoch();
  auto earlier = [beforeMs](const struct stat& info) {
    return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000 < beforeMs;
  };
  auto sweep = [&](const QString& folder) {
    // Opened without following a link, so a folder replaced by one is not looked into.
    const int folderFd = ::open(QFile::encodeName(folder).constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) return;
    DIR* dir = ::fdopendir(folderFd);
    if (!dir) {
      ::close(folderFd);
      return;
    }
    QList<QByteArray> leftovers;
    while (const dirent* entry = ::readdir(dir))
      if (isTempName(QFile::decodeName(entry->d_name))) leftovers.append(entry->d_name);
    for (const QByteArray& name : leftovers) {
      struct stat info {};
      if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // A plain file of this user's, from before this run.
      if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid() || !earlier(info)) continue;
      ::unlinkat(folderFd, name.constData(), 0);
    }
    ::closedir(dir);
  };
  // The made folders are looked at before any sweep, whose removals give a folder a new time.
  QStringList madeBefore;
  for (const QString& folder : made) {
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid() && earlier(info))
      madeBefore.append(folder);
  }
  for (const QString& folder : written) sweep(folder);
  for (const QString& folder : made) sweep(folder);
  // Only an empty folder goes: a picture the download got to stays.
  for (const QString& folder : madeBefore) ::rmdir(QFile::encodeName(folder).constData());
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
