#include "services/HistoryService.h"

#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent>
#include <algorithm>
#include <limits>
#include <utility>

#include "platform/BackgroundWork.h"
#include "platform/Browser.h"
#include "platform/FileWriter.h"
#include "platform/FreedMemory.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "platform/WorkPools.h"
#include "services/CacheManager.h"
#include "services/ThumbnailMaker.h"

using pictavo::logLine;

namespace {
// Memory limits of each kind (count, bytes), so that a long scroll stays flat. A full-image
// entry also carries the images' encoded bytes. A loaded thumbnail entry is its JPEG bytes and
// pictures decoded at the card's size, counted once more for each grid's card-sized copy of
// them: about 2.3 MB for four on a 1200-point window with one grid at a pixel ratio of 1, four
// times that at 2. The cards in view and the look-ahead are held over the budget when they
// need it; the budget is for what lies behind them, which a scroll back finds in memory.
constexpr int kThumbnailCount = 200;
constexpr qint64 kThumbnailBudget = 134'217'728;
constexpr int kImageCount = 40;
constexpr qint64 kImageBudget = 167'772'160;
// The thumbnail path decodes each output whole on the way to its thumbnail. Of those full
// images, the ones no view has asked for stay in memory only up to this (a detail opened on a
// card just loaded finds them there); the rest are read back from disk when asked for, as after
// a start that found the thumbnails on disk. A first page loaded cold would otherwise hold the
// whole full-image budget of pictures nobody opened.
constexpr qint64 kUnaskedImageBudget = 33'554'432;
constexpr int kInputCount = 50;
constexpr qint64 kInputBudget = 62'914'560;
// Loads for cards on screen go ahead of the grids' look-ahead.
constexpr int kRetryPriority = 8;

// Where dropped pictures are freed, one after another.
QThreadPool* freeingPool() { return platform::WorkPools::named("freeing", 1); }

bool isValidUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  return !text.isEmpty() && url.isValid() && !url.scheme().isEmpty();
}

// The records a page lists, in its order, each id once and none of those in `listed`. The
// texts its records repeat are read into one string each.
QList<GenerationItem> listedRecords(const QList<backend::DocumentSnapshot>& documents,
                                    const QSet<QString>& listed) {
  QList<GenerationItem> records;
  QSet<QString> fresh;
  QSet<QString> texts;
  for (const auto& document : documents) {
    auto record = GenerationItem::fromHistoryDocument(document, &texts);
    if (record && !listed.contains(*record->id) && !fresh.contains(*record->id)) {
      fresh.insert(*record->id);
      records << *std::move(record);
    }
  }
  return records;
}
}  // namespace

struct HistoryService::Kind {
  HistoryImageMap* cache;
  HistoryDiskCache::Kind disk;
  void (HistoryService::*changed)();
};

struct HistoryService::LoadTask {
  int priority = 0;
  quint64 sequence = 0;
  GenerationItem generation;
  LoadTicket ticket;
  std::function<void()> done;
};

struct HistoryService::OutputResult {
  QImage full;
  QImage thumbnail;
  QByteArray bytes;
  QImage shownThumbnail;      // decoded from thumbnailBytes at the shown side
  QByteArray thumbnailBytes;  // the thumbnail as JPEG, as the disk keeps it
};

struct HistoryService::DownloadRun {
  LoadTicket ticket;
  GenerationItem generation;
  QString id;
  QStringList urls;
  bool inputs = false;
  int index = 0;
  QList<QImage> images;
  QList<QByteArray> bytes;  // each image's downloaded bytes, kept for drag-out and Quick Look
  QStringList loadedUrls;   // the URL of each image in images
  std::function<void()> done;
};

HistoryService::HistoryService(AppContext& ctx)
    : m_ctx(ctx),
      m_thumbnailCache(kThumbnailCount, kThumbnailBudget),
      m_imageCache(kImageCount, kImageBudget),
      m_inputImageCache(kInputCount, kInputBudget),
      m_db(ctx.backend().database()),
      m_disk(new HistoryDiskCache(
          QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
          [&ctx] { return ctx.now(); }, HistoryDiskCache::kDefaultLimitBytes, this)),
      m_fetcher(new ImageFetcher(this)) {
  // A dropped full-size picture gives its memory back to the system as it is freed, a stall a
  // scroll would feel: the memory caches free what they drop on a thread of their own.
  platform::WorkPools::abandonAtExit("freeing");
  const auto freeLater = [](QList<QImage>&& images, QList<QByteArray>&& bytes) {
    platform::WorkPools::start(
        freeingPool(),
        [images = std::move(images), bytes = std::move(bytes)]() mutable {
          images.clear();
          bytes.clear();
        },
        platform::WorkPools::Load::disk);
  };
  for (HistoryImageMap* cache : {&m_thumbnailCache, &m_imageCache, &m_inputImageCache})
    cache->setRelease(freeLater);
  m_disk->clearOldCacheFolders();
  const QString folder = m_disk->folder();
  // The start clean runs once, off the main thread, after the old folders are gone.
  const QDateTime startedAt = ctx.now();
  auto* cleaner = new HistoryDiskCache(
      QFileInfo(folder).path(), [startedAt] { return startedAt; },
      HistoryDiskCache::kDefaultLimitBytes);
  cleaner->moveToThread(nullptr);
  platform::WorkPools::start(platform::WorkPools::files(), [cleaner] {
    cleaner->autoCleanDiskCache();
    delete cleaner;
  });

  QPointer<HistoryService> self(this);
  ctx.service<CacheManager>().registerProvider(
      CacheProvider{kCacheName,
                    [self] {
                      QTimer::singleShot(0, self.data(), [self] {
                        if (!self) return;
                        self->clearMemory();
                        self->reloadThumbnailsInView();
                      });
                    },
                    [folder] {
                      QDir(folder).removeRecursively();
                      QDir().mkpath(folder);
                    },
                    [folder] { return HistoryDiskCache::folderSize(folder); }});
}

