#pragma once

// What holds a process's memory at a moment, to tell a cache over its budget from pictures kept
// past their view and from pages the allocator keeps after their frees: the history's caches as
// published, the grid's card pixmaps, the allocator's own figures and the resident set by kind.
#ifdef PICTAVO_MIMALLOC
#include <mimalloc.h>
#endif

#include <QFile>
#include <QImage>
#include <QString>

#include "services/HistoryService.h"
#include "views/history/CardThumbnailCache.h"

namespace heldmemory {

inline double mib(qint64 bytes) { return double(bytes) / 1048576.0; }

// Bytes of the pictures a map holds, each once (a list shared by two entries counts twice, as
// the maps never share one).
inline qint64 picturesBytes(const QHash<QString, QList<QImage>>& map) {
  qint64 bytes = 0;
  for (const QList<QImage>& images : map)
    for (const QImage& image : images) bytes += image.sizeInBytes();
  return bytes;
}

inline qint64 encodedBytes(const QHash<QString, QList<QByteArray>>& map) {
  qint64 bytes = 0;
  for (const QList<QByteArray>& list : map)
    for (const QByteArray& b : list) bytes += b.size();
  return bytes;
}

// Fields of /proc/self/status in KiB, in the order asked.
inline QString statusFields(std::initializer_list<const char*> fields) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return QStringLiteral("?");
  const QList<QByteArray> lines = status.readAll().split('\n');
  QStringList out;
  for (const char* field : fields)
    for (const QByteArray& line : lines)
      if (line.startsWith(field))
        out << QStringLiteral("%1 %2 MiB")
                   .arg(QString::fromLatin1(field).chopped(1))
                   .arg(line.mid(qstrlen(field)).trimmed().split(' ').first().toDouble() / 1024, 0,
                        'f', 0);
  return out.join(QStringLiteral(", "));
}

// On the main thread: one line of what the history and the grid hold, and what the allocator
// and the kernel say.
inline QString describe(const HistoryService& history, const CardThumbnailCache& cards) {
  QString line = QStringLiteral(
                     "thumbnails %1 generations %2 MiB (+ %3 MiB JPEG), card pixmaps %4 (%5 MiB), "
                     "full images %6 generations %7 MiB (+ %8 MiB JPEG), inputs %9 MiB")
                     .arg(history.loadedThumbnails().size())
                     .arg(mib(picturesBytes(history.loadedThumbnails())), 0, 'f', 0)
                     .arg(mib(encodedBytes(history.thumbnailData())), 0, 'f', 0)
                     .arg(cards.count())
                     .arg(mib(cards.totalBytes()), 0, 'f', 0)
                     .arg(history.loadedImages().size())
                     .arg(mib(picturesBytes(history.loadedImages())), 0, 'f', 0)
                     .arg(mib(encodedBytes(history.loadedImageData())), 0, 'f', 0)
                     .arg(mib(picturesBytes(history.loadedInputImages())), 0, 'f', 0);
#ifdef PICTAVO_MIMALLOC
  size_t elapsed = 0, user = 0, system = 0, rss = 0, peakRss = 0, commit = 0, peakCommit = 0,
         faults = 0;
  mi_process_info(&elapsed, &user, &system, &rss, &peakRss, &commit, &peakCommit, &faults);
  line +=
      QStringLiteral("; the allocator has %1 MiB committed").arg(mib(qint64(commit)), 0, 'f', 0);
#endif
  return line + QStringLiteral("; ") + statusFields({"RssAnon:", "RssFile:", "RssShmem:"});
}

}  // namespace heldmemory
