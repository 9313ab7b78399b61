#include "views/history/CardThumbnailCache.h"

#include <QPainterPath>
#include <algorithm>
#include <limits>

#include "platform/BackgroundWork.h"
#include "platform/ImageWork.h"
#include "services/HistoryService.h"

namespace {

// Scaled straight into the format a raster pixmap keeps, so turning it into one on the main
// thread copies nothing.
QImage scaleForCard(const QImage& image, const QSize& pixels) {
  const QImage scaled = platform::ImageWork::scaled(image, pixels);
  return platform::ImageWork::converted(scaled, scaled.hasAlphaChannel()
                                                    ? QImage::Format_ARGB32_Premultiplied
                                                    : QImage::Format_RGB32);
}

// Where the card puts a picture of that many pixels: centred, on whole pixels, rounded as the
// card rounds them.
QPointF placed(const QSize& picture, qreal cardPixels) {
  return QPointF(std::round((cardPixels - picture.width()) / 2),
                 std::round((cardPixels - picture.height()) / 2));
}

// Whether a picture of that many pixels reaches into the card's rounded corners.
bool reachesCorners(const QSize& picture, qreal cardPixels, qreal radiusPixels) {
  const QPointF at = placed(picture, cardPixels);
  return radiusPixels > 0 && at.x() < radiusPixels && at.y() < radiusPixels;
}

// Cuts the card's rounded corners from a picture centred in a card of that many pixels a side.
QImage roundCorners(QImage scaled, qreal cardPixels, qreal radiusPixels) {
  if (!reachesCorners(scaled.size(), cardPixels, radiusPixels)) return scaled;
  const QPointF at = placed(scaled.size(), cardPixels);
  QPainterPath card;
  card.addRoundedRect(QRectF(-at.x(), -at.y(), cardPixels, cardPixels), radiusPixels, radiusPixels);
  return platform::ImageWork::clipped(scaled, card);
}

// The same pixels as `image`, at a pixel ratio of their own: giving a ratio to a shared image or
// to its pixmap copies every pixel. The pixels stay alive, held by the view, as long as it lives;
// nothing ever paints into a card's pixmap, so the view never writes to them.
QImage samePixels(const QImage& image, qreal dpr) {
  if (qFuzzyCompare(image.devicePixelRatio(), dpr)) return image;
  auto* held = new QImage(image);
  QImage view(
      const_cast<uchar*>(held->constBits()), held->width(), held->height(), held->bytesPerLine(),
      held->format(), [](void* image) { delete static_cast<QImage*>(image); }, held);
  view.setDevicePixelRatio(dpr);
  return view;
}

int costKiB(const QSize& pixels) {
  return int(std::max<qint64>(1, qint64(pixels.width()) * pixels.height() * 4 / 1024));
}

}  // namespace

CardThumbnailCache::CardThumbnailCache(HistoryService& history, qint64 budgetBytes, QObject* parent)
    : QObject(parent), m_history(history), m_scale(scaleForCard) {
  m_baseBudgetKiB = int(std::max<qint64>(1, budgetBytes / 1024));
  m_ready.setMaxCost(m_baseBudgetKiB);
  m_settle.setSingleShot(true);
  m_settle.setInterval(kSettleMs);
  connect(&m_settle, &QTimer::timeout, this,
          [this] { applyCardSize(m_pendingSize, m_pendingDpr); });
  connect(&history, &HistoryService::loadedThumbnailsChanged, this,
          &CardThumbnailCache::publishedChanged);
  publishedChanged();
}

// Scales still running are not waited for (the window would wait for their turns): they end on
// their own, and their results are posted to nobody.
CardThumbnailCache::~CardThumbnailCache() = default;

void CardThumbnailCache::setScaler(Scaler scaler) {
  if (scaler) m_scale = std::move(scaler);
}

QSize CardThumbnailCache::fittedPixels(const QSize& image, qreal cardSize, qreal dpr) {
  if (image.isEmpty() || cardSize <= 0) return QSize(1, 1);
  QSizeF fitted(image);
  fitted.scale(cardSize, cardSize, Qt::KeepAspectRatio);
  return (fitted * dpr).toSize().expandedTo(QSize(1, 1));
}

