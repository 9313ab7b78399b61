#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/WorkPools.h"
#include "services/GenerationItem.h"
#include "services/HistoryService.h"

class ImageFetcher;

// The history's picture loads: which generations load when and how many at once, the fetching
// and decoding of their outputs and inputs, and the publishing of what came through the
// service's caches. Part of HistoryService, whose operations call in here; main thread only.
class HistoryImageLoader : public QObject {
  Q_OBJECT

 public:
  explicit HistoryImageLoader(HistoryService& service);
  ~HistoryImageLoader() override;

  void prefetchThumbnails(int lower, int upper, int priority);
  void loadImagesOnDemand(const GenerationItem& generation, std::function<void()> done);
  void loadThumbnails(const QList<GenerationItem>& generations, int maxConcurrent,
                      std::function<void()> done);

  // The thumbnails of the cards the grids show, loaded again (after Clear Image Cache).
  void reloadThumbnailsInView();
  // The grids changed what they show: loads waiting for cards now in view start at once.
  void pumpLoads();
  // The published thumbnails smaller than the shown side, decoded again from their bytes.
  void redecodeThumbnails();
  // The listing stopped: its waiting loads end without running, its failures are forgotten.
  void listingStopped();
  int runningLoads() const { return m_runningLoads; }
  bool isLoadingOnDemand(const QString& id) const { return m_onDemandLoads.contains(id); }

 private:
  struct LoadTask;
  struct OutputResult;
  struct DownloadRun;
  using LoadTicket = HistoryService::LoadTicket;

  // After a thumbnail load that brought no picture: the same load again after a back-off, if a
  // grid shows the card by then (else when it next comes into view).
  void retryThumbnailsLater(const GenerationItem& generation);
  void enqueueLoad(const GenerationItem& generation, const LoadTicket& ticket, int priority,
                   std::function<void()> done);
  void insertWaiting(LoadTask* task);
  // The waiting load to start next: a card in view first, then the look-ahead nearest first,
  // then the rest by priority, each as the grids stand now.
  qsizetype nextWaitingLoad() const;
  void loadThumbnailAndFullImages(const GenerationItem& generation, const LoadTicket& ticket,
                                  std::function<void()> done);
  void fetchOutputs(const GenerationItem& generation, const LoadTicket& ticket,
                    std::function<void()> done, platform::WorkPools::Load load);
  // What is left of a card shown: its full images and disk thumbnails, from its files.
  struct Unfinished;
  // Cards shown whose rest waits for a slot, at most this many (the newest).
  static constexpr int kMaxUnfinished = 16;

  // A card in view: its pictures published as soon as they are decoded at its size, then the
  // full images and the disk's thumbnails made and stored as look-ahead work.
  void showThenFinish(const GenerationItem& generation, const LoadTicket& ticket,
                      QList<std::optional<OutputResult>> results, std::function<void()> done);
  // The loaded outputs into memory and onto the disk, then the inputs; shownAlready: their
  // pictures were published first, by showThenFinish.
  void storeOutputs(const GenerationItem& generation, const LoadTicket& ticket,
                    const QList<std::optional<OutputResult>>& results, bool shownAlready,
                    std::function<void()> done);
  // An output's full image, thumbnail and its file, and (for a side over 0) the picture at the
  // side the cards show; on a worker.
  static OutputResult madeFrom(const QByteArray& bytes, int side);
  void finish(Unfinished unfinished);
  void loadOutputImage(int position, const QString& url,
                       std::function<void(std::optional<OutputResult>)> done,
                       platform::WorkPools::Load load);
  // load: Load::shown for what a view shows, decoded ahead of the grids' look-ahead.
  void downloadImages(const GenerationItem& generation, bool inputs, const LoadTicket& ticket,
                      std::function<void()> done,
                      platform::WorkPools::Load load = platform::WorkPools::Load::processor);
  void downloadNext(std::shared_ptr<DownloadRun> run);

  HistoryService& m_service;
  QList<LoadTask*> m_waitingLoads;
  int m_runningLoads = 0;
  // Cards shown whose full images and disk thumbnails are being made, and those waiting to be.
  int m_finishingLoads = 0;
  QList<Unfinished> m_unfinished;
  quint64 m_loadSequence = 0;
  QSet<QString> m_activeDownloads;
  // The thumbnail loads running now, by generation, with the callers that joined them.
  QHash<QString, QList<std::function<void()>>> m_loadsInFlight;
  QMutex m_downloadLock;
  // The generations whose last thumbnail load brought no picture, with their failures so far.
  QHash<QString, int> m_thumbnailFailures;
  // The loadImagesOnDemand calls running now, by generation.
  QHash<QString, int> m_onDemandLoads;
  ImageFetcher* m_fetcher;
};