HistoryService::~HistoryService() {
  if (m_listener) m_listener->remove();
  qDeleteAll(m_waitingLoads);
}

// ---- caches ----

std::optional<QList<QImage>> HistoryService::cached(const Kind& kind, const QString& id) {
  if (auto hit = kind.cache->take(id)) return hit;
  readFromDisk(kind, id, {});
  return std::nullopt;
}

void HistoryService::readFromDisk(const Kind& kind, const QString& id,
                                  std::function<void(bool)> done, platform::WorkPools::Load load) {
  // Only reads of the same listing are joined: one of a listing that stopped publishes nothing.
  const QString read = QString::number(int(kind.disk)) + QLatin1Char('/') + id + QLatin1Char('@') +
                       QString::number(m_epoch);
  if (auto running = m_diskReads.find(read); running != m_diskReads.end()) {
    running->append(std::move(done));
    return;
  }
  m_diskReads.insert(read, {std::move(done)});
  const bool thumbnail = kind.disk == HistoryDiskCache::Kind::Thumbnail;
  const LoadTicket ticket = ticketFor(id);
  m_disk->readLater(
      id, kind.disk, thumbnail ? m_shownSide : 0, this,
      [this, kind, id, read, ticket](const std::optional<HistoryDiskCache::Entry>& entry) {
        const QList<std::function<void(bool)>> waiting = m_diskReads.take(read);
        bool found = kind.cache->contains(id);
        // What memory got meanwhile (a download, a store) is newer than the disk's copy.
        if (!found && entry && stillWanted(ticket)) {
          // Back into memory; the files are already on disk (and just refreshed).
          publish(kind, id,
                  {entry->images,
                   kind.disk == HistoryDiskCache::Kind::Input ? QList<QByteArray>() : entry->bytes,
                   entry->urls});
          found = true;
        }
        for (const auto& waiter : waiting)
          if (waiter) waiter(found);
      },
      load);
}

void HistoryService::store(const Kind& kind, const QString& id,
                           const HistoryImageMap::Entry& entry) {
  publish(kind, id, entry);
  if (entry.images.isEmpty()) return;
  // Downloaded JPEG files go to disk as they came: encoding the decoded pictures again would
  // cost more than the download and hold them whole until the write's turn.
  const bool jpegs = entry.bytes.size() == entry.images.size() &&
                     std::all_of(entry.bytes.cbegin(), entry.bytes.cend(), [](const QByteArray& b) {
                       return platform::holdsImageFormat(b, QStringLiteral("jpg"));
                     });
  m_disk->write(entry.images, id, kind.disk, {}, entry.urls,
                jpegs ? entry.bytes : QList<QByteArray>());
}

void HistoryService::publish(const Kind& kind, const QString& id,
                             const HistoryImageMap::Entry& entry) {
  kind.cache->insert(id, entry);
  (this->*kind.changed)();
  if (kind.disk == HistoryDiskCache::Kind::Full) Q_EMIT loadedImageDataChanged();
}

// The three kinds of image, each with its memory cache (and published map) and disk infix.
HistoryService::Kind HistoryService::thumbnails() {
  return {&m_thumbnailCache, HistoryDiskCache::Kind::Thumbnail,
          &HistoryService::loadedThumbnailsChanged};
}
HistoryService::Kind HistoryService::fullImages() {
  return {&m_imageCache, HistoryDiskCache::Kind::Full, &HistoryService::loadedImagesChanged};
}
HistoryService::Kind HistoryService::inputImages() {
  return {&m_inputImageCache, HistoryDiskCache::Kind::Input,
          &HistoryService::loadedInputImagesChanged};
}

std::optional<QList<QImage>> HistoryService::cachedThumbnails(const QString& id) {
  return cached(thumbnails(), id);
}
void HistoryService::cacheThumbnails(const QList<QImage>& images, const QString& id) {
  store(thumbnails(), id, {images, {}, {}});
}
std::optional<QList<QImage>> HistoryService::cachedImages(const QString& id) {
  m_unaskedFullImages.removeOne(id);
  return cached(fullImages(), id);
}
void HistoryService::cacheImages(const QList<QImage>& images, const QString& id,
                                 const QStringList& urls) {
  store(fullImages(), id, {images, {}, urls});
}
std::optional<QList<QImage>> HistoryService::cachedInputImages(const QString& id) {
  return cached(inputImages(), id);
}
void HistoryService::cacheInputImages(const QList<QImage>& images, const QString& id) {
  store(inputImages(), id, {images, {}, {}});
}

void HistoryService::keepUnaskedFullImagesWithinBudget() {
  // Those the memory cache dropped itself meanwhile no longer count.
  m_unaskedFullImages.removeIf([this](const QString& id) { return !m_imageCache.contains(id); });
  const auto bytesOf = [this](const QString& id) {
    qint64 bytes = 0;
    for (const QImage& image : m_imageCache.images().value(id)) bytes += image.sizeInBytes();
    for (const QByteArray& data : m_imageCache.bytes().value(id)) bytes += data.size();
    return bytes;
  };
  qint64 total = 0;
  for (const QString& id : std::as_const(m_unaskedFullImages)) total += bytesOf(id);
  bool dropped = false;
  // The newest stays whatever its size.
  while (total > kUnaskedImageBudget && m_unaskedFullImages.size() > 1) {
    const QString oldest = m_unaskedFullImages.takeFirst();
    total -= bytesOf(oldest);
    dropped = m_imageCache.remove(oldest) || dropped;
  }
  if (!dropped) return;
  Q_EMIT loadedImagesChanged();
  Q_EMIT loadedImageDataChanged();
}