QSize CardThumbnailCache::wantedPixels(const QImage& image) const {
  return fittedPixels(image.size(), m_cardSize, m_dpr);
}

void CardThumbnailCache::setCardSize(qreal cardSize, qreal dpr, qreal cornerRadius) {
  if (cardSize <= 0 || dpr <= 0) return;
  // Only a new size makes the pixmaps wrong; a new radius shows from the next scale on.
  m_cornerRadius = cornerRadius;
  if (qFuzzyCompare(cardSize, m_cardSize) && qFuzzyCompare(dpr, m_dpr)) {
    m_settle.stop();  // back to the size it has: nothing to scale
    return;
  }
  // With no pixmap to stand in there is nothing to wait for.
  if (m_cardSize <= 0 || m_ready.isEmpty()) return applyCardSize(cardSize, dpr);
  // Asked again at every paint: only a size of its own restarts the wait.
  if (m_settle.isActive() && qFuzzyCompare(cardSize, m_pendingSize) &&
      qFuzzyCompare(dpr, m_pendingDpr))
    return;
  m_pendingSize = cardSize;
  m_pendingDpr = dpr;
  m_settle.start();
}

void CardThumbnailCache::setSettleDelay(int ms) {
  m_settle.setInterval(std::max(0, ms));
  if (m_settle.isActive()) m_settle.start();
}

void CardThumbnailCache::applyCardSize(qreal cardSize, qreal dpr) {
  m_settle.stop();
  m_cardSize = cardSize;
  m_dpr = dpr;
  // The service decodes what it publishes at the size the card shows it.
  m_history.setShownThumbnailSide(this, int(std::ceil(cardSize * dpr)));
  publishedChanged();
}

bool CardThumbnailCache::sharesPixelsOf(const QImage& image) const {
  // What a raster pixmap keeps of an opaque picture, so the pixmap takes the pixels as they are.
  return m_cardSize > 0 && image.format() == QImage::Format_RGB32 &&
         image.size() == wantedPixels(image) &&
         !reachesCorners(image.size(), m_cardSize * m_dpr, m_cornerRadius * m_dpr);
}

bool CardThumbnailCache::takeShared(const QImage& image) {
  if (!sharesPixelsOf(image)) return false;
  // Nothing to make: the picture is its card's already, and costs nothing of this cache's
  // budget, as its pixels are the service's.
  auto* entry = new Ready{QPixmap::fromImage(samePixels(image, m_dpr)), image.size(), true};
  m_ready.insert(image.cacheKey(), entry, 0);
  return true;
}

int CardThumbnailCache::sharedCount() const {
  int shared = 0;
  for (const qint64 key : m_ready.keys()) shared += m_ready.object(key)->shared ? 1 : 0;
  return shared;
}

bool CardThumbnailCache::hasWantedPixels(const QImage& image) const {
  const Ready* ready = m_ready.object(image.cacheKey());
  return ready && ready->pixels == wantedPixels(image);
}

bool CardThumbnailCache::isReady(const QImage& image) const {
  // While a new size settles, the pixmaps of the old one are stand-ins.
  return !m_settle.isActive() && hasWantedPixels(image);
}

QPixmap CardThumbnailCache::pixmap(const QImage& image) {
  if (image.isNull() || m_cardSize <= 0) return {};
  const qint64 key = image.cacheKey();
  // Painted, so published, even if the change has not reached us yet.
  if (!m_published.contains(key)) m_published.insert(key, image.size());
  const Ready* ready = m_ready.object(key);
  if (ready && ready->pixels == wantedPixels(image)) return ready->pixmap;
  if (takeShared(image)) return m_ready.object(key)->pixmap;
  // On screen now: ahead of what is merely published.
  enqueue(image, true);
  pump();
  return ready ? ready->pixmap : QPixmap();
}

