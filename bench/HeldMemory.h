#pragma once

// What holds a process's memory at a moment, to tell a cache over its budget from pictures kept
// past their view and from pages the allocator keeps after their frees: the history's caches as
// published, the grid's card pixmaps, the allocator's own figures and the resident set by kind.
#ifdef PICTAVO_MIMALLOC
#include <mimalloc.h>
#endif

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMetaObject>
#include <QMutex>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "services/HistoryService.h"
#include "views/history/CardThumbnailCache.h"
#include "views/history/HistoryGenerationCard.h"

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
inline QString describe(const HistoryService& history, const HistoryGenerationCard& card) {
  const CardThumbnailCache& cards = card.thumbnailCache();
  QString line = QStringLiteral(
                     "thumbnails %1 generations %2 MiB (+ %3 MiB JPEG), card pixmaps %4 (%5 "
                     "made of the thumbnails' own pixels; %6 MiB of their own), card faces %7 "
                     "(%8 MiB), full images %9 generations")
                     .arg(history.loadedThumbnails().size())
                     .arg(mib(picturesBytes(history.loadedThumbnails())), 0, 'f', 0)
                     .arg(mib(encodedBytes(history.thumbnailData())), 0, 'f', 0)
                     .arg(cards.count())
                     .arg(cards.sharedCount())
                     .arg(mib(cards.totalBytes()), 0, 'f', 0)
                     .arg(card.faceCount())
                     .arg(mib(card.faceBytes()), 0, 'f', 0)
                     .arg(history.loadedImages().size());
  line += QStringLiteral(" %1 MiB (+ %2 MiB JPEG), inputs %3 MiB, thumbnail loads running %4")
              .arg(mib(picturesBytes(history.loadedImages())), 0, 'f', 0)
              .arg(mib(encodedBytes(history.loadedImageData())), 0, 'f', 0)
              .arg(mib(picturesBytes(history.loadedInputImages())), 0, 'f', 0)
              .arg(history.runningLoads());
#ifdef PICTAVO_MIMALLOC
  size_t elapsed = 0, user = 0, system = 0, rss = 0, peakRss = 0, commit = 0, peakCommit = 0,
         faults = 0;
  mi_process_info(&elapsed, &user, &system, &rss, &peakRss, &commit, &peakCommit, &faults);
  line +=
      QStringLiteral("; the allocator has %1 MiB committed").arg(mib(qint64(commit)), 0, 'f', 0);
#endif
  return line + QStringLiteral("; ") + statusFields({"RssAnon:", "RssFile:", "RssShmem:"});
}

// The resident set's highest point while it runs, read every 50 ms on a thread of its own, with
// what the caller's description said (asked on the main thread without waiting for it) as it
// last rose by a few MiB: the peak a scroll reaches lies between the moments figures are taken.
class PeakWatch {
 public:
  explicit PeakWatch(std::function<QString()> describeOnMain)
      : m_describe(std::move(describeOnMain)) {}
  ~PeakWatch() { stop(); }
  void start() {
    stop();
    m_stop = false;
    m_peakKiB = 0;
    m_thread = std::thread([this] {
      qint64 describedKiB = 0;
      while (!m_stop) {
        const qint64 now = residentKiB();
        if (now > m_peakKiB) m_peakKiB = now;
        if (now > describedKiB + 8 * 1024) {
          describedKiB = now;
          // Queued: whatever is still on its way when the watch ends lands in the shared state.
          QMetaObject::invokeMethod(qApp, [held = m_held, describe = m_describe, now] {
            const QString text = describe();
            QMutexLocker lock(&held->mutex);
            held->text = text;
            held->kiB = now;
          });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  void stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  qint64 peakKiB() const { return m_peakKiB; }
  // The description asked for as the resident set last rose, and the resident set then.
  std::pair<qint64, QString> heldNearPeak() const {
    QMutexLocker lock(&m_held->mutex);
    return {m_held->kiB, m_held->text};
  }

 private:
  static qint64 residentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4 : 0;
  }
  struct Held {
    QMutex mutex;
    qint64 kiB = 0;
    QString text;
  };
  std::function<QString()> m_describe;
  std::shared_ptr<Held> m_held = std::make_shared<Held>();
  std::thread m_thread;
  std::atomic<bool> m_stop{true};
  std::atomic<qint64> m_peakKiB{0};
};

}  // namespace heldmemory