void HistoryService::removeCachedImages(const QString& id) {
  if (m_thumbnailCache.remove(id)) Q_EMIT loadedThumbnailsChanged();
  if (m_imageCache.remove(id)) {
    Q_EMIT loadedImagesChanged();
    Q_EMIT loadedImageDataChanged();
  }
  if (m_inputImageCache.remove(id)) Q_EMIT loadedInputImagesChanged();
}

HistoryService::Viewer& HistoryService::viewer(const QObject* object) {
  if (!m_viewers.contains(object))
    connect(object, &QObject::destroyed, this, [this, object] {
      m_viewers.remove(object);
      repinThumbnails();
      updateShownSide();
    });
  return m_viewers[object];
}

void HistoryService::setThumbnailsInView(const QObject* viewer, const QSet<QString>& ids,
                                         const QStringList& aheadIds) {
  if (!viewer) return;
  Viewer& told = this->viewer(viewer);
  told.inView = ids;
  told.ahead = aheadIds;
  repinThumbnails();
  // Loads waiting for cards now in view start at once.
  pumpLoads();
}

void HistoryService::repinThumbnails() {
  // What the grids show and look ahead to stays, whatever the pixel ratio makes it weigh: only
  // what lies behind them gives way to the budget.
  QSet<QString> pinned;
  for (const Viewer& viewer : std::as_const(m_viewers)) {
    pinned.unite(viewer.inView);
    for (const QString& id : viewer.ahead) pinned.insert(id);
  }
  if (!m_thumbnailCache.setPinned(pinned).isEmpty()) Q_EMIT loadedThumbnailsChanged();
}

bool HistoryService::isInView(const QString& id) const {
  for (const Viewer& viewer : m_viewers)
    if (viewer.inView.contains(id)) return true;
  return false;
}

void HistoryService::reloadThumbnailsInView() {
  for (const GenerationItem& g : std::as_const(m_generations))
    if (g.id && isInView(*g.id)) enqueueLoad(g, ticketFor(*g.id), kRetryPriority, {});
}

void HistoryService::retryThumbnailsLater(const GenerationItem& g) {
  const int failures = ++m_thumbnailFailures[*g.id];
  const int delay = std::min(kRetryMaxMs, kRetryFirstMs << std::min(failures - 1, 5));
  QTimer::singleShot(delay, this, [this, g, epoch = m_epoch] {
    if (epoch != m_epoch || m_thumbnailCache.contains(*g.id) || !isInView(*g.id)) return;
    enqueueLoad(g, ticketFor(*g.id), kRetryPriority, {});
  });
}

int HistoryService::shownThumbnailSide() const { return m_shownSide; }

void HistoryService::setShownThumbnailSide(const QObject* viewer, int pixels) {
  if (!viewer) return;
  this->viewer(viewer).side = pixels;
  updateShownSide();
}

void HistoryService::updateShownSide() {
  int side = 0;
  int copies = 1;
  for (const Viewer& viewer : std::as_const(m_viewers)) {
    side = std::max(side, viewer.side);
    // A viewer that asks for a side keeps a card-sized copy of every published thumbnail.
    if (viewer.side > 0) ++copies;
  }
  if (!m_thumbnailCache.setImageCopies(copies).isEmpty()) Q_EMIT loadedThumbnailsChanged();
  if (side <= 0) side = kDefaultShownSide;
  const bool grew = side > m_shownSide;
  m_shownSide = side;
  if (grew) redecodeThumbnails();
}

void HistoryService::redecodeThumbnails() {
  struct Job {
    QString id;
    QList<qint64> keys;  // the pictures decoded again, as published when asked
    QList<QByteArray> bytes;
  };
  QList<Job> jobs;
  const ImageListMap& published = m_thumbnailCache.images();
  const ByteListMap& stored = m_thumbnailCache.bytes();
  for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
    const QList<QImage> images = published.value(it.key());
    const bool small = std::any_of(images.cbegin(), images.cend(), [this](const QImage& image) {
      return std::max(image.width(), image.height()) < m_shownSide;
    });
    if (!small) continue;
    Job job{it.key(), {}, it.value()};
    for (const QImage& image : images) job.keys << image.cacheKey();
    jobs << job;
  }
  if (jobs.isEmpty()) return;
  pictavo::runInBackground(
      platform::ImageDecoder::workPool(), this,
      [jobs, side = m_shownSide] {
        QList<std::pair<Job, QList<QImage>>> out;
        for (const Job& job : jobs) {
          QList<QImage> images;
          for (const QByteArray& bytes : job.bytes)
            images << platform::ImageDecoder::loadFitted(bytes, side).image;
          if (std::none_of(images.cbegin(), images.cend(),
                           [](const QImage& i) { return i.isNull(); }))
            out.append({job, images});
        }
        return out;
      },
      [this](const QList<std::pair<Job, QList<QImage>>>& decoded) {
        for (const auto& [job, images] : decoded) {
          // Replaced or dropped meanwhile: what memory has now stays.
          const QList<QImage> now = m_thumbnailCache.images().value(job.id);
          QList<qint64> keys;
          for (const QImage& image : now) keys << image.cacheKey();
          if (keys != job.keys) continue;
          publish(thumbnails(), job.id, {images, job.bytes, {}});
        }
      });
}

