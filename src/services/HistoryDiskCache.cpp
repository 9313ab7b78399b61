#include "services/HistoryDiskCache.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPointer>
#include <algorithm>

#include "platform/AtomicWrite.h"
#include "platform/BackgroundWork.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "platform/WorkPools.h"

using pictavo::logLine;

// The readers of every cache: a scroll asks for a screenful of generations at once; a few keep the
// disk busy without taking every core from the decoders. What they read is only shown, so the
// app's end drops their queue and does not wait for them.
QThreadPool* HistoryDiskCache::readPool() {
  static const bool abandoned = (platform::WorkPools::abandonAtExit("history reads"), true);
  Q_UNUSED(abandoned);
  return platform::WorkPools::named("history reads", 4);
}

namespace {

const char* infix(HistoryDiskCache::Kind kind) {
  switch (kind) {
    case HistoryDiskCache::Kind::Thumbnail:
      return "_thumb_";
    case HistoryDiskCache::Kind::Full:
      return "_full_";
    case HistoryDiskCache::Kind::Input:
      return "_input_";
  }
  return "_";
}

// The count file of one stored list.
QString countName(const QString& generationId, HistoryDiskCache::Kind kind) {
  QString name = HistoryDiskCache::safeId(generationId) + QLatin1String(infix(kind));
  name.chop(1);
  return name + QStringLiteral(".count");
}

bool saveAtomically(const QString& file, const QByteArray& bytes) {
  return !platform::writeFileAtomically(file, bytes);
}

// Writes the file in place of any there; the bytes it added to the folder (negative when it
// replaced a larger one), or nothing when it could not be written and the old file stays.
std::optional<qint64> replaceFile(const QString& file, const QByteArray& bytes) {
  const QFileInfo old(file);
  const qint64 before = old.exists() ? old.size() : 0;
  if (!saveAtomically(file, bytes)) return std::nullopt;
  return bytes.size() - before;
}

// Removes the file; the bytes freed.
qint64 removeFile(const QString& file) {
  const QFileInfo info(file);
  if (!info.exists()) return 0;
  const qint64 size = info.size();
  return QFile::remove(file) ? size : 0;
}

struct FileEntry {
  QString path;
  qint64 size;
  QDateTime modified;
};

QList<FileEntry> listFolder(const QString& folder, bool includeHidden) {
  QDir::Filters filters = QDir::Files | QDir::NoDotAndDotDot | QDir::System;
  if (includeHidden) filters |= QDir::Hidden;
  QList<FileEntry> out;
  for (const QFileInfo& info : QDir(folder).entryInfoList(filters, QDir::NoSort)) {
    const QDateTime modified = info.lastModified();
    if (!modified.isValid()) continue;
    out.append({info.absoluteFilePath(), info.size(), modified});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const FileEntry& a, const FileEntry& b) { return a.modified < b.modified; });
  return out;
}

}  // namespace

HistoryDiskCache::HistoryDiskCache(QString cachesFolder, Clock clock, qint64 limitBytes,
                                   QObject* parent)
    : QObject(parent),
      m_cachesFolder(std::move(cachesFolder)),
      m_clock(std::move(clock)),
      m_limit(limitBytes) {
  m_limitPool.setMaxThreadCount(1);
}

// Reads still running are not waited for: their answers go to their contexts, or to nobody.
HistoryDiskCache::~HistoryDiskCache() { m_limitPool.waitForDone(); }

QString HistoryDiskCache::folder() const {
  if (m_folder.isEmpty()) {
    m_folder = m_cachesFolder + QLatin1Char('/') + kFolderName;
    QDir().mkpath(m_folder);
  }
  return m_folder;
}

