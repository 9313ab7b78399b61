#include "services/HistoryImageLoader.h"

#include <QTimer>
#include <algorithm>
#include <limits>
#include <utility>

#include "platform/BackgroundWork.h"
#include "platform/Browser.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "services/HistoryDiskCache.h"
#include "services/ThumbnailMaker.h"

using pictavo::logLine;

namespace {
// Loads for cards on screen go ahead of the grids' look-ahead.
constexpr int kRetryPriority = 8;

bool isValidUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  return !text.isEmpty() && url.isValid() && !url.scheme().isEmpty();
}
}  // namespace

struct HistoryImageLoader::LoadTask {
  int priority = 0;
  quint64 sequence = 0;
  GenerationItem generation;
  LoadTicket ticket;
  std::function<void()> done;
};

struct HistoryImageLoader::OutputResult {
  QImage full;
  QImage thumbnail;
  QByteArray bytes;
  QImage shownThumbnail;      // decoded from thumbnailBytes at the shown side
  QByteArray thumbnailBytes;  // the thumbnail as JPEG, as the disk keeps it
};

struct HistoryImageLoader::Unfinished {
  GenerationItem generation;
  LoadTicket ticket;
  QList<std::optional<OutputResult>> results;  // the downloaded files, no pictures
  QList<qint64> shownKeys;                     // the pictures published for them
};

struct HistoryImageLoader::DownloadRun {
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
  platform::WorkPools::Load load = platform::WorkPools::Load::processor;
};

HistoryImageLoader::HistoryImageLoader(HistoryService& service)
    : QObject(&service), m_service(service), m_fetcher(new ImageFetcher(this)) {}

HistoryImageLoader::~HistoryImageLoader() { qDeleteAll(m_waitingLoads); }

void HistoryImageLoader::listingStopped() {
  m_thumbnailFailures.clear();
  m_unfinished.clear();
  // Waiting loads belong to the listing that stopped; their batches end without them.
  const QList<LoadTask*> waiting = std::exchange(m_waitingLoads, {});
  for (LoadTask* task : waiting) {
    if (task->done) task->done();
    delete task;
  }
}

void HistoryImageLoader::reloadThumbnailsInView() {
  for (const GenerationItem& g : std::as_const(m_service.m_generations))
    if (g.id && m_service.isInView(*g.id))
      enqueueLoad(g, m_service.ticketFor(*g.id), kRetryPriority, {});
}

void HistoryImageLoader::retryThumbnailsLater(const GenerationItem& g) {
  const int failures = ++m_thumbnailFailures[*g.id];
  const int delay = std::min(HistoryService::kRetryMaxMs,
                             HistoryService::kRetryFirstMs << std::min(failures - 1, 5));
  QTimer::singleShot(delay, this, [this, g, epoch = m_service.m_epoch] {
    if (epoch != m_service.m_epoch || m_service.m_thumbnailCache.contains(*g.id) ||
        !m_service.isInView(*g.id))
      return;
    enqueueLoad(g, m_service.ticketFor(*g.id), kRetryPriority, {});
  });
}

void HistoryImageLoader::redecodeThumbnails() {
  struct Job {
    QString id;
    QList<qint64> keys;  // the pictures decoded again, as published when asked
    QList<QByteArray> bytes;
  };
  QList<Job> jobs;
  const ImageListMap& published = m_service.m_thumbnailCache.images();
  const ByteListMap& stored = m_service.m_thumbnailCache.bytes();
  for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
    const QList<QImage> images = published.value(it.key());
    const bool small = std::any_of(images.cbegin(), images.cend(), [this](const QImage& image) {
      return std::max(image.width(), image.height()) < m_service.m_shownSide;
    });
    if (!small) continue;
    Job job{it.key(), {}, it.value()};
    for (const QImage& image : images) job.keys << image.cacheKey();
    jobs << job;
  }
  if (jobs.isEmpty()) return;
  pictavo::runInBackground(
      platform::ImageDecoder::workPool(), this,
      [jobs, side = m_service.m_shownSide] {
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
          const QList<QImage> now = m_service.m_thumbnailCache.images().value(job.id);
          QList<qint64> keys;
          for (const QImage& image : now) keys << image.cacheKey();
          if (keys != job.keys) continue;
          m_service.publish(m_service.thumbnails(), job.id, {images, job.bytes, {}});
        }
      });
}