void HistoryService::clearMemory() {
  m_thumbnailCache.clear();
  Q_EMIT loadedThumbnailsChanged();
  m_imageCache.clear();
  m_unaskedFullImages.clear();
  Q_EMIT loadedImagesChanged();
  Q_EMIT loadedImageDataChanged();
  m_inputImageCache.clear();
  Q_EMIT loadedInputImagesChanged();
}

// ---- listing ----

void HistoryService::setIsLoading(bool value) {
  if (m_isLoading == value) return;
  m_isLoading = value;
  Q_EMIT isLoadingChanged();
}

void HistoryService::setHasMore(bool value) {
  if (m_hasMoreGenerations == value) return;
  m_hasMoreGenerations = value;
  Q_EMIT hasMoreGenerationsChanged();
}

void HistoryService::setGenerations(QList<GenerationItem> value) {
  m_generations = std::move(value);
  m_listedIds.clear();
  for (const auto& g : m_generations)
    if (g.id) m_listedIds.insert(*g.id);
  Q_EMIT generationsChanged();
}

void HistoryService::appendGenerations(const QList<GenerationItem>& added) {
  m_generations.append(added);
  for (const auto& g : added)
    if (g.id) m_listedIds.insert(*g.id);
  Q_EMIT generationsChanged();
}

void HistoryService::startListening(const QString& uid) {
  logLine(QStringLiteral("📚 Starting to listen to generation history for: ") + uid);
  stopListening();
  m_currentUID = uid;
  setIsLoading(true);
  setHasMore(true);
  m_lastDocument.reset();
  const backend::Query query =
      backend::Query{QStringLiteral("users/%1/generations").arg(uid), std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt}
          .order(QStringLiteral("generatedAt"), true)
          .limited(kPageSize);
  QPointer<HistoryService> self(this);
  const quint64 epoch = m_epoch;
  m_listener =
      m_db->addQueryListener(query, this,
                             [self, epoch](const std::optional<backend::QuerySnapshot>& snapshot,
                                           const std::optional<backend::Error>& error) {
                               // Each delivery in its own turn of the main loop.
                               QTimer::singleShot(0, self.data(), [self, epoch, snapshot, error] {
                                 if (self && self->m_epoch == epoch)
                                   self->parseGenerationsSnapshot(snapshot, error);
                               });
                             });
}

void HistoryService::parseGenerationsSnapshot(const std::optional<backend::QuerySnapshot>& snapshot,
                                              const std::optional<backend::Error>& error) {
  if (error) {
    logLine(QStringLiteral("❌ Error listening to generations: ") + error->localizedDescription());
    setIsLoading(false);
    if (backend::refusesAccess(*error)) Q_EMIT listenerRefused(error->localizedDescription());
    return;
  }
  if (!snapshot) {
    logLine(QStringLiteral("⚠️ No generation documents found"));
    setGenerations({});
    setIsLoading(false);
    return;
  }
  const QList<GenerationItem> records = listedRecords(snapshot->documents, {});
  setGenerations(records);
  logLine(QStringLiteral("✅ Loaded %1 generations from Firestore").arg(records.size()));
  if (!snapshot->documents.isEmpty()) m_lastDocument = snapshot->documents.last();
  setHasMore(snapshot->documents.size() == kPageSize);
  setIsLoading(false);
  loadThumbnails(records, kMaxConcurrentLoads);
}

void HistoryService::loadNextPage(std::function<void()> done) {
  auto finish = [done] {
    if (done) done();
  };
  // The page is on its way already: this call waits for it with the first.
  if (m_pageReadEpoch == m_epoch && m_isLoading) {
    m_pageWaiters.append(std::move(finish));
    return;
  }
  if (!m_currentUID || m_isLoading || !m_hasMoreGenerations || !m_lastDocument) {
    logLine(
        QStringLiteral("⚠️ Cannot load next page - no more generations or already loading"));
    return finish();
  }
  setIsLoading(true);
  m_pageReadEpoch = m_epoch;
  logLine(QStringLiteral("📄 Loading next page of generations..."));
  const backend::Query query =
      backend::Query{QStringLiteral("users/%1/generations").arg(*m_currentUID), std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt}
          .order(QStringLiteral("generatedAt"), true)
          .limited(kPageSize)
          .startingAfter(*m_lastDocument);
  const quint64 epoch = m_epoch;
  m_db->getDocuments(
      query, this,
      [this, epoch, own = std::move(finish)](const std::optional<backend::QuerySnapshot>& page,
                                             const std::optional<backend::Error>& error) {
        // The calls that joined this read end with it.
        const QList<std::function<void()>> joined = m_pageReadEpoch == epoch
                                                        ? std::exchange(m_pageWaiters, {})
                                                        : QList<std::function<void()>>();
        if (m_pageReadEpoch == epoch) m_pageReadEpoch.reset();
        auto finish = [own, joined] {
          own();
          for (const auto& waiter : joined) waiter();
        };
        // A page for a listing that has stopped (or another user) is dropped.
        if (epoch != m_epoch) return finish();
        if (error || !page) {
          logLine(QStringLiteral("❌ Error loading next page: ") +
                  (error ? error->localizedDescription() : QString()));
          setIsLoading(false);
          return finish();
        }
        // The listed ids are kept with the list: a page of a long history
        // neither copies nor hashes what is already there.
        const QList<GenerationItem> added = listedRecords(page->documents, m_listedIds);
        if (!added.isEmpty()) appendGenerations(added);
        if (!page->documents.isEmpty()) m_lastDocument = page->documents.last();
        ++m_pagesLoaded;
        setHasMore(page->documents.size() == kPageSize);
        logLine(QStringLiteral("✅ Loaded %1 more generations (Total: %2)")
                    .arg(added.size())
                    .arg(m_generations.size()));
        // Listed: the next page may be read while these pictures load.
        setIsLoading(false);
        loadThumbnails(added, kMaxConcurrentLoads, finish);
      });
}