void CardThumbnailCache::publishedChanged() {
  m_published.clear();
  QList<QImage> toScale;
  QList<QImage> toShare;
  for (const QList<QImage>& images : m_history.loadedThumbnails())
    for (const QImage& image : images) {
      if (image.isNull()) continue;
      m_published.insert(image.cacheKey(), image.size());
      if (hasWantedPixels(image)) continue;
      (sharesPixelsOf(image) ? toShare : toScale) << image;
    }
  // Pixmaps of thumbnails the service dropped are never drawn again: a card without its
  // thumbnail shows the placeholder, and a reload publishes a new image.
  for (const qint64 key : m_ready.keys())
    if (!m_published.contains(key)) m_ready.remove(key);
  // Room for all that is published at this size (at a pixel ratio of 2 four times what it takes
  // at 1), with an eighth over for the pixmaps of an earlier size that stand in meanwhile.
  qint64 wantedKiB = 0;
  for (auto it = m_published.cbegin(); it != m_published.cend(); ++it)
    wantedKiB += costKiB(fittedPixels(it.value(), m_cardSize, m_dpr));
  m_ready.setMaxCost(int(std::min<qint64>(std::numeric_limits<int>::max(),
                                          std::max<qint64>(m_baseBudgetKiB, wantedKiB * 9 / 8))));
  m_queue.removeIf([this](qint64 key) {
    if (m_published.contains(key)) return false;
    m_waiting.remove(key);
    return true;
  });
  for (const QImage& image : std::as_const(toShare)) takeShared(image);
  for (const QImage& image : std::as_const(toScale)) enqueue(image, false);
  pump();
  // Told after this turn: a change published while a grid paints must not compose its faces
  // from within that paint.
  if (!toShare.isEmpty())
    QMetaObject::invokeMethod(this, &CardThumbnailCache::pixmapsReady, Qt::QueuedConnection);
}

void CardThumbnailCache::enqueue(const QImage& image, bool first) {
  if (m_cardSize <= 0) return;
  const qint64 key = image.cacheKey();
  // A scale under way is checked when it lands, and done again if the size moved meanwhile.
  if (m_running.contains(key)) return;
  if (m_waiting.contains(key)) {
    if (!first) return;
    m_queue.removeOne(key);
  } else {
    m_waiting.insert(key, Job{image, {}});
  }
  if (first)
    m_queue.prepend(key);
  else
    m_queue.append(key);
}

void CardThumbnailCache::pump() {
  while (m_running.size() < kMaxInFlight && !m_queue.isEmpty()) {
    const qint64 key = m_queue.takeFirst();
    Job job = m_waiting.take(key);
    if (!m_published.contains(key) || hasWantedPixels(job.image)) continue;
    job.pixels = wantedPixels(job.image);
    m_running.insert(key);
    const qreal cardPixels = m_cardSize * m_dpr;
    const qreal radius = m_cornerRadius * m_dpr;
    pictavo::runInBackground(
        platform::WorkPools::shownPool(), this,
        [scale = m_scale, image = job.image, pixels = job.pixels, cardPixels, radius, dpr = m_dpr] {
          QImage card = roundCorners(scale(image, pixels), cardPixels, radius);
          // Given its ratio here: set on the pixmap, it would copy every pixel on the main thread.
          card.setDevicePixelRatio(dpr);
          return card;
        },
        [this, key, image = job.image, pixels = job.pixels](const QImage& scaled) {
          m_running.remove(key);
          finished(key, pixels, scaled);
          // Asked again while it ran, at another size: once more with the size of now.
          if (m_published.contains(key) && !hasWantedPixels(image)) enqueue(image, true);
          pump();
        },
        platform::WorkPools::Load::shown);
  }
}

void CardThumbnailCache::finished(qint64 key, const QSize& pixels, const QImage& scaled) {
  // Evicted meanwhile: nobody will draw it.
  if (!m_published.contains(key) || scaled.isNull()) return;
  const QSize wanted = fittedPixels(m_published.value(key), m_cardSize, m_dpr);
  const Ready* ready = m_ready.object(key);
  // A size overtaken by a newer one still beats an empty card, but never an exact pixmap, and
  // a copy never replaces the picture's own pixels.
  if (ready && (pixels != wanted || (ready->shared && ready->pixels == wanted))) return;
  auto* entry = new Ready{QPixmap::fromImage(scaled), pixels, false};
  entry->pixmap.setDevicePixelRatio(m_dpr);  // a no-op when the worker set it
  m_ready.insert(key, entry, costKiB(pixels));
  Q_EMIT pixmapsReady();
}