void HistoryImageLoader::enqueueLoad(const GenerationItem& generation, const LoadTicket& ticket,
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

void HistoryImageLoader::insertWaiting(LoadTask* task) {
  // Highest priority first; first come first within a priority.
  auto at = std::find_if(
      m_waitingLoads.begin(), m_waitingLoads.end(),
      [priority = task->priority](const LoadTask* t) { return t->priority < priority; });
  m_waitingLoads.insert(at, task);
}

qsizetype HistoryImageLoader::nextWaitingLoad() const {
  // Ranked as the grids stand now, not as they stood when each load was asked for: a card that
  // scrolled away waits behind the ones that came into view since.
  QHash<QString, qsizetype> ahead;
  for (const HistoryService::Viewer& viewer : m_service.m_viewers)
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
    if (m_service.isInView(*id)) return at;
    if (auto it = ahead.constFind(*id); it != ahead.cend() && it.value() < bestRank) {
      bestRank = it.value();
      best = at;
    }
  }
  return best;
}

void HistoryImageLoader::pumpLoads() {
  // The rest of the cards shown goes before the look-ahead, the newest (nearest the view) first.
  while (!m_unfinished.isEmpty() &&
         m_runningLoads + m_finishingLoads < HistoryService::kMaxConcurrentLoads)
    finish(m_unfinished.takeLast());
  while (!m_waitingLoads.isEmpty()) {
    const qsizetype next = nextWaitingLoad();
    const std::optional<QString>& nextId = m_waitingLoads.at(next)->generation.id;
    // The rest of the work of cards already shown holds the look-ahead's slots, not theirs.
    if (m_runningLoads + m_finishingLoads >= HistoryService::kMaxConcurrentLoads &&
        (m_runningLoads >= HistoryService::kMaxConcurrentLoads + HistoryService::kMaxInViewLoads ||
         !nextId || !m_service.isInView(*nextId)))
      break;
    LoadTask* task = m_waitingLoads.takeAt(next);
    const GenerationItem generation = task->generation;
    const LoadTicket ticket = task->ticket;
    auto done = std::move(task->done);
    delete task;
    // Loaded by another round while this one waited for a slot: asked for again by a burst of
    // listings, it is not fetched twice.
    if (generation.id && m_service.m_thumbnailCache.contains(*generation.id)) {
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

void HistoryImageLoader::prefetchThumbnails(int lower, int upper, int priority) {
  if (lower == upper) return;
  const int from = std::max(lower, 0);
  const int to = std::min(upper, int(m_service.m_generations.size()));
  for (int index = from; index < to; ++index) {
    // Read through const: the grid shares this list, and a mutable access would copy it whole.
    const GenerationItem& g = m_service.m_generations.at(index);
    if (!g.id) continue;
    if (m_service.m_thumbnailCache.contains(*g.id)) continue;
    {
      QMutexLocker lock(&m_downloadLock);
      if (m_activeDownloads.contains(*g.id)) continue;
      m_activeDownloads.insert(*g.id);
    }
    enqueueLoad(g, m_service.ticketFor(*g.id), priority, [this, id = *g.id] {
      QMutexLocker lock(&m_downloadLock);
      m_activeDownloads.remove(id);
    });
  }
}

void HistoryImageLoader::loadThumbnails(const QList<GenerationItem>& generations, int maxConcurrent,
                                        std::function<void()> done) {
  QList<std::pair<GenerationItem, LoadTicket>> kept;
  for (const auto& g : generations)
    if (g.id && !m_service.m_thumbnailCache.contains(*g.id))
      kept.append({g, m_service.ticketFor(*g.id)});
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
  const quint64 epoch = m_service.m_epoch;
  batch->next = [this, weak, maxConcurrent, epoch] {
    auto b = weak.lock();
    if (!b) return;
    while (b->active < std::max(1, maxConcurrent) && !b->waiting.isEmpty()) {
      ++b->active;
      const auto [generation, ticket] = b->waiting.takeFirst();
      // Loaded meanwhile by an earlier batch: a burst of snapshots loads each generation once.
      if (m_service.m_thumbnailCache.contains(*generation.id)) {
        --b->active;
        continue;
      }
      enqueueLoad(generation, ticket, 0, [this, b, epoch] {
        --b->active;
        if (epoch != m_service.m_epoch) b->waiting.clear();  // the listing stopped: start no more
        if (b->waiting.isEmpty()) {
          if (b->active > 0 || b->finished) return;
          b->finished = true;
          logLine(QStringLiteral("✅ Finished loading all thumbnails"));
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

void HistoryImageLoader::loadThumbnailAndFullImages(const GenerationItem& g,
                                                    const LoadTicket& ticket,
                                                    std::function<void()> done) {
  if (!g.id || g.outputImageUrls.isEmpty() || !m_service.stillWanted(ticket)) {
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
  const auto load = m_service.isInView(*g.id) ? platform::WorkPools::Load::shown
                                              : platform::WorkPools::Load::processor;
  m_service.readFromDisk(
      m_service.thumbnails(), *g.id,
      [this, g, ticket, done, load](bool found) {
        if (found || !m_service.stillWanted(ticket)) return done();
        fetchOutputs(g, ticket, done, load);
      },
      load);
}

void HistoryImageLoader::fetchOutputs(const GenerationItem& g, const LoadTicket& ticket,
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
        [this, g, p, collect, ticket, done, load](std::optional<OutputResult> result) {
          collect->results[p] = std::move(result);
          if (--collect->pending > 0) return;
          if (!m_service.stillWanted(ticket)) {
            if (done) done();
            return;
          }
          if (load != platform::WorkPools::Load::shown)
            return storeOutputs(g, ticket, collect->results, false, done);
          showThenFinish(g, ticket, std::move(collect->results), done);
        },
        load);
  }
}

void HistoryImageLoader::showThenFinish(const GenerationItem& g, const LoadTicket& ticket,
                                        QList<std::optional<OutputResult>> results,
                                        std::function<void()> done) {
  QList<QImage> shown;
  for (const auto& r : std::as_const(results))
    if (r) shown << r->shownThumbnail;
  // None came: asked again later, as any load that brought none.
  if (shown.isEmpty()) return storeOutputs(g, ticket, results, false, done);
  const QString id = *g.id;
  m_thumbnailFailures.remove(id);
  m_service.publish(m_service.thumbnails(), id, {shown, {}, {}});
  // Shown: the card's load is through. What is left waits for one of the look-ahead's slots,
  // holding only the downloaded files: the pictures shown stay with memory's cache alone.
  if (done) done();
  Unfinished unfinished{g, ticket, std::move(results), {}};
  for (auto& r : unfinished.results) {
    if (!r) continue;
    unfinished.shownKeys << r->shownThumbnail.cacheKey();
    r->shownThumbnail = QImage();
  }
  m_unfinished.append(std::move(unfinished));
  // A long scroll on a busy machine outruns them: the oldest go unfinished (their cards keep
  // their pictures; seen again once memory let them go, they load again).
  while (m_unfinished.size() > kMaxUnfinished) m_unfinished.removeFirst();
}

void HistoryImageLoader::finish(Unfinished unfinished) {
  ++m_finishingLoads;
  pictavo::runInBackground(
      platform::ImageDecoder::workPool(), this,
      [results = unfinished.results]() mutable {
        for (auto& r : results)
          if (r) *r = madeFrom(r->bytes, 0);
        return results;
      },
      [this, g = unfinished.generation, ticket = unfinished.ticket,
       keys = unfinished.shownKeys](QList<std::optional<OutputResult>> finished) {
        --m_finishingLoads;
        QTimer::singleShot(0, this, [this] { pumpLoads(); });
        if (!m_service.stillWanted(ticket)) return;
        // The pictures shown, while memory still has them as they were published.
        const QList<QImage> published = m_service.m_thumbnailCache.images().value(*g.id);
        QList<qint64> now;
        for (const QImage& image : published) now << image.cacheKey();
        qsizetype at = 0;
        for (auto& r : finished)
          if (r) r->shownThumbnail = now == keys ? published.value(at++) : QImage();
        storeOutputs(g, ticket, finished, true, {});
      });
}

void HistoryImageLoader::storeOutputs(const GenerationItem& g, const LoadTicket& ticket,
                                      const QList<std::optional<OutputResult>>& results,
                                      bool shownAlready, std::function<void()> done) {
  if (!done) done = [] {};
  QList<QImage> full, thumbs, shown;
  QList<QByteArray> bytes, thumbBytes;
  QStringList urls;
  for (int position = 0; position < results.size(); ++position) {
    const auto& r = results[position];
    if (!r || r->full.isNull()) continue;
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
  const QList<QImage> published = m_service.m_thumbnailCache.images().value(id);
  if (shown.isEmpty()) {
    if (!shownAlready) retryThumbnailsLater(g);
  } else {
    m_thumbnailFailures.remove(id);
    // Shown already, these very pictures: only their bytes join them, so no card scales again.
    // Replaced or dropped meanwhile: what memory has now stays.
    const bool same = published.size() == shown.size() &&
                      std::equal(published.cbegin(), published.cend(), shown.cbegin(),
                                 [](const QImage& a, const QImage& b) {
                                   return a.cacheKey() == b.cacheKey();
                                 });
    if (!shownAlready || same)
      m_service.publish(m_service.thumbnails(), id, {shown, thumbBytes, {}});
    // The thumbnails' files were encoded already, for memory.
    m_service.m_disk->write(thumbs, id, HistoryDiskCache::Kind::Thumbnail, {}, {}, thumbBytes);
    m_service.storeLoadedFullImages(id, {full, bytes, urls});
  }
  if (g.inputImageUrls && !g.inputImageUrls->isEmpty() &&
      !m_service.m_inputImageCache.contains(id)) {
    m_service.readFromDisk(m_service.inputImages(), id, [this, g, ticket, done](bool found) {
      if (found || !m_service.stillWanted(ticket)) return done();
      downloadImages(g, true, ticket, done);
    });
    return;
  }
  logLine(QStringLiteral("✅ Cached %1 thumbnails + %2 full-res for: ")
              .arg(thumbs.size())
              .arg(full.size()) +
          id);
  done();
}

HistoryImageLoader::OutputResult HistoryImageLoader::madeFrom(const QByteArray& bytes, int side) {
  OutputResult result;
  result.bytes = bytes;
  std::tie(result.full, result.thumbnail) = ThumbnailMaker::fromBytes(bytes);
  if (result.thumbnail.isNull()) return result;
  result.thumbnailBytes = HistoryDiskCache::encode(result.thumbnail);
  if (side <= 0) return result;
  // What a read of the disk's copy would give back: the same JPEG, decoded to fit the side the
  // cards show it at.
  result.shownThumbnail = platform::ImageDecoder::loadFitted(result.thumbnailBytes, side).image;
  if (result.shownThumbnail.isNull()) {
    result.shownThumbnail = result.thumbnail;
    result.thumbnailBytes.clear();
  }
  return result;
}

void HistoryImageLoader::loadOutputImage(int position, const QString& url,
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
    if (load == platform::WorkPools::Load::shown) {
      // A card in view waits only for the picture it draws, decoded straight to its size (a
      // JPEG at a reduced size); the full image and the thumbnail for the disk come after.
      pictavo::runInBackground(
          platform::WorkPools::shownPool(), this,
          [bytes = r.data, side = m_service.m_shownSide] {
            OutputResult result;
            result.bytes = bytes;
            result.shownThumbnail = platform::ImageDecoder::loadFitted(bytes, side).image;
            return result;
          },
          [position, done](OutputResult result) {
            if (result.shownThumbnail.isNull()) {
              logLine(QStringLiteral("⚠️ Failed to decode image %1").arg(position));
              return done(std::nullopt);
            }
            done(std::move(result));
          },
          load);
      return;
    }
    pictavo::runInBackground(
        platform::ImageDecoder::workPool(), this,
        [bytes = r.data, side = m_service.m_shownSide] { return madeFrom(bytes, side); },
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

void HistoryImageLoader::loadImagesOnDemand(const GenerationItem& g, std::function<void()> done) {
  if (!g.id) {
    logLine(QStringLiteral("⚠️ Cannot load images - no generation ID"));
    if (done) done();
    return;
  }
  const QString id = *g.id;
  // A detail waiting for these images tells a load still running from one that ended without
  // them.
  ++m_onDemandLoads[id];
  Q_EMIT m_service.imagesOnDemandChanged(id);
  auto finish = [this, id, done] {
    if (auto it = m_onDemandLoads.find(id); it != m_onDemandLoads.end() && --it.value() <= 0)
      m_onDemandLoads.erase(it);
    if (done) done();
    Q_EMIT m_service.imagesOnDemandChanged(id);
  };
  m_service.m_unaskedFullImages.removeOne(id);
  // A view waits to show these: read and decoded ahead of the grids' look-ahead, which
  // otherwise held a detail's spinner for seconds on a busy machine.
  constexpr auto shown = platform::WorkPools::Load::shown;
  const bool inputsWanted = g.inputImageUrls && !g.inputImageUrls->isEmpty();
  const LoadTicket ticket = m_service.ticketFor(id);
  // Thumbnails whose load brought nothing come with the images the detail now loads.
  if (m_thumbnailFailures.contains(id) && !m_service.m_thumbnailCache.contains(id))
    enqueueLoad(g, ticket, kRetryPriority, {});
  // Once memory has what the disk holds: what is still missing is downloaded.
  auto fromMemory = [this, g, id, inputsWanted, ticket, finish] {
    if (!m_service.stillWanted(ticket)) return finish();
    const auto full = m_service.m_imageCache.take(id);
    const bool inputsDue = inputsWanted && !m_service.m_inputImageCache.take(id);
    // A load that brought none of its images (a busy server, say) is tried again when asked.
    const bool fullDue = !full || (full->isEmpty() && !g.outputImageUrls.isEmpty());
    if (!fullDue && !inputsDue) {
      logLine(QStringLiteral("✅ All images already cached for: ") + id);
      return finish();
    }
    logLine(QStringLiteral("📥 Loading images on demand for modal: ") + id);
    auto thenInputs = [this, g, inputsDue, ticket, finish] {
      if (!inputsDue || !m_service.stillWanted(ticket)) return finish();
      logLine(QStringLiteral("📥 Loading %1 input images...").arg(g.inputImageUrls->size()));
      downloadImages(g, true, ticket, finish, shown);
    };
    if (fullDue)
      downloadImages(g, false, ticket, thenInputs, shown);
    else
      thenInputs();
  };
  // The disk copies are read on workers, the full images' first.
  auto inputsFromDisk = [this, id, inputsWanted, fromMemory] {
    if (!inputsWanted || m_service.m_inputImageCache.contains(id)) return fromMemory();
    m_service.readFromDisk(
        m_service.inputImages(), id, [fromMemory](bool) { fromMemory(); }, shown);
  };
  if (m_service.m_imageCache.contains(id))
    inputsFromDisk();
  else
    m_service.readFromDisk(
        m_service.fullImages(), id, [inputsFromDisk](bool) { inputsFromDisk(); }, shown);
}

void HistoryImageLoader::downloadImages(const GenerationItem& g, bool inputs,
                                        const LoadTicket& ticket, std::function<void()> done,
                                        platform::WorkPools::Load load) {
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
  run->load = load;
  downloadNext(run);
}

void HistoryImageLoader::downloadNext(std::shared_ptr<DownloadRun> run) {
  const QString input = run->inputs ? QStringLiteral("input ") : QString();
  const qsizetype total = run->urls.size();
  // A generation that went meanwhile gets nothing more fetched and nothing stored.
  if (!m_service.stillWanted(run->ticket)) {
    if (run->done) run->done();
    return;
  }
  if (run->index >= total) {
    if (run->inputs) {
      m_service.cacheInputImages(run->images, run->id);
    } else {
      // Asked for: a thumbnail load that landed meanwhile leaves it on no unasked list.
      m_service.m_unaskedFullImages.removeOne(run->id);
      m_service.store(m_service.fullImages(), run->id, {run->images, run->bytes, run->loadedUrls});
    }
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
        platform::WorkPools::poolFor(platform::ImageDecoder::workPool(), run->load), this,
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
        },
        run->load);
  });
}