void HistoryService::stopListening() {
  if (m_listener) m_listener->remove();
  m_listener.reset();
  ++m_epoch;
  m_deletedAt.clear();  // loads of the listing that stopped are dropped by their epoch
  m_thumbnailFailures.clear();
  setGenerations({});
  m_lastDocument.reset();
  m_pagesLoaded = 0;
  m_currentUID.reset();
  setHasMore(true);
  clearMemory();
  // Waiting loads belong to the listing that stopped; their batches end without them.
  const QList<LoadTask*> waiting = std::exchange(m_waitingLoads, {});
  for (LoadTask* task : waiting) {
    if (task->done) task->done();
    delete task;
  }
  logLine(QStringLiteral("🛑 Stopped listening to generation history"));
}

void HistoryService::deleteGeneration(const QString& uid, const QString& generationId,
                                      QObject* context, backend::CompletionCallback done) {
  logLine(QStringLiteral("🗑️ Deleting generation: ") + generationId);
  QPointer<QObject> guard(context);
  const bool hadContext = context != nullptr;
  m_db->deleteDocument(
      QStringLiteral("users/%1/generations/%2").arg(uid, generationId), this,
      [this, generationId, guard, hadContext, done](const std::optional<backend::Error>& error) {
        if (!error) {
          m_deletedAt.insert(generationId, ++m_deletions);
          removeCachedImages(generationId);
          m_disk->remove(generationId);
          QList<GenerationItem> kept = m_generations;
          kept.removeIf([&](const GenerationItem& g) { return g.id == generationId; });
          if (kept.size() != m_generations.size()) setGenerations(kept);
          logLine(QStringLiteral("✅ Generation deleted successfully"));
        }
        if ((!hadContext || guard) && done) done(error);
      });
}

// ---- loading ----

HistoryService::LoadTicket HistoryService::ticketFor(const QString& id) const {
  return {id, m_epoch, m_deletions, m_listedIds.contains(id)};
}

bool HistoryService::stillWanted(const LoadTicket& ticket) const {
  if (ticket.epoch != m_epoch) return false;
  if (m_deletedAt.value(ticket.id) > ticket.deletions) return false;
  return !ticket.listed || m_listedIds.contains(ticket.id);
}

void HistoryService::enqueueLoad(const GenerationItem& generation, const LoadTicket& ticket,
                                 int priority, std::function<void()> done) {
  // A generation already loading or waiting to is not loaded twice: the caller joins it, and
  // a waiting one moves up to the higher priority. Joined loads take no slot of their own.
  if (generation.id) {
    const QString inFlight = *generation.id + QLatin1Char('@') + QString::number(ticket.epoch);
    if (auto running = m_loadsInFlight.find(inFlight); running != m_loadsInFlight.end()) {
      running->append(std::move(done));
      return;
    }
    for (LoadTask* waiting : std::as_const(m_waitingLoads)) {
      if (waiting->generation.id != generation.id || waiting->ticket.epoch != ticket.epoch)
        continue;
      waiting->done = [first = std::move(waiting->done), done = std::move(done)] {
        if (first) first();
        if (done) done();
      };
      if (priority > waiting->priority) {
        m_waitingLoads.removeOne(waiting);
        waiting->priority = priority;
        insertWaiting(waiting);
      }
      return;
    }
  }
  insertWaiting(new LoadTask{priority, m_loadSequence++, generation, ticket, std::move(done)});
  pumpLoads();
}

void HistoryService::insertWaiting(LoadTask* task) {
  // Highest priority first; first come first within a priority.
  auto at = std::find_if(
      m_waitingLoads.begin(), m_waitingLoads.end(),
      [priority = task->priority](const LoadTask* t) { return t->priority < priority; });
  m_waitingLoads.insert(at, task);
}

qsizetype HistoryService::nextWaitingLoad() const {
  // Ranked as the grids stand now, not as they stood when each load was asked for: a card that
  // scrolled away waits behind the ones that came into view since.
  QHash<QString, qsizetype> ahead;
  for (const Viewer& viewer : m_viewers)
    for (qsizetype at = 0; at < viewer.ahead.size(); ++at) {
      auto it = ahead.find(viewer.ahead.at(at));
      if (it == ahead.end())
        ahead.insert(viewer.ahead.at(at), at);
      else
        it.value() = std::min(it.value(), at);
    }
  qsizetype best = 0;
  qsizetype bestRank = std::numeric_limits<qsizetype>::max();
  for (qsizetype at = 0; at < m_waitingLoads.size(); ++at) {
    const std::optional<QString>& id = m_waitingLoads.at(at)->generation.id;
    if (!id) continue;
    if (isInView(*id)) return at;
    if (auto it = ahead.constFind(*id); it != ahead.cend() && it.value() < bestRank) {
      bestRank = it.value();
      best = at;
    }
  }
  return best;
}

