#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "backend/DocumentDatabase.h"
#include "context/AppContext.h"
#include "platform/WorkPools.h"
#include "services/GenerationItem.h"
#include "services/HistoryDiskCache.h"
#include "services/HistoryImageMap.h"

class HistoryImageLoader;
class QThreadPool;
class QTimer;

using ImageListMap = QHash<QString, QList<QImage>>;
using ByteListMap = QHash<QString, QList<QByteArray>>;
using UrlListMap = QHash<QString, QList<QString>>;

// The signed-in user's history: the live newest page, older pages on request, deletion, and
// the images of each generation (thumbnails, full images, input images) in memory, in the
// published maps and on disk. Main thread only.
class HistoryService : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<GenerationItem> generations READ generations NOTIFY generationsChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
  Q_PROPERTY(bool hasMoreGenerations READ hasMoreGenerations NOTIFY hasMoreGenerationsChanged)
  Q_PROPERTY(ImageListMap loadedThumbnails READ loadedThumbnails NOTIFY loadedThumbnailsChanged)
  Q_PROPERTY(ImageListMap loadedImages READ loadedImages NOTIFY loadedImagesChanged)
  Q_PROPERTY(ByteListMap loadedImageData READ loadedImageData NOTIFY loadedImageDataChanged)
  Q_PROPERTY(ImageListMap loadedInputImages READ loadedInputImages NOTIFY loadedInputImagesChanged)
  Q_PROPERTY(UrlListMap loadedImageUrls READ loadedImageUrls NOTIFY loadedImagesChanged)

 public:
  static constexpr int kPageSize = 50;
  static constexpr int kMaxConcurrentLoads = 8;
  // The cards in view do not wait for a slot: up to this many more loads run for them.
  static constexpr int kMaxInViewLoads = 6;
  // A thumbnail load that brought no picture (a busy or unreachable server) is asked again after
  // this long, doubled at each further failure up to kRetryMaxMs, while a grid shows its card.
  static constexpr int kRetryFirstMs = 1000;
  static constexpr int kRetryMaxMs = 30000;
  static inline const QString kCacheName = QStringLiteral("Generation Images");
  // Once picture work has rested this long, what the threads that made the pictures freed goes
  // back to the system.
  static constexpr int kReleaseAfterMs = 500;

  explicit HistoryService(AppContext& ctx);
  ~HistoryService() override;
  static HistoryService& shared() { return AppContext::current().service<HistoryService>(); }

  const QList<GenerationItem>& generations() const { return m_generations; }
  bool isLoading() const { return m_isLoading; }
  bool hasMoreGenerations() const { return m_hasMoreGenerations; }
  // The pages loadNextPage has read since listening began, for the grids: one at rest at its end
  // asks again once another has landed. isLoading covers only the reads of the list (the first
  // page, a next page), never the pictures: a next page is listed while the last page's pictures
  // still load.
  int pagesLoaded() const { return m_pagesLoaded; }
  // The published maps are the memory caches themselves: a generation is in a map exactly
  // while its images are cached in memory.
  const ImageListMap& loadedThumbnails() const { return m_thumbnailCache.images(); }
  const ImageListMap& loadedImages() const { return m_imageCache.images(); }
  // The encoded bytes of the full images, by the same index as loadedImages, when known.
  const ByteListMap& loadedImageData() const { return m_imageCache.bytes(); }
  const ImageListMap& loadedInputImages() const { return m_inputImageCache.images(); }
  // The thumbnails as stored (JPEG, at their full size), by the same index as loadedThumbnails,
  // for the generations whose thumbnails were loaded or read back; the published pictures are
  // decoded from them at a card's size.
  const ByteListMap& thumbnailData() const { return m_thumbnailCache.bytes(); }
  // The longer side the published thumbnails are decoded at: the largest a grid asked for (its
  // card's side in device pixels), never above the stored thumbnail; kDefaultShownSide while no
  // grid has asked. Loads take the side of the moment; when it grows, the pictures published
  // smaller are decoded again from their stored bytes, on a worker.
  static constexpr int kDefaultShownSide = 500;
  int shownThumbnailSide() const;
  // A grid's card side in device pixels; the ask goes with the viewer. Such a viewer keeps a
  // card-sized copy of each published thumbnail, which the thumbnail budget counts.
  void setShownThumbnailSide(const QObject* viewer, int pixels);
  // Each full image's own URL, by the same index as loadedImages (a failed download leaves a
  // gap in both, so copy, download and restore never take a neighbour's URL).
  const UrlListMap& loadedImageUrls() const { return m_imageCache.urls(); }

  // Image caches. A lookup answers from memory (which is what is published); on a miss it reads
  // the disk copy on a worker and publishes it when it lands, so a caller that needs the
  // images observes the published map.
  std::optional<QList<QImage>> cachedThumbnails(const QString& generationId);
  void cacheThumbnails(const QList<QImage>& images, const QString& generationId);
  std::optional<QList<QImage>> cachedImages(const QString& generationId);
  // urls: each image's own URL; without them the generation has no entry in loadedImageUrls.
  void cacheImages(const QList<QImage>& images, const QString& generationId,
                   const QStringList& urls = {});
  std::optional<QList<QImage>> cachedInputImages(const QString& generationId);
  void cacheInputImages(const QList<QImage>& images, const QString& generationId);
  void removeCachedImages(const QString& generationId);
  // The generations whose cards a grid shows right now (an empty set when it shows none), and
  // those it looks ahead to, nearest first in its direction of travel. The loads of the cards in
  // view start first, then the look-ahead's; the thumbnails of both stay in memory whatever
  // loads after them, over the budget if the screen needs it (a pixel ratio of 2 weighs four
  // times as much), so the look-ahead never pushes out what it loaded itself. A viewer's word
  // is dropped with the viewer.
  void setThumbnailsInView(const QObject* viewer, const QSet<QString>& generationIds,
                           const QStringList& aheadIds = {});
  // The generations whose full images a detail shows (none once it shows none): while shown
  // they stay in memory whatever the grids load behind them, and are loaded again should memory
  // be cleared meanwhile. A viewer's word is dropped with the viewer.
  void setImagesShown(const QObject* viewer, const QSet<QString>& generationIds);
  // Whether a loadImagesOnDemand of the generation is running.
  bool isLoadingImagesOnDemand(const QString& generationId) const;

  // Listing.
  void startListening(const QString& uid);
  // done runs when the page and its thumbnails are in, or the read failed or was refused. A
  // call while a next page is being read joins that read.
  void loadNextPage(std::function<void()> done = {});
  void stopListening();
  // done gets the database's error, or nothing once the generation is gone from the list and
  // from the caches.
  void deleteGeneration(const QString& uid, const QString& generationId, QObject* context,
                        backend::CompletionCallback done);

  // Loading.
  void prefetchThumbnails(int lower, int upper, int priority);
  void loadImagesOnDemand(const GenerationItem& generation, std::function<void()> done = {});
  void loadThumbnails(const QList<GenerationItem>& generations, int maxConcurrent,
                      std::function<void()> done = {});

  HistoryDiskCache& diskCache() { return *m_disk; }
  // Generations whose thumbnail loads are running right now (at most kMaxConcurrentLoads, and
  // kMaxInViewLoads more for the cards in view).
  int runningLoads() const;

 Q_SIGNALS:
  void generationsChanged();
  void isLoadingChanged();
  void hasMoreGenerationsChanged();
  void loadedThumbnailsChanged();
  void loadedImagesChanged();
  void loadedImageDataChanged();
  void loadedInputImagesChanged();
  // A loadImagesOnDemand of the generation started or ended (whether or not it brought images).
  void imagesOnDemandChanged(const QString& generationId);
  // The backend refused the history listener this client's session (see UserService).
  void listenerRefused(const QString& description);

 private:
  // The picture loads read and publish through the caches below.
  friend class HistoryImageLoader;
  static QThreadPool* freeingPool();
  // Pictures landed or were let go: once picture work has rested kReleaseAfterMs, the threads
  // that made them give their freed pages back to the system, which an idle thread never does.
  void pictureWorkHappened();
  // One kind of image: its memory cache (and published map), its disk files, its signal.
  struct Kind {
    HistoryImageMap* cache;
    HistoryDiskCache::Kind disk;
    void (HistoryService::*changed)();
  };
  // Taken when a load is asked for: when the load lands, whether its results are still wanted
  // (not for a listing that stopped, a generation deleted since, or one no longer listed).
  struct LoadTicket {
    QString id;
    quint64 epoch = 0;
    quint64 deletions = 0;
    bool listed = false;
  };
  LoadTicket ticketFor(const QString& generationId) const;
  bool stillWanted(const LoadTicket& ticket) const;

  Kind thumbnails();
  Kind fullImages();
  Kind inputImages();
  std::optional<QList<QImage>> cached(const Kind& kind, const QString& generationId);
  // The kind's disk copy into memory, read on a worker; done(found) on the main thread, found
  // also when memory has the entry by then. Reads of one entry run once, their callers joined.
  // load: Load::shown for a card in view, read ahead of other work.
  void readFromDisk(const Kind& kind, const QString& generationId,
                    std::function<void(bool found)> done,
                    platform::WorkPools::Load load = platform::WorkPools::Load::processor);
  void store(const Kind& kind, const QString& generationId, const HistoryImageMap::Entry& entry);
  // Into memory, and so into the published map (not the disk).
  void publish(const Kind& kind, const QString& generationId, const HistoryImageMap::Entry& entry);
  void setIsLoading(bool value);
  void setHasMore(bool value);
  void setGenerations(QList<GenerationItem> value);
  void appendGenerations(const QList<GenerationItem>& added);
  void parseGenerationsSnapshot(const std::optional<backend::QuerySnapshot>& snapshot,
                                const std::optional<backend::Error>& error);
  void clearMemory();
  void repinThumbnails();
  // The side the viewers ask for now; pictures published smaller are decoded again.
  void updateShownSide();
  // Whether a grid shows the generation's card right now.
  bool isInView(const QString& generationId) const;

  AppContext& m_ctx;
  QList<GenerationItem> m_generations;
  bool m_isLoading = false;
  // The listing whose next page is being read, and the calls that joined that read.
  std::optional<quint64> m_pageReadEpoch;
  QList<std::function<void()>> m_pageWaiters;
  bool m_hasMoreGenerations = true;
  int m_pagesLoaded = 0;
  HistoryImageMap m_thumbnailCache;
  HistoryImageMap m_imageCache;  // with the images' bytes and URLs
  // The generations whose full images only the thumbnail path put in memory, oldest first: no
  // view has asked for them yet.
  QStringList m_unaskedFullImages;
  void keepUnaskedFullImagesWithinBudget();
  // The thumbnail path's full images: into memory, counted as unasked unless a view asked for
  // them.
  void storeLoadedFullImages(const QString& generationId, const HistoryImageMap::Entry& entry);
  void repinFullImages();
  // The full images the details show, loaded again after memory was cleared.
  void reloadShownImages();
  HistoryImageMap m_inputImageCache;
  // What each grid (or its cards) told: the cards it shows, the side it draws them at. A viewer's
  // word goes with it.
  struct Viewer {
    QSet<QString> inView;
    QStringList ahead;
    int side = 0;
    QSet<QString> imagesShown;
  };
  QHash<const QObject*, Viewer> m_viewers;
  Viewer& viewer(const QObject* object);
  int m_shownSide = kDefaultShownSide;
  backend::DocumentDatabase* m_db;
  std::optional<backend::ListenerRegistration> m_listener;
  std::optional<backend::DocumentSnapshot> m_lastDocument;
  std::optional<QString> m_currentUID;
  // Bumped whenever listening stops: answers of an earlier listing are dropped.
  quint64 m_epoch = 0;
  QSet<QString> m_listedIds;
  // Deletions so far, and the count at each deleted id's deletion (for the listing's epoch).
  quint64 m_deletions = 0;
  QHash<QString, quint64> m_deletedAt;

  // The disk reads running now, by kind and generation, with the callers that joined them.
  QHash<QString, QList<std::function<void(bool)>>> m_diskReads;

  HistoryDiskCache* m_disk;
  HistoryImageLoader* m_loader;
  QTimer* m_releaseFreed;
};
