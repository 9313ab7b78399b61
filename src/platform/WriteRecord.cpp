#include "platform/WriteRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <utility>

#include "platform/AtomicWrite.h"

namespace platform {

namespace {

const QByteArray kTemporaryKind = QByteArrayLiteral("temporary");
const QByteArray kMadeKind = QByteArrayLiteral("made");

// One a line: a path that holds a line break is not noted (it could not be read back as itself).
bool recordable(const QByteArray& path) { return !path.contains('\n') && path.startsWith('/'); }

// Made before this run: whatever this run has begun since it started stays.
bool madeBefore(const struct stat& info, qint64 beforeMs) {
  return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000 < beforeMs;
}

// A plain file of this user's named as ours and made before this run, looked at without
// following a link, neither in the folder's path nor at its end.
void removeLeftover(const QByteArray& path, qint64 beforeMs) {
  const qsizetype slash = path.lastIndexOf('/');
  const QByteArray folder = slash > 0 ? path.left(slash) : QByteArrayLiteral("/");
  const QByteArray name = path.mid(slash + 1);
  if (!isTemporaryFileName(QFile::decodeName(name))) return;
  const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) return;
  struct stat info {};
  if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(info.st_mode) && info.st_uid == ::getuid() && madeBefore(info, beforeMs))
    ::unlinkat(folderFd, name.constData(), 0);
  ::close(folderFd);
}

}  // namespace

bool isTemporaryFileName(const QString& name) {
  static const QRegularExpression form(
      QStringLiteral("^%1[A-Za-z0-9]{%2}$")
          .arg(QRegularExpression::escape(QLatin1String(kTemporaryPrefix)))
          .arg(kTemporaryRandomChars));
  return form.match(name).hasMatch();
}

WriteRecord& WriteRecord::shared() {
  static WriteRecord record;
  return record;
}

void WriteRecord::setFile(const QString& file) {
  QMutexLocker lock(&m_mutex);
  m_file = file;
  m_loaded = false;
  m_earlierTemporaries.clear();
  m_temporaries.clear();
  m_made.clear();
}

bool WriteRecord::noteTemporary(const QByteArray& path) {
  QMutexLocker lock(&m_mutex);
  if (!recordable(path) || !load()) return false;
  if (!m_temporaries.contains(path)) m_temporaries.append(path);
  save();
  return true;
}

void WriteRecord::forgetTemporary(const QByteArray& path) {
  QMutexLocker lock(&m_mutex);
  if (!load() || m_temporaries.removeAll(path) == 0) return;
  save();
}

void WriteRecord::noteMade(const QString& folder, bool inProgress) {
  QMutexLocker lock(&m_mutex);
  if (!recordable(folder.toUtf8()) || !load() || m_made.contains(folder) == inProgress) return;
  if (inProgress)
    m_made.append(folder);
  else
    m_made.removeAll(folder);
  save();
}

bool WriteRecord::take(QList<QByteArray>* temporaries, QStringList* made) {
  QMutexLocker lock(&m_mutex);
  if (!load()) return false;
  *temporaries = std::exchange(m_earlierTemporaries, {});
  *made = std::exchange(m_made, {});
  if (!temporaries->isEmpty() || !made->isEmpty()) save();
  return true;
}

bool WriteRecord::load() {
  if (m_file.isEmpty()) return false;
  if (m_loaded) return true;
  m_loaded = true;
  QFile file(m_file);
  if (!file.open(QIODevice::ReadOnly)) return true;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const qsizetype tab = line.indexOf('\t');
    if (tab <= 0) continue;
    const QByteArray kind = line.left(tab);
    const QByteArray path = line.mid(tab + 1);
    if (!recordable(path)) continue;
    // Older records named only the folders written into: what they hold is left alone.
    if (kind == kTemporaryKind && !m_earlierTemporaries.contains(path))
      m_earlierTemporaries.append(path);
    const QString folder = QString::fromUtf8(path);
    if (kind == kMadeKind && !m_made.contains(folder)) m_made.append(folder);
  }
  return true;
}

void WriteRecord::save() {
  QByteArray text;
  for (const QByteArray& path : std::as_const(m_earlierTemporaries))
    text += kTemporaryKind + '\t' + path + '\n';
  for (const QByteArray& path : std::as_const(m_temporaries))
    text += kTemporaryKind + '\t' + path + '\n';
  for (const QString& path : std::as_const(m_made)) text += kMadeKind + '\t' + path.toUtf8() + '\n';
  QDir().mkpath(QFileInfo(m_file).absolutePath());
  // A record that cannot be kept costs only the sweep of a later start.
  writeFileAtomically(m_file, text);
}

void WriteRecord::sweep(const QDateTime& before) {
  QList<QByteArray> temporaries;
  QStringList made;
  if (!take(&temporaries, &made)) return;
  const qint64 beforeMs = before.toMSecsSinceEpoch();
  // The made folders are looked at before any removal, which gives a folder a new time.
  QStringList madeEarlier;
  for (const QString& folder : std::as_const(made)) {
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid() && madeBefore(info, beforeMs))
      madeEarlier.append(folder);
  }
  for (const QByteArray& path : std::as_const(temporaries)) removeLeftover(path, beforeMs);
  // Only an empty folder goes: a picture the download got to stays.
  for (const QString& folder : std::as_const(madeEarlier))
    ::rmdir(QFile::encodeName(folder).constData());
}

void setWriteRecord(const QString& recordFile) { WriteRecord::shared().setFile(recordFile); }

void sweepInterruptedWrites(const QDateTime& before) { WriteRecord::shared().sweep(before); }

}  // namespace platform