void HistoryService::pumpLoads() {
  while (!m_waitingLoads.isEmpty()) {
    const qsizetype next = nextWaitingLoad();
    const std::optional<QString>& nextId = m_waitingLoads.at(next)->generation.id;
    if (m_runningLoads >= kMaxConcurrentLoads &&
        (m_runningLoads >= kMaxConcurrentLoads + kMaxInViewLoads || !nextId || !isInView(*nextId)))
      break;
    LoadTask* task = m_waitingLoads.takeAt(next);
    const GenerationItem generation = task->generation;
    const LoadTicket ticket = task->ticket;
    auto done = std::move(task->done);
    delete task;
    // Loaded by another round while this one waited for a slot: asked for again by a burst of
    // listings, it is not fetched twice.
    if (generation.id && m_thumbnailCache.contains(*generation.id)) {
      QTimer::singleShot(0, this, [done] {
        if (done) done();
      });
      continue;
    }
    ++m_runningLoads;
    loadThumbnailAndFullImages(generation, ticket, [this, done] {
      --m_runningLoads;
      if (done) done();
      QTimer::singleShot(0, this, [this] { pumpLoads(); });
    });
  }
}

void HistoryService::prefetchThumbnails(int lower, int upper, int priority) {
  if (lower == upper) return;
  const int from = std::max(lower, 0);
  const int to = std::min(upper, int(m_generations.size()));
  for (int index = from; index < to; ++index) {
    // Read through const: the grid shares this list, and a mutable access would copy it whole.
    const GenerationItem& g = m_generations.at(index);
    if (!g.id) continue;
    if (m_thumbnailCache.contains(*g.id)) continue;
    {
      QMutexLocker lock(&m_downloadLock);
      if (m_activeDownloads.contains(*g.id)) continue;
      m_activeDownloads.insert(*g.id);
    }
    enqueueLoad(g, ticketFor(*g.id), priority, [this, id = *g.id] {
      QMutexLocker lock(&m_downloadLock);
      m_activeDownloads.remove(id);
    });
  }
}

void HistoryService::loadThumbnails(const QList<GenerationItem>& generations, int maxConcurrent,
                                    std::function<void()> done) {
  QList<std::pair<GenerationItem, LoadTicket>> kept;
  for (const auto& g : generations)
    if (g.id && !m_thumbnailCache.contains(*g.id)) kept.append({g, ticketFor(*g.id)});
  if (kept.isEmpty()) {
    if (done) done();
    return;
  }
  logLine(QStringLiteral("📥 Loading %1 thumbnails with max %2 concurrent tasks...")
              .arg(kept.size())
              .arg(maxConcurrent));
  struct Batch {
    QList<std::pair<GenerationItem, LoadTicket>> waiting;
    int active = 0;
    std::function<void()> done;
    std::function<void()> next;
    bool finished = false;
  };
  auto batch = std::make_shared<Batch>();
  batch->waiting = kept;
  batch->done = std::move(done);
  std::weak_ptr<Batch> weak = batch;
  const quint64 epoch = m_epoch;
  batch->next = [this, weak, maxConcurrent, epoch] {
    auto b = weak.lock();
    if (!b) return;
    while (b->active < std::max(1, maxConcurrent) && !b->waiting.isEmpty()) {
      ++b->active;
      const auto [generation, ticket] = b->waiting.takeFirst();
      // Loaded meanwhile by an earlier batch: a burst of snapshots loads each generation once.
      if (m_thumbnailCache.contains(*generation.id)) {
        --b->active;
        continue;
      }
      enqueueLoad(generation, ticket, 0, [this, b, epoch] {
        --b->active;
        if (epoch != m_epoch) b->waiting.clear();  // the listing stopped: start no more
        if (b->waiting.isEmpty()) {
          if (b->active > 0 || b->finished) return;
          b->finished = true;
          logLine(QStringLiteral("✅ Finished loading all thumbnails"));
          // The pictures decoded on the way and let go: their memory back to the system.
          platform::FreedMemory::releaseAfterQueuedWork(freeingPool(),
                                                        &platform::ImageDecoder::workPool);
          if (b->done) b->done();
          b->next = nullptr;  // breaks the cycle
          return;
        }
        b->next();
      });
    }
    // Everything left was loaded meanwhile.
    if (b->waiting.isEmpty() && b->active == 0 && !b->finished) {
      b->finished = true;
      logLine(QStringLiteral("✅ Finished loading all thumbnails"));
      if (b->done) b->done();
    }
  };
  batch->next();
}

void HistoryService::loadThumbnailAndFullImages(const GenerationItem& g, const LoadTicket& ticket,
                                                std::function<void()> done) {
  if (!g.id || g.outputImageUrls.isEmpty() || !stillWanted(ticket)) {
    if (done) done();
    return;
  }
  // A burst of listings asks for the same generations again and again while their first loads
  // run: those join the running load instead of downloading and publishing it once more.
  // Only loads of the same listing: one of a listing that stopped stores nothing.
  const QString inFlight = *g.id + QLatin1Char('@') + QString::number(ticket.epoch);
  if (auto running = m_loadsInFlight.find(inFlight); running != m_loadsInFlight.end()) {
    running->append(std::move(done));
    return;
  }
  m_loadsInFlight.insert(inFlight, {});
  done = [this, inFlight, done = std::move(done)] {
    const QList<std::function<void()>> joined = m_loadsInFlight.take(inFlight);
    if (done) done();
    for (const auto& waiter : joined)
      if (waiter) waiter();
  };
  // The disk's copy first, read on a worker; the network only when it has none.
  // A card in view reads and builds ahead of the rest.
  const auto load =
      isInView(*g.id) ? platform::WorkPools::Load::shown : platform::WorkPools::Load::processor;
  readFromDisk(
      thumbnails(), *g.id,
      [this, g, ticket, done, load](bool found) {
        if (found || !stillWanted(ticket)) return done();
        fetchOutputs(g, ticket, done, load);
      },
      load);
}