QString HistoryDiskCache::safeId(const QString& generationId) {
  // Letters, digits and "-" stay; anything else is escaped, so no id can name another path.
  QString out;
  for (QChar c : generationId) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
      out += c;
    else
      out += QStringLiteral("%%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
  }
  if (out.isEmpty() || out.size() > 120)
    out = QStringLiteral("h") +
          QString::fromLatin1(
              QCryptographicHash::hash(generationId.toUtf8(), QCryptographicHash::Sha256).toHex());
  return out;
}

QString HistoryDiskCache::key(const QString& generationId, Kind kind, int index) {
  return safeId(generationId) + QLatin1String(infix(kind)) + QString::number(index);
}

QByteArray HistoryDiskCache::encode(const QImage& image) {
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(85);
  if (!writer.write(image)) return {};
  return jpeg;
}

bool HistoryDiskCache::isBeingWritten(const QString& generationId, Kind kind) const {
  // A list being replaced may be half old, half new on disk.
  const auto q = m_writes.constFind(countName(generationId, kind));
  return q != m_writes.cend() && q->running && !*q->settled;
}

std::optional<HistoryDiskCache::Entry> HistoryDiskCache::read(const QString& generationId,
                                                              Kind kind) {
  if (isBeingWritten(generationId, kind) || m_removing.contains(generationId)) return std::nullopt;
  return readFiles(folder(), generationId, kind,
                   m_clock ? m_clock() : QDateTime::currentDateTimeUtc(), 0);
}

void HistoryDiskCache::readLater(const QString& generationId, Kind kind, int decodeSide,
                                 QObject* context, ReadDone done, platform::WorkPools::Load load) {
  // Files whose removal is still running are as good as gone.
  if (isBeingWritten(generationId, kind) || m_removing.contains(generationId)) {
    QMetaObject::invokeMethod(
        context, [done] { done(std::nullopt); }, Qt::QueuedConnection);
    return;
  }
  // Taken here: the clock and the folder's first creation belong to the main thread.
  const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
  const quint64 removedAt = m_removedAt.value(generationId);
  QPointer<HistoryDiskCache> self(this);
  pictavo::runInBackground(
      platform::WorkPools::poolFor(readPool(), load), context,
      [folder = folder(), generationId, kind, now, decodeSide] {
        return readFiles(folder, generationId, kind, now, decodeSide);
      },
      [self, generationId, removedAt, done](const std::optional<Entry>& entry) {
        // A generation removed while its files were read gets nothing back.
        if (!self || self->m_removedAt.value(generationId) != removedAt) return done(std::nullopt);
        done(entry);
      },
      load);
}

