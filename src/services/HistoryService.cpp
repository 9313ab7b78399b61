#include "services/HistoryService.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "platform/FileWriter.h"
#include "platform/FreedMemory.h"
#include "platform/ImageDecoder.h"
#include "platform/Log.h"
#include "platform/WorkPools.h"
#include "services/CacheManager.h"
#include "services/HistoryImageLoader.h"

using pictavo::logLine;

namespace {
// Memory limits of each kind (count, bytes), so that a long scroll stays flat. A full-image
// entry also carries the images' encoded bytes. A loaded thumbnail entry is its JPEG bytes and
// pictures decoded at the card's size, counted once more for each grid, which keeps a card-sized
// copy of those it cannot draw from their own pixels (a corner to cut, a card resized): so the
// budget holds whichever pictures a grid copies, about 2.3 MB for four on a 1200-point window
// with one grid at a pixel ratio of 1, four times that at 2. The cards in view and the
// look-ahead are held over the budget when they need it; the budget is for what lies behind
// them, which a scroll back finds in memory.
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

// Pictures from the addresses of those held are the same pictures: the held ones stay, with the
// bytes that came if they had none. A second load of a shown generation (its card's beside the
// detail's) replaced them, and every view showing them made its copies again and painted
// nothing of the picture until they came.
HistoryImageMap::Entry keepingHeld(const HistoryImageMap& cache, const QString& id,
                                   HistoryImageMap::Entry entry) {
  if (entry.urls.isEmpty() || cache.urls().value(id) != entry.urls) return entry;
  const QList<QImage> held = cache.images().value(id);
  if (held.size() != entry.images.size()) return entry;
  entry.images = held;
  if (entry.bytes.size() != held.size()) entry.bytes = cache.bytes().value(id);
  return entry;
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

HistoryService::HistoryService(AppContext& ctx)
    : m_ctx(ctx),
      m_thumbnailCache(kThumbnailCount, kThumbnailBudget),
      m_imageCache(kImageCount, kImageBudget),
      m_inputImageCache(kInputCount, kInputBudget),
      m_db(ctx.backend().database()),
      m_disk(new HistoryDiskCache(
          QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
          [&ctx] { return ctx.now(); }, HistoryDiskCache::kDefaultLimitBytes, this)),
      m_loader(new HistoryImageLoader(*this)),
      m_releaseFreed(new QTimer(this)) {
  // A dropped full-size picture gives its memory back to the system as it is freed, a stall a
  // scroll would feel: the memory caches free what they drop on a thread of their own.
  platform::WorkPools::abandonAtExit("freeing");
  const auto freeLater = [this](QList<QImage>&& images, QList<QByteArray>&& bytes) {
    platform::WorkPools::start(
        freeingPool(),
        [images = std::move(images), bytes = std::move(bytes)]() mutable {
          images.clear();
          bytes.clear();
        },
        platform::WorkPools::Load::disk);
    pictureWorkHappened();
  };
  m_releaseFreed->setSingleShot(true);
  m_releaseFreed->setInterval(kReleaseAfterMs);
  connect(m_releaseFreed, &QTimer::timeout, this, [] {
    // Every pool whose threads make the pictures (a block freed elsewhere stays in the heap of
    // the thread that made it), behind the frees still queued.
    for (QThreadPool* (*pool)() : {&platform::ImageDecoder::workPool,
                                   &platform::WorkPools::shownPool, &HistoryDiskCache::readPool})
      platform::FreedMemory::releaseAfterQueuedWork(freeingPool(), pool);
  });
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
                        self->m_loader->reloadThumbnailsInView();
                        self->reloadShownImages();
                      });
                    },
                    [folder] {
                      QDir(folder).removeRecursively();
                      QDir().mkpath(folder);
                    },
                    [folder] { return HistoryDiskCache::folderSize(folder); }});
}

// Where dropped pictures are freed, one after another.
QThreadPool* HistoryService::freeingPool() { return platform::WorkPools::named("freeing", 1); }

void HistoryService::pictureWorkHappened() { m_releaseFreed->start(); }

HistoryService::~HistoryService() {
  if (m_listener) m_listener->remove();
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
  publish(kind, id, keepingHeld(*kind.cache, id, entry));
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
  pictureWorkHappened();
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

void HistoryService::storeLoadedFullImages(const QString& id, const HistoryImageMap::Entry& entry) {
  // An entry in memory that is not on the list was asked for: loaded again by the thumbnail
  // path, it stays asked.
  const bool asked =
      m_imageCache.isPinned(id) || (m_imageCache.contains(id) && !m_unaskedFullImages.contains(id));
  store(fullImages(), id, entry);
  if (!asked) {
    m_unaskedFullImages.removeOne(id);
    m_unaskedFullImages.append(id);
  }
  keepUnaskedFullImagesWithinBudget();
}

void HistoryService::keepUnaskedFullImagesWithinBudget() {
  // Those the memory cache dropped itself meanwhile, and those a detail shows, no longer count.
  m_unaskedFullImages.removeIf([this](const QString& id) {
    return !m_imageCache.contains(id) || m_imageCache.isPinned(id);
  });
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
      repinFullImages();
      updateShownSide();
    });
  return m_viewers[object];
}

void HistoryService::setImagesShown(const QObject* viewer, const QSet<QString>& ids) {
  if (!viewer) return;
  this->viewer(viewer).imagesShown = ids;
  for (const QString& id : ids) m_unaskedFullImages.removeOne(id);
  repinFullImages();
}

void HistoryService::repinFullImages() {
  QSet<QString> shown;
  for (const Viewer& viewer : std::as_const(m_viewers)) shown.unite(viewer.imagesShown);
  if (m_imageCache.setPinned(shown).isEmpty()) return;
  Q_EMIT loadedImagesChanged();
  Q_EMIT loadedImageDataChanged();
}

void HistoryService::reloadShownImages() {
  for (const GenerationItem& g : std::as_const(m_generations))
    if (g.id && m_imageCache.isPinned(*g.id)) loadImagesOnDemand(g);
}

bool HistoryService::isLoadingImagesOnDemand(const QString& id) const {
  return m_loader->isLoadingOnDemand(id);
}

void HistoryService::setThumbnailsInView(const QObject* viewer, const QSet<QString>& ids,
                                         const QStringList& aheadIds) {
  if (!viewer) return;
  Viewer& told = this->viewer(viewer);
  told.inView = ids;
  told.ahead = aheadIds;
  repinThumbnails();
  // Loads waiting for cards now in view start at once.
  m_loader->pumpLoads();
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
  if (grew) m_loader->redecodeThumbnails();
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
  setGenerations({});
  m_lastDocument.reset();
  m_pagesLoaded = 0;
  m_currentUID.reset();
  setHasMore(true);
  clearMemory();
  m_loader->listingStopped();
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

void HistoryService::prefetchThumbnails(int lower, int upper, int priority) {
  m_loader->prefetchThumbnails(lower, upper, priority);
}

void HistoryService::loadImagesOnDemand(const GenerationItem& generation,
                                        std::function<void()> done) {
  m_loader->loadImagesOnDemand(generation, std::move(done));
}

void HistoryService::loadThumbnails(const QList<GenerationItem>& generations, int maxConcurrent,
                                    std::function<void()> done) {
  m_loader->loadThumbnails(generations, maxConcurrent, std::move(done));
}

int HistoryService::runningLoads() const { return m_loader->runningLoads(); }
