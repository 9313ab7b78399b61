#include "platform/PaintCache.h"

#include <QCache>
#include <QCoreApplication>
#include <QHash>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QThread>
#include <QVector>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/BackgroundWork.h"
#include "platform/WorkPools.h"

namespace paintcache {

namespace {

// In KiB. With what QPixmapCache keeps beside it (the style's and the symbols' pixmaps), about
// the 10 MB that QPixmapCache alone holds by default.
constexpr int kBudgetKiB = 8192;

bool isWhole(qreal v) { return std::abs(v - std::round(v)) < 1e-6; }

// The budget of the pixmaps drawn on workers, in KiB.
constexpr int kMadeAheadBudgetKiB = 4096;

// The budget of the lines of outside text, in KiB: at a pixel ratio of 2 a card's line is about
// 100 KiB, so this holds the captions of a few screens of cards.
constexpr int kTextBudgetKiB = 6144;

// The pixmaps by key, least recently used out first once over the budget. Caches of our own:
// QPixmapCache keeps the text key of each pixmap it evicts until that key is asked for again,
// and keys here carry outside text (a history card's prompt), so a long scroll through a
// history left every prompt's key behind. The pixmaps drawn on workers are kept apart: one
// pushed out would leave its place blank for a frame while it is drawn again, so the few the
// first frames show are not pushed out by a grid's many. So are the lines of outside text: a
// scroll brings new ones at every card, and among them the shapes every card shares (a card's
// fill and frame, at a pixel ratio of 2 about 2 MB each) were pushed out and drawn again on the
// main thread screen after screen. Main thread only, as pixmaps are.
struct Caches {
  QCache<QString, QPixmap> drawn{kBudgetKiB};
  QCache<QString, QPixmap> madeAhead{kMadeAheadBudgetKiB};
  QCache<QString, QPixmap> texts{kTextBudgetKiB};
};
Caches& caches() {
  static Caches* made = [] {
    auto* both = new Caches;
    // The pixmaps go with the application, before the window system does.
    qAddPostRoutine([] {
      caches().drawn.clear();
      caches().madeAhead.clear();
      caches().texts.clear();
    });
    return both;
  }();
  return *made;
}
QCache<QString, QPixmap>& pixmaps() { return caches().drawn; }
QCache<QString, QPixmap>& madeAheadPixmaps() { return caches().madeAhead; }

int costOf(const QPixmap& pixmap) {
  return std::max(1, int(qint64(pixmap.width()) * pixmap.height() * pixmap.depth() / 8 / 1024));
}

// The drawings on their way, by key, with the widgets to repaint when each comes.
QHash<QString, QList<QPointer<QWidget>>>& drawingsInFlight() {
  static auto* inFlight = new QHash<QString, QList<QPointer<QWidget>>>;
  return *inFlight;
}

// The painter's device transform is the pixel ratio's scale and a whole-pixel translation, and
// rect has whole sides in points: a copy made for it lands on whole device pixels.
bool onPixelGrid(const QPainter& painter, const QRectF& rect, qreal dpr) {
  const QTransform& t = painter.deviceTransform();
  return t.type() <= QTransform::TxScale && std::abs(t.m11() - dpr) < 1e-6 &&
         std::abs(t.m22() - dpr) < 1e-6 && isWhole(t.dx() + rect.x() * dpr) &&
         isWhole(t.dy() + rect.y() * dpr) && isWhole(rect.x()) && isWhole(rect.y()) &&
         isWhole(rect.width()) && isWhole(rect.height());
}

// The device pixels to a point where a copy made for rect lands on whole device pixels: the
// device's ratio, or a whole one (a widget rendered into a picture of a higher ratio); none
// where the painter scales or turns the drawing otherwise (a hover's growth).
std::optional<qreal> copyRatio(const QPainter& painter, const QRectF& rect) {
  if (!painter.device() || painter.opacity() < 1.0 || rect.isEmpty()) return std::nullopt;
  const qreal scale = painter.deviceTransform().m11();
  const bool usable = std::abs(scale - painter.device()->devicePixelRatioF()) < 1e-6 ||
                      (scale >= 1 && isWhole(scale));
  if (!usable || !onPixelGrid(painter, rect, scale)) return std::nullopt;
  return scale;
}

QString sizedKey(const QString& key, const QSize& size, qreal dpr) {
  return key + QStringLiteral("|%1x%2@%3").arg(size.width()).arg(size.height()).arg(dpr);
}

// The drawing of that size (points) kept under key, else none, and then one drawn on a worker
// that repaints widget when it is in.
const QPixmap* madeAhead(const QString& key, const QSize& size, qreal dpr, Drawing draw,
                         QWidget* widget) {
  if (const QPixmap* kept = madeAheadPixmaps().object(key)) return kept;
  auto& inFlight = drawingsInFlight();
  const bool asked = inFlight.contains(key);
  QList<QPointer<QWidget>>& waiting = inFlight[key];
  if (widget && !waiting.contains(widget)) waiting.append(widget);
  if (asked) return nullptr;
  // The cache is the app's: the application object takes the drawing.
  pictavo::runInBackground(
      platform::WorkPools::shownPool(), QCoreApplication::instance(),
      [size, dpr, draw = std::move(draw)] {
        QImage image(QSize(qCeil(size.width() * dpr), qCeil(size.height() * dpr)),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        draw(painter, QRectF(QPointF(0, 0), QSizeF(size)));
        painter.end();
        return image;
      },
      [key](QImage image) {
        // Taken as it is: a copy the paint draws without converting it.
        QPixmap pixmap = QPixmap::fromImage(std::move(image), Qt::NoFormatConversion);
        madeAheadPixmaps().insert(key, new QPixmap(pixmap), costOf(pixmap));
        for (const QPointer<QWidget>& widget : drawingsInFlight().take(key))
          if (widget) widget->update();
      },
      platform::WorkPools::Load::shown);
  return nullptr;
}

}  // namespace

namespace {

void paintThrough(QCache<QString, QPixmap>& kept, QPainter& painter, const QRectF& rect,
                  const QString& key, const std::function<void(QPainter&, const QRectF&)>& draw,
                  const QColor& backdrop) {
  const bool opaque = backdrop.isValid() && backdrop.alpha() == 255;
  const auto inPlace = [&] {
    if (opaque) painter.fillRect(rect, backdrop);
    draw(painter, rect);
  };
  if (painter.opacity() < 1.0 || !painter.device() || rect.isEmpty()) {
    inPlace();
    return;
  }
  // The device transform is the pixel ratio's scale and a translation; the copy must land on
  // whole device pixels.
  const qreal dpr = painter.device()->devicePixelRatioF();
  if (!onPixelGrid(painter, rect, dpr)) {
    inPlace();
    return;
  }
  const QRect outer = rect.toRect();
  const QSize pixels(qCeil(outer.width() * dpr), qCeil(outer.height() * dpr));
  // Filled opaque, the copy has no alpha: drawing it is a plain copy.
  const auto drawn = [&](auto&& device) {
    device.setDevicePixelRatio(dpr);
    device.fill(opaque ? backdrop : QColor(Qt::transparent));
    QPainter offscreen(&device);
    draw(offscreen, QRectF(QPointF(0, 0), QSizeF(outer.size())));
    offscreen.end();
    return std::move(device);
  };
  // Off the main thread (a face a worker draws), where pixmaps and their cache are not to be
  // used: drawn the same way through an image of its own, kept nowhere.
  const QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) {
    painter.drawImage(
        outer.topLeft(),
        drawn(QImage(pixels, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied)));
    return;
  }
  QString fullKey = sizedKey(key, outer.size(), dpr);
  if (opaque) fullKey += QStringLiteral("|on%1").arg(backdrop.rgba());
  if (const QPixmap* cached = kept.object(fullKey)) {
    painter.drawPixmap(outer.topLeft(), *cached);
    return;
  }
  const QPixmap pixmap = drawn(QPixmap(pixels));
  painter.drawPixmap(outer.topLeft(), pixmap);
  kept.insert(fullKey, new QPixmap(pixmap), costOf(pixmap));
}

}  // namespace

void paint(QPainter& painter, const QRectF& rect, const QString& key,
           const std::function<void(QPainter&, const QRectF&)>& draw, const QColor& backdrop) {
  paintThrough(pixmaps(), painter, rect, key, draw, backdrop);
}

void paintText(QPainter& painter, const QRectF& rect, const QString& key,
               const std::function<void(QPainter&, const QRectF&)>& draw) {
  paintThrough(caches().texts, painter, rect, key, draw, {});
}

bool paintMadeAhead(QPainter& painter, const QRectF& rect, const QString& key, Drawing draw,
                    QWidget* widget) {
  if (rect.isEmpty()) return true;
  const std::optional<qreal> ratio = copyRatio(painter, rect);
  if (!ratio) {
    draw(painter, rect);
    return true;
  }
  const QRect outer = rect.toRect();
  const QPixmap* made =
      madeAhead(sizedKey(key, outer.size(), *ratio), outer.size(), *ratio, std::move(draw), widget);
  if (made) painter.drawPixmap(outer.topLeft(), *made);
  return made;
}

bool paintStretched(QPainter& painter, const QRectF& rect, int edge, const QString& key,
                    Drawing draw, QWidget* widget) {
  // The middle kept, in points: the larger, the fewer copies a large box takes.
  constexpr int kMiddle = 64;
  const int small = 2 * edge + kMiddle;
  if (rect.width() <= small || rect.height() <= small)
    return paintMadeAhead(painter, rect, key, std::move(draw), widget);
  const std::optional<qreal> ratio = copyRatio(painter, rect);
  if (!ratio) {
    draw(painter, rect);
    return true;
  }
  const qreal dpr = *ratio;
  const QSize smallSize(small, small);
  const QPixmap* made = madeAhead(sizedKey(key + QStringLiteral("|stretched"), smallSize, dpr),
                                  smallSize, dpr, std::move(draw), widget);
  if (!made) return false;
  // Along one side: the first edge, the middle as often as it takes, the last edge; each the
  // source's start, the target's start and the length, in points.
  struct Run {
    int source;
    int target;
    int length;
  };
  const auto runs = [&](int start, int length) {
    QVector<Run> out{{0, start, edge}};
    for (int at = edge; at < length - edge; at += kMiddle)
      out.append({edge, start + at, std::min(kMiddle, length - edge - at)});
    out.append({small - edge, start + length - edge, edge});
    return out;
  };
  const QRect outer = rect.toRect();
  const QVector<Run> columns = runs(outer.x(), outer.width());
  const QVector<Run> rows = runs(outer.y(), outer.height());
  // Each a copy of device pixels to device pixels, which Qt neither scales nor splits.
  for (const Run& x : columns)
    for (const Run& y : rows)
      painter.drawPixmap(QRectF(x.target, y.target, x.length, y.length), *made,
                         QRectF(x.source * dpr, y.source * dpr, x.length * dpr, y.length * dpr));
  return true;
}

}  // namespace paintcache
