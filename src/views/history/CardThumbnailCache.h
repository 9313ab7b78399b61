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
#include <QTimer>
#include <functional>

class HistoryService;

// Card-sized pixmaps of the service's published thumbnails. The thumbnails are about 1000 pixels
// across and a card a quarter of that, so scaling one on paint stalls a scroll; here each is
// scaled on a worker as soon as it is published, and paint only ever draws what is ready. A
// thumbnail the service decoded at the card's size already, with no corner to cut, is not
// copied: its pixmap is made of the same pixels, so each card's picture is held once. A result
// is kept only while its thumbnail is still published and the card still has that size; the
// kept pixmaps are bounded by bytes. Main thread only (the workers see copies of images).
class CardThumbnailCache : public QObject {
  Q_OBJECT
 public:
  // Scales an image to exactly that many pixels; runs on a worker. Tests replace it.
  using Scaler = std::function<QImage(const QImage& image, const QSize& pixels)>;
  // At most this many scales at once: a burst of published thumbnails queues here, on the main
  // thread, where a newer card size or an evicted thumbnail can still cancel it.
  static constexpr int kMaxInFlight = 2;
  // A new card size is taken once it has rested this long: a window dragged wider scales every
  // thumbnail once, not at each step; meanwhile the pixmaps of the old size stand in.
  static constexpr int kSettleMs = 200;

  CardThumbnailCache(HistoryService& history, qint64 budgetBytes, QObject* parent = nullptr);
  ~CardThumbnailCache() override;

  // The side of the square a card shows its thumbnail in, the screen's pixel ratio and the
  // square's corner radius (cut from a picture that reaches the corners, so paint needs no clip).
  // A new size scales every published thumbnail again once it has rested kSettleMs (the first
  // size at once); until then the old pixmaps stand in.
  void setCardSize(qreal cardSize, qreal dpr, qreal cornerRadius = 0);
  qreal cardSize() const { return m_cardSize; }
  qreal devicePixelRatio() const { return m_dpr; }
  // The image fitted into a card's square, in whole device pixels.
  static QSize fittedPixels(const QSize& image, qreal cardSize, qreal dpr);

  // What a card draws for one of the published thumbnails: its pixmap at the card's size, one
  // of an earlier size while the new one is made (for the caller to draw fitted), or a null
  // pixmap while none is ready. Never scales: a miss is queued ahead of the rest.
  QPixmap pixmap(const QImage& image);
  // Whether pixmap(image) has the card's current size (none while a new size settles).
  bool isReady(const QImage& image) const;
  bool isSettling() const { return m_settle.isActive(); }
  // How long a new size must rest (kSettleMs unless a test says otherwise); a wait under way
  // starts again with it.
  void setSettleDelay(int ms);

  int count() const { return m_ready.count(); }
  // Of those, the pixmaps made of their thumbnails' own pixels (which totalBytes leaves out).
  int sharedCount() const;
  // Whether the pixmap of this published thumbnail is (or will be) made of its own pixels: it is
  // at the card's size, in the format a raster pixmap keeps and reaches no rounded corner.
  bool sharesPixelsOf(const QImage& image) const;
  qint64 totalBytes() const { return qint64(m_ready.totalCost()) * 1024; }
  // At least the budget it was made with, and room for every published thumbnail at the card's
  // pixels: the service bounds what it publishes, and a card whose pixmap went would go blank.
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
    bool shared = false;  // the thumbnail's own pixels
  };
  // A thumbnail waiting to be scaled, by its key.
  struct Job {
    QImage image;
    QSize pixels;
  };

  void publishedChanged();
  void applyCardSize(qreal cardSize, qreal dpr);
  // The pixmap of a thumbnail made of its own pixels, when it can be; false when not.
  bool takeShared(const QImage& image);
  void enqueue(const QImage& image, bool first);
  void pump();
  void finished(qint64 key, const QSize& pixels, const QImage& scaled);
  QSize wantedPixels(const QImage& image) const;
  // Whether the pixmap kept has the size taken last (settling or not).
  bool hasWantedPixels(const QImage& image) const;

  HistoryService& m_history;
  qreal m_cardSize = 0;
  qreal m_dpr = 1;
  qreal m_cornerRadius = 0;
  // The size asked for last, taken when it has rested.
  qreal m_pendingSize = 0;
  qreal m_pendingDpr = 1;
  QTimer m_settle;
  int m_baseBudgetKiB = 1;
  Scaler m_scale;
  QCache<qint64, Ready> m_ready;  // cost in KiB
  // The keys of the published thumbnails, with their sizes, as of the last change.
  QHash<qint64, QSize> m_published;
  QList<qint64> m_queue;
  QHash<qint64, Job> m_waiting;
  QSet<qint64> m_running;
};
