/*
 * Encodes images as PNG files in the private temporary folder, either one at once on demand or as
 * a chain of background steps, each handing its path back before the next begins. Both ways end in
 * the age-ordered file list and in the cache from position to path. An atomic batch number shared
 * with the worker ties the two threads together: it is compared before and after a write, and
 * again on the main thread before the path is recorded.
 */
#include "views/floating/QuickLookCopyStore.h"

#include <QFileInfo>
#include <QUuid>

#include "platform/BackgroundWork.h"
#include "platform/ImageDecoder.h"
#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"

QuickLookCopyStore::QuickLookCopyStore(QString prefix, QObject* parent)
    : QObject(parent),
      m_prefix(std::move(prefix)),
      m_batch(std::make_shared<std::atomic<int>>(0)) {}

// The worker holds its own reference to the counter and can still read it after this; -1 matches
// no batch, as they count up from 0.
QuickLookCopyStore::~QuickLookCopyStore() { m_batch->store(-1); }

void QuickLookCopyStore::startBatch() {
  m_batch->store(m_batch->load() + 1);
  m_cache.clear();
}

std::optional<QString> QuickLookCopyStore::cachedCopy(int key) const {
  const auto found = m_cache.constFind(key);
  // Eviction deletes the file but leaves its entry here, so a path counts only after a look at the
  // disk.
  if (found == m_cache.constEnd() || !QFileInfo::exists(*found)) return std::nullopt;
  return *found;
}

platform::FileWriteResult QuickLookCopyStore::writeFile(const QString& prefix, const QImage& image,
                                                        const QByteArray& bytes) {
  // PNG bytes as they are; anything else is encoded afresh, so the name always matches.
  const QByteArray data = platform::imageFileData(image, bytes, QStringLiteral("png"));
  if (data.isEmpty()) return {{}, QStringLiteral("The image could not be encoded as PNG")};
  const QString name = prefix +
                       QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper() +
                       QStringLiteral(".png");
  return platform::PrivateTempFolder::shared().write(name, data);
}

platform::FileWriteResult QuickLookCopyStore::writeCopy(int key, const QImage& image,
                                                        const QByteArray& bytes) {
  auto written = writeFile(m_prefix, image, bytes);
  if (!written.ok()) {
    pictavo::logLine(QStringLiteral("❌ Failed to write temp image: ") + written.error);
    return written;
  }
  record(written.path);
  // A second copy under the same key replaces the first in the cache; the older file stays listed
  // until it is evicted.
  m_cache.insert(key, written.path);
  return written;
}

void QuickLookCopyStore::record(const QString& path) {
  m_files.append(path);
  while (m_files.size() > kMaxCopies)
    platform::PrivateTempFolder::shared().remove(m_files.takeFirst());
}

void QuickLookCopyStore::precache(const QList<QImage>& images, const QList<QByteArray>& bytes,
                                  std::function<void(int)> done) {
  precacheFrom(0, m_batch->load(), images, bytes, std::move(done));
}

// Past the end of a list value(k) gives an empty item, so bytes may be shorter than images. With
// no images the worker writes nothing and done still follows through the main thread.
void QuickLookCopyStore::precacheFrom(int k, int batch, const QList<QImage>& images,
                                      const QList<QByteArray>& bytes,
                                      std::function<void(int)> done) {
  // One copy at a time, each recorded before the next is written: they go in in their order.
  auto write = [image = images.value(k), data = bytes.value(k), prefix = m_prefix, batch,
                current = m_batch, last = k >= images.size()]() -> QString {
    if (last || current->load() != batch) return {};  // nobody will record it any more
    const auto written = writeFile(prefix, image, data);
    if (!written.ok()) {
      pictavo::logLine(QStringLiteral("❌ Failed to write temp image: ") + written.error);
      return {};
    }
    // The batch may have ended during the write. No list holds this file yet, so it has to be
    // removed here.
    if (current->load() != batch) {
      platform::PrivateTempFolder::shared().remove(written.path);
      return {};
    }
    return written.path;
  };
  // The store's child: when the store goes, so do the records still on their way.
  pictavo::runInBackground(
      platform::ImageDecoder::workPool(), this, std::move(write),
      [this, k, batch, images, bytes, done = std::move(done)](const QString& path) mutable {
        if (!path.isEmpty()) {
          // A late copy of results that are no longer shown, or of one written meanwhile on
          // demand.
          if (batch != m_batch->load() || cachedCopy(k)) {
            platform::PrivateTempFolder::shared().remove(path);
          } else {
            record(path);
            m_cache.insert(k, path);
          }
        }
        // A failed write arrives as an empty path and only leaves a gap: the chain goes on with
        // the next position.
        if (batch != m_batch->load()) return;
        if (k + 1 < images.size())
          precacheFrom(k + 1, batch, images, bytes, std::move(done));
        else if (done)
          done(cachedCount());
      });
}

void QuickLookCopyStore::clearCache() { m_cache.clear(); }

void QuickLookCopyStore::removeAll() {
  for (const QString& path : std::as_const(m_files))
    platform::PrivateTempFolder::shared().remove(path);
  m_files.clear();
  m_cache.clear();
}
