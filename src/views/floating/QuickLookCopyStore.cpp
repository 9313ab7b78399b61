#include "views/floating/QuickLookCopyStore.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/BackgroundWork.h"
#include "platform/ImageDecoder.h"
#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"

QuickLookCopyStore::QuickLookCopyStore(QString prefix, QObject* parent)
    : QObject(parent),
      m_prefix(std::move(prefix)),
      m_batch(std::make_shared<std::atomic<int>>(0)) {}

QuickLookCopyStore::~QuickLookCopyStore() { m_batch->store(-1); }

void QuickLookCopyStore::startBatch() {
  m_batch->store(m_batch->load() + 1);
  m_cache.clear();
}

std::optional<QString> QuickLookCopyStore::cachedCopy(int key) const {
  const auto found = m_cache.constFind(key);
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
  const int batch = m_batch->load();
  auto current = m_batch;
  const QString prefix = m_prefix;
  // A child of the store: when the store goes, so do the records still on their way.
  auto* watcher = new QFutureWatcher<Written>(this);
  connect(watcher, &QFutureWatcherBase::resultReadyAt, this, [this, watcher, batch](int at) {
    const Written written = watcher->future().resultAt(at);
    // A late copy of results that are no longer shown, or of one written meanwhile on demand.
    if (batch != m_batch->load() || cachedCopy(written.key)) {
      platform::PrivateTempFolder::shared().remove(written.path);
      return;
    }
    record(written.path);
    m_cache.insert(written.key, written.path);
  });
  connect(watcher, &QFutureWatcherBase::finished, this,
          [this, watcher, batch, done = std::move(done)] {
            watcher->deleteLater();
            if (batch == m_batch->load() && done) done(cachedCount());
          });
  watcher->setFuture(platform::WorkPools::runWithPromise<Written>(
      platform::ImageDecoder::workPool(),
      [images, bytes, prefix, batch, current](QPromise<Written>& promise) {
        for (int k = 0; k < images.size(); ++k) {
          if (current->load() != batch) return;  // nobody will record these any more
          const auto written = writeFile(prefix, images[k], bytes.value(k));
          if (!written.ok()) {
            pictavo::logLine(QStringLiteral("❌ Failed to write temp image: ") + written.error);
            continue;
          }
          if (current->load() != batch) {
            platform::PrivateTempFolder::shared().remove(written.path);
            return;
          }
          promise.addResult(Written{k, written.path});
        }
      }));
}

void QuickLookCopyStore::clearCache() { m_cache.clear(); }

void QuickLookCopyStore::removeAll() {
  for (const QString& path : std::as_const(m_files))
    platform::PrivateTempFolder::shared().remove(path);
  m_files.clear();
  m_cache.clear();
}