void HistoryService::fetchOutputs(const GenerationItem& g, const LoadTicket& ticket,
                                  std::function<void()> done, platform::WorkPools::Load load) {
  struct Collect {
    QList<std::optional<OutputResult>> results;
    int pending = 0;
  };
  auto collect = std::make_shared<Collect>();
  collect->results.resize(g.outputImageUrls.size());
  collect->pending = int(g.outputImageUrls.size());
  for (int p = 0; p < g.outputImageUrls.size(); ++p) {
    loadOutputImage(
        p, g.outputImageUrls[p],
        [this, g, p, collect, ticket, done](std::optional<OutputResult> result) {
          collect->results[p] = std::move(result);
          if (--collect->pending > 0) return;
          if (!stillWanted(ticket)) {
            if (done) done();
            return;
          }
          QList<QImage> full, thumbs, shown;
          QList<QByteArray> bytes, thumbBytes;
          QStringList urls;
          for (int position = 0; position < collect->results.size(); ++position) {
            const auto& r = collect->results[position];
            if (!r) continue;
            urls << g.outputImageUrls[position];
            full << r->full;
            thumbs << r->thumbnail;
            shown << r->shownThumbnail;
            bytes << r->bytes;
            if (!r->thumbnailBytes.isEmpty()) thumbBytes << r->thumbnailBytes;
          }
          const QString id = *g.id;
          // Memory holds the pictures at the size cards show and the thumbnails' JPEG bytes;
          // the disk gets the thumbnails at their own size. A load that brought none is not
          // "loaded": the card keeps its spinner and the load is asked for again.
          if (thumbBytes.size() != shown.size()) thumbBytes.clear();
          if (shown.isEmpty()) {
            retryThumbnailsLater(g);
          } else {
            m_thumbnailFailures.remove(id);
            publish(thumbnails(), id, {shown, thumbBytes, {}});
            // The thumbnails' files were encoded already, for memory.
            m_disk->write(thumbs, id, HistoryDiskCache::Kind::Thumbnail, {}, {}, thumbBytes);
            store(fullImages(), id, {full, bytes, urls});
            m_unaskedFullImages.removeOne(id);
            m_unaskedFullImages.append(id);
            keepUnaskedFullImagesWithinBudget();
          }
          if (g.inputImageUrls && !g.inputImageUrls->isEmpty() && !m_inputImageCache.contains(id)) {
            readFromDisk(inputImages(), id, [this, g, ticket, done](bool found) {
              if (found || !stillWanted(ticket)) return done();
              downloadImages(g, true, ticket, done);
            });
            return;
          }
          logLine(QStringLiteral("✅ Cached %1 thumbnails + %2 full-res for: ")
                      .arg(thumbs.size())
                      .arg(full.size()) +
                  id);
          if (done) done();
        },
        load);
  }
}

void HistoryService::loadOutputImage(int position, const QString& url,
                                     std::function<void(std::optional<OutputResult>)> done,
                                     platform::WorkPools::Load load) {
  if (!isValidUrl(url)) {
    QTimer::singleShot(0, this, [done] { done(std::nullopt); });
    return;
  }
  m_fetcher->fetch(QUrl(url), this, [this, position, done, load](const ImageFetcher::Result& r) {
    if (!r.ok()) {
      logLine(QStringLiteral("⚠️ Download failed for image %1: ").arg(position) +
              r.errorString);
      return done(std::nullopt);
    }
    pictavo::runInBackground(
        platform::ImageDecoder::workPool(), this,
        [bytes = r.data, side = m_shownSide] {
          OutputResult result;
          std::tie(result.full, result.thumbnail) = ThumbnailMaker::fromBytes(bytes);
          result.bytes = bytes;
          if (result.thumbnail.isNull()) return result;
          // What a read of the disk's copy would give back: the same JPEG, decoded to fit the side
          // the cards show it at.
          result.thumbnailBytes = HistoryDiskCache::encode(result.thumbnail);
          result.shownThumbnail =
              platform::ImageDecoder::loadFitted(result.thumbnailBytes, side).image;
          if (result.shownThumbnail.isNull()) {
            result.shownThumbnail = result.thumbnail;
            result.thumbnailBytes.clear();
          }
          return result;
        },
        [position, done](OutputResult result) {
          if (result.full.isNull() || result.thumbnail.isNull()) {
            logLine(QStringLiteral("⚠️ Failed to decode image %1").arg(position));
            return done(std::nullopt);
          }
          done(std::move(result));
        },
        load);
  });
}