std::optional<HistoryDiskCache::Entry> HistoryDiskCache::readFiles(const QString& folder,
                                                                   const QString& generationId,
                                                                   Kind kind, const QDateTime& now,
                                                                   int decodeSide) {
  const QDir dir(folder);
  // Every open here is of an existing file only: one removed meanwhile must not come back empty.
  QFile countFile(dir.filePath(countName(generationId, kind)));
  if (!countFile.open(QIODevice::ReadOnly | QIODevice::ExistingOnly)) return std::nullopt;
  // The count on the first line, then the image's URL on each further line (when known).
  const QList<QByteArray> lines = countFile.readAll().split('\n');
  countFile.close();
  bool ok = false;
  const int count = lines.value(0).trimmed().toInt(&ok);
  if (!ok || count <= 0 || count > 100) return std::nullopt;
  Entry entry;
  if (lines.size() > count)
    for (int i = 1; i <= count; ++i) entry.urls << QString::fromUtf8(lines[i]);
  for (int i = 0; i < count; ++i) {
    QFile file(dir.filePath(key(generationId, kind, i) + QStringLiteral(".jpg")));
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    const QImage image = decodeSide > 0
                             ? platform::ImageDecoder::loadFitted(bytes, decodeSide).image
                             : ImageFetcher::decode(bytes);
    if (image.isNull()) return std::nullopt;
    file.setFileTime(now, QFileDevice::FileModificationTime);
    entry.images << image;
    entry.bytes << bytes;
  }
  QFile touch(countFile.fileName());
  if (touch.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
    touch.setFileTime(now, QFileDevice::FileModificationTime);
  return entry;
}

void HistoryDiskCache::write(const QList<QImage>& images, const QString& generationId, Kind kind,
                             std::function<void()> done, const QStringList& urls,
                             const QList<QByteArray>& encoded) {
  QByteArray manifest = QByteArray::number(images.size());
  if (urls.size() == images.size())
    for (const QString& url : urls) manifest += '\n' + url.toUtf8();
  // With the files already made, the pictures themselves are not held while the write waits.
  const bool given = !images.isEmpty() && encoded.size() == images.size();
  m_writes[countName(generationId, kind)].waiting.append(
      {given ? QList<QImage>() : images, given ? encoded : QList<QByteArray>(), kind, manifest,
       std::move(done), m_removals});
  startNext(generationId, kind);
}

void HistoryDiskCache::startNext(const QString& generationId, Kind kind) {
  auto it = m_writes.find(countName(generationId, kind));
  // A removal still running would take the new files too: the writes wait for its end.
  if (it == m_writes.end() || it->running || m_removing.contains(generationId)) return;
  // Writes whose generation went while they waited never start.
  QList<std::function<void()>> skipped;
  while (!it->waiting.isEmpty() &&
         m_removedAt.value(generationId) > it->waiting.first().removalsAtQueue)
    skipped << it->waiting.takeFirst().done;
  std::optional<Job> next;
  if (it->waiting.isEmpty())
    m_writes.erase(it);
  else {
    next = it->waiting.takeFirst();
    it->running = true;
    it->settled = std::make_shared<std::atomic_bool>(false);
  }
  if (next) run(generationId, *next, it->settled);
  for (const auto& done : skipped)
    if (done) done();
}

void HistoryDiskCache::run(const QString& generationId, const Job& job,
                           std::shared_ptr<std::atomic_bool> settled) {
  const QString dir = folder();
  const quint64 removalsAtStart = m_removals;
  pictavo::runInBackground(
      platform::ImageDecoder::workPool(), this,
      [images = job.images, encoded = job.encoded, generationId, kind = job.kind, dir,
       manifest = job.manifest, settled] {
        // The old list stops being announced before any of its files change.
        qint64 added = -removeFile(dir + '/' + countName(generationId, kind));
        int written = 0;
        const qsizetype count = encoded.isEmpty() ? images.size() : encoded.size();
        for (int i = 0; i < count; ++i) {
          const QByteArray jpeg = encoded.isEmpty() ? encode(images[i]) : encoded[i];
          if (jpeg.isEmpty()) break;
          const std::optional<qint64> file =
              replaceFile(dir + '/' + key(generationId, kind, i) + QStringLiteral(".jpg"), jpeg);
          if (!file) break;
          added += *file;
          ++written;
        }
        // Only a complete list is announced.
        if (written == count && written > 0)
          added += replaceFile(dir + '/' + countName(generationId, kind), manifest).value_or(0);
        *settled = true;
        return added;
      },
      [this, generationId, kind = job.kind, removalsAtStart, done = job.done](qint64 added) {
        if (m_removedAt.value(generationId) > removalsAtStart) removeLater(generationId);
        if (auto it = m_writes.find(countName(generationId, kind)); it != m_writes.end())
          it->running = false;
        startNext(generationId, kind);
        checkLimitAfterWrite(done, added);
      },
      // Files given are only written: no turn of the processors.
      job.encoded.isEmpty() ? platform::WorkPools::Load::processor
                            : platform::WorkPools::Load::disk);
}

void HistoryDiskCache::remove(const QString& generationId) {
  m_removedAt.insert(generationId, ++m_removals);
  removeLater(generationId);
}

void HistoryDiskCache::removeLater(const QString& generationId) {
  // Listing a folder of thousands of files would stall the window: the removal runs on the
  // limit checks' worker, so a check queued after it never counts the files it deletes.
  ++m_removing[generationId];
  const quint64 job = ++m_limitJobs;
  pictavo::runInBackground(
      &m_limitPool, this,
      [folder = folder(), generationId] { return removeFiles(folder, generationId); },
      [this, generationId, job](qint64 freed) {
        if (m_limitCheckRunning && job < m_checkJob)
          m_freedBeforeCheck += freed;
        else
          noteSizeChange(-freed);
        if (--m_removing[generationId] > 0) return;
        m_removing.remove(generationId);
        for (Kind kind : {Kind::Thumbnail, Kind::Full, Kind::Input}) startNext(generationId, kind);
      },
      platform::WorkPools::Load::disk);
}

qint64 HistoryDiskCache::removeFiles(const QString& folder, const QString& generationId) {
  QDir dir(folder);
  const QString prefix = safeId(generationId) + QLatin1Char('_');
  qint64 freed = 0;
  for (const QString& name :
       dir.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
    // Only this id's own files: the rest after the prefix is a kind and an index or count.
    static const QRegularExpression own(
        QStringLiteral("^(thumb|full|input)(_\\d+\\.jpg|\\.count)$"));
    if (own.match(name.mid(prefix.size())).hasMatch()) freed += removeFile(dir.filePath(name));
  }
  return freed;
}

void HistoryDiskCache::enforceDiskLimit() {
  ++m_wholesaleChanges;
  logFreed(trimFolder(folder(), m_limit).freed);
}

void HistoryDiskCache::noteSizeChange(qint64 bytes) {
  if (m_limitCheckRunning)
    m_sizeSinceCheck += bytes;
  else if (m_size)
    m_size = qMax<qint64>(0, *m_size + bytes);
}

void HistoryDiskCache::checkLimitAfterWrite(std::function<void()> done, qint64 bytesWritten) {
  noteSizeChange(bytesWritten);
  // Every write waits here, with or without a done, so a waiting write means a check is wanted.
  m_afterNextCheck << std::move(done);
  if (!m_limitCheckRunning) settleLimitChecks();
}

void HistoryDiskCache::settleLimitChecks() {
  if (m_wholesaleChanges.load() != m_wholesaleChangesSeen) m_size.reset();
  if (!m_size || *m_size > m_limit) return startLimitCheck();
  // Within the limit as kept: nothing to list.
  for (const auto& done : std::exchange(m_afterNextCheck, {}))
    if (done) done();
}

void HistoryDiskCache::startLimitCheck() {
  m_limitCheckRunning = true;
  m_sizeSinceCheck = 0;
  m_freedBeforeCheck = 0;
  m_checkJob = ++m_limitJobs;
  const quint64 wholesale = m_wholesaleChanges.load();
  if (!m_oldest) m_oldest = std::make_shared<Oldest>();
  pictavo::runInBackground(
      &m_limitPool, this,
      [folder = folder(), limit = m_limit, size = m_size, oldest = m_oldest] {
        return trimKept(folder, limit, size, *oldest);
      },
      [this, wholesale, waiting = std::exchange(m_afterNextCheck, {})](const Trimmed& trimmed) {
        m_limitCheckRunning = false;
        if (trimmed.listed) ++m_limitListings;
        // What landed meanwhile may or may not have been listed: counted again, so the kept
        // size errs towards the next check, never past the limit.
        m_size = qMax<qint64>(
            0, trimmed.remaining + m_sizeSinceCheck - (trimmed.listed ? 0 : m_freedBeforeCheck));
        m_wholesaleChangesSeen = wholesale;
        logFreed(trimmed.freed);
        // The writes that landed while the folder was listed are checked against it now.
        if (!m_afterNextCheck.isEmpty()) settleLimitChecks();
        for (const auto& done : waiting)
          if (done) done();
      },
      platform::WorkPools::Load::disk);
}

struct HistoryDiskCache::Oldest {
  QList<FileEntry> files;
  qsizetype next = 0;
};

HistoryDiskCache::Trimmed HistoryDiskCache::trimKept(const QString& folder, qint64 limit,
                                                     std::optional<qint64> size, Oldest& oldest) {
  // Enough of the oldest files for many writes between listings, without holding a record of
  // every file of a full cache.
  constexpr qsizetype kKept = 4096;
  Trimmed trimmed;
  const auto list = [&] {
    QList<FileEntry> entries = listFolder(folder, true);
    qint64 total = 0;
    for (const auto& e : entries) total += e.size;
    if (entries.size() > kKept) entries.resize(kKept);
    oldest = Oldest{std::move(entries), 0};
    trimmed.listed = true;
    return total;
  };
  qint64 total = size ? *size : list();
  while (total - trimmed.freed > limit) {
    if (oldest.next >= oldest.files.size()) {
      if (trimmed.listed) break;       // nothing more to delete
      total = list() + trimmed.freed;  // what is there now, less what this check freed
      continue;
    }
    const FileEntry& e = oldest.files[oldest.next++];
    // A file read since was used (its date is newer) and a file gone frees nothing.
    const QFileInfo now(e.path);
    if (!now.exists() || now.lastModified() != e.modified) continue;
    if (QFile::remove(e.path)) trimmed.freed += now.size();
  }
  trimmed.remaining = qMax<qint64>(0, total - trimmed.freed);
  return trimmed;
}

HistoryDiskCache::Trimmed HistoryDiskCache::trimFolder(const QString& folder, qint64 limit) {
  const QList<FileEntry> entries = listFolder(folder, true);
  qint64 total = 0;
  for (const auto& e : entries) total += e.size;
  Trimmed trimmed;
  for (const auto& e : entries) {
    if (total - trimmed.freed <= limit) break;
    if (QFile::remove(e.path)) trimmed.freed += e.size;
  }
  trimmed.remaining = total - trimmed.freed;
  return trimmed;
}

void HistoryDiskCache::logFreed(qint64 freed) {
  if (freed > 0)
    logLine(QStringLiteral("🧹 Disk cache cleanup: Deleted %1MB").arg(freed / 1048576));
}

void HistoryDiskCache::autoCleanDiskCache() {
  ++m_wholesaleChanges;
  const QList<FileEntry> entries = listFolder(folder(), false);
  qint64 total = 0;
  for (const auto& e : entries) total += e.size;
  const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
  qint64 count = 0, freed = 0;
  for (const auto& e : entries) {
    if (e.modified.secsTo(now) > kMaxAgeSeconds || total - freed > m_limit) {
      QFile::remove(e.path);
      ++count;
      freed += e.size;
    }
  }
  if (count > 0)
    logLine(QStringLiteral("🧹 Auto-cleaned cache: %1 files, %2MB freed")
                .arg(count)
                .arg(freed / 1048576));
}

void HistoryDiskCache::clearOldCacheFolders() {
  for (const char* name : {"PictavoImageCache", "PictavoImageCache_v2", "PictavoImageCache_v3"}) {
    const QString path = m_cachesFolder + QLatin1Char('/') + QLatin1String(name);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) continue;
    const bool removed =
        info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (removed)
      logLine(QStringLiteral("🧹 History: Cleared old cache folder: ") + QLatin1String(name));
    else
      logLine(QStringLiteral("⚠️ Failed to clear old cache ") + QLatin1String(name) +
              QStringLiteral(": cannot remove ") + path);
  }
}

void HistoryDiskCache::clearDisk() {
  ++m_wholesaleChanges;
  QDir(folder()).removeRecursively();
  QDir().mkpath(folder());
}

qint64 HistoryDiskCache::diskCacheSize() const { return folderSize(folder()); }

qint64 HistoryDiskCache::folderSize(const QString& folder) {
  qint64 total = 0;
  for (const auto& e : listFolder(folder, true)) total += e.size;
  return total;
}
