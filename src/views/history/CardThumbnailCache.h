#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QThreadPool>
#include <functional>

class HistoryService;

// Card-sized pixmaps of the service's published thumbnails. The thumbnails are about 1000 pixels
// across and a card a quarter of that, so scaling one on paint stalls a scroll; here each is
// scaled on a worker as soon as it is published, and paint only ever draws what is ready. A
// result is kept only while its thumbnail is still published and the card still has that size;
// the kept pixmaps are bounded by bytes. Main thread only (the workers see copies of images).
class CardThumbnailCache : public QObject {
  Q_OBJECT
 public:
  // Scales an image to exactly that many pixels; runs on a worker. Tests replace it.
  using Scaler = std::function<QImage(const QImage& image, const QSize& pixels)>;
  // At most this many scales at once: a burst of published thumbnails queues here, on the main
  // thread, where a newer card size or an evicted thumbnail can still cancel it.
  static constexpr int kMaxInFlight = 2;

  CardThumbnailCache(HistoryService& history, qint64 budgetBytes, QObject* parent = nullptr);
  ~CardThumbnailCache() override;

  // The side of the square a card shows its thumbnail in, the screen's pixel ratio and the
  // square's corner radius (cut from a picture that reaches the corners, so paint needs no clip).
  // A new size scales every published thumbnail again; until then the old pixmaps stand in.
  void setCardSize(qreal cardSize, qreal dpr, qreal cornerRadius = 0);
  qreal cardSize() const { return m_cardSize; }
  qreal devicePixelRatio() const { return m_dpr; }
  // The image fitted into a card's square, in whole device pixels.
  static QSize fittedPixels(const QSize& image, qreal cardSize, qreal dpr);

  // What a card draws for one of the published thumbnails: its pixmap at the card's size, one
  // of an earlier size while the new one is made (for the caller to draw fitted), or a null
  // pixmap while none is ready. Never scales: a miss is queued ahead of the rest.
  QPixmap pixmap(const QImage& image);
  // Whether pixmap(image) has the card's current size.
  bool isReady(const QImage& image) const;

  int count() const { return m_ready.count(); }
  qint64 totalBytes() const { return qint64(m_ready.totalCost()) * 1024; }
  qint64 budgetBytes() const { return qint64(m_ready.maxCost()) * 1024; }
  // Scales waiting or running.
  int pendingCount() const { return int(m_queue.size()) + int(m_running.size()); }

  void setScaler(Scaler scaler);

 Q_SIGNALS:
  // Pixmaps became ready: the cards in view repaint.
  void pixmapsReady();

 private:
  struct Ready {
    QPixmap pixmap;
    QSize pixels;
  };
  // A thumbnail waiting to be scaled, by its key.
  struct Job {
    QImage image;
    QSize pixels;
  };

  void publishedChanged();
  void enqueue(const QImage& image, bool first);
  void pump();
  void finished(qint64 key, const QSize& pixels, const QImage& scaled);
  QSize wantedPixels(const QImage& image) const;

  HistoryService& m_history;
  qreal m_cardSize = 0;
  qreal m_dpr = 1;
  qreal m_cornerRadius = 0;
  Scaler m_scale;
  QCache<qint64, Ready> m_ready;  // cost in KiB
  // The keys of the published thumbnails, with their sizes, as of the last change.
  QHash<qint64, QSize> m_published;
  QList<qint64> m_queue;
  QHash<qint64, Job> m_waiting;
  QSet<qint64> m_running;
  QThreadPool m_pool;
};