void HistoryService::loadImagesOnDemand(const GenerationItem& g, std::function<void()> done) {
  auto finish = [done] {
    if (done) done();
  };
  if (!g.id) {
    logLine(QStringLiteral("⚠️ Cannot load images - no generation ID"));
    return finish();
  }
  const QString id = *g.id;
  m_unaskedFullImages.removeOne(id);
  const bool inputsWanted = g.inputImageUrls && !g.inputImageUrls->isEmpty();
  const LoadTicket ticket = ticketFor(id);
  // Thumbnails whose load brought nothing come with the images the detail now loads.
  if (m_thumbnailFailures.contains(id) && !m_thumbnailCache.contains(id))
    enqueueLoad(g, ticket, kRetryPriority, {});
  // Once memory has what the disk holds: what is still missing is downloaded.
  auto fromMemory = [this, g, id, inputsWanted, ticket, finish] {
    if (!stillWanted(ticket)) return finish();
    const auto full = m_imageCache.take(id);
    const bool inputsDue = inputsWanted && !m_inputImageCache.take(id);
    // A load that brought none of its images (a busy server, say) is tried again when asked.
    const bool fullDue = !full || (full->isEmpty() && !g.outputImageUrls.isEmpty());
    if (!fullDue && !inputsDue) {
      logLine(QStringLiteral("✅ All images already cached for: ") + id);
      return finish();
    }
    logLine(QStringLiteral("📥 Loading images on demand for modal: ") + id);
    auto thenInputs = [this, g, inputsDue, ticket, finish] {
      if (!inputsDue || !stillWanted(ticket)) return finish();
      logLine(QStringLiteral("📥 Loading %1 input images...").arg(g.inputImageUrls->size()));
      downloadImages(g, true, ticket, finish);
    };
    if (fullDue)
      downloadImages(g, false, ticket, thenInputs);
    else
      thenInputs();
  };
  // The disk copies are read on workers, the full images' first.
  auto inputsFromDisk = [this, id, inputsWanted, fromMemory] {
    if (!inputsWanted || m_inputImageCache.contains(id)) return fromMemory();
    readFromDisk(inputImages(), id, [fromMemory](bool) { fromMemory(); });
  };
  if (m_imageCache.contains(id))
    inputsFromDisk();
  else
    readFromDisk(fullImages(), id, [inputsFromDisk](bool) { inputsFromDisk(); });
}

void HistoryService::downloadImages(const GenerationItem& g, bool inputs, const LoadTicket& ticket,
                                    std::function<void()> done) {
  const QStringList urls = inputs ? g.inputImageUrls.value_or(QStringList()) : g.outputImageUrls;
  if (!g.id || urls.isEmpty()) {
    if (!inputs)
      logLine(QStringLiteral("⚠️ Generation ") + g.id.value_or(QStringLiteral("unknown")) +
              QStringLiteral(" has no URLs"));
    if (done) done();
    return;
  }
  auto run = std::make_shared<DownloadRun>();
  run->generation = g;
  run->id = *g.id;
  run->urls = urls;
  run->inputs = inputs;
  run->ticket = ticket;
  run->done = std::move(done);
  downloadNext(run);
}

void HistoryService::downloadNext(std::shared_ptr<DownloadRun> run) {
  const QString input = run->inputs ? QStringLiteral("input ") : QString();
  const qsizetype total = run->urls.size();
  // A generation that went meanwhile gets nothing more fetched and nothing stored.
  if (!stillWanted(run->ticket)) {
    if (run->done) run->done();
    return;
  }
  if (run->index >= total) {
    if (run->inputs)
      cacheInputImages(run->images, run->id);
    else
      store(fullImages(), run->id, {run->images, run->bytes, run->loadedUrls});
    const qsizetype n = run->images.size();
    if (n > 0)
      logLine(
          QStringLiteral("✅ Loaded %1/%2 %3images for generation: ").arg(n).arg(total).arg(input) +
          run->id);
    else
      logLine(QStringLiteral("❌ No %1images loaded for generation: ").arg(input) + run->id);
    if (run->done) run->done();
    return;
  }
  const int i = run->index++;
  const QString s = run->urls[i];
  const QString id = run->id;
  // Log lines name only the server: an image's path and query may carry tokens.
  const QString shown = platform::Browser::loggableAddress(QUrl(s));
  if (!isValidUrl(s)) {
    logLine((run->inputs ? QStringLiteral("⚠️ Invalid input URL for generation ")
                         : QStringLiteral("⚠️ Invalid URL for generation ")) +
            id + QStringLiteral(" image %1: ").arg(i) + s);
    return downloadNext(run);
  }
  if (run->inputs) {
    logLine(QStringLiteral("📥 Loading input image %1/%2 for generation: ").arg(i + 1).arg(total) +
            id);
  } else {
    logLine(QStringLiteral("📥 Loading image %1/%2 for generation: ").arg(i + 1).arg(total) + id);
    logLine(QStringLiteral("   URL: ") + shown);
  }
  m_fetcher->fetch(QUrl(s), this, [this, run, s, shown, input](const ImageFetcher::Result& r) {
    if (r.outcome == ImageFetcher::Result::Outcome::TransferFailed) {
      logLine(QStringLiteral("❌ Failed to load %1image from ").arg(input) + shown);
      logLine(QStringLiteral("   Error: ") + r.errorString);
      return downloadNext(run);
    }
    if (!run->inputs) logLine(QStringLiteral("   HTTP Status: %1").arg(r.httpStatus));
    if (r.httpStatus != 200) {
      logLine(QStringLiteral("⚠️ HTTP error %1 for").arg(r.httpStatus) +
              (run->inputs ? QStringLiteral(" input image: ") : QStringLiteral(": ")) + shown);
      return downloadNext(run);
    }
    pictavo::runInBackground(
        platform::ImageDecoder::workPool(), this,
        [bytes = r.data] { return ImageFetcher::decode(bytes); },
        [this, run, s, shown, input, bytes = r.data](const QImage& image) {
          if (image.isNull()) {
            logLine(QStringLiteral("⚠️ Failed to decode %1image data for: ").arg(input) +
                    shown);
          } else {
            run->images << image;
            if (!run->inputs) run->bytes << bytes;
            run->loadedUrls << s;
            logLine((run->inputs ? QStringLiteral("✅ Input image %1 loaded successfully")
                                 : QStringLiteral("✅ Image %1 loaded successfully"))
                        .arg(run->index));
          }
          downloadNext(run);
        });
  });
}
