#include "views/common/ZoomableScrollImageView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

#include "platform/FittedPicture.h"
#include "views/common/ZoomRange.h"

namespace {

// The image's rectangle scaled to fit inside the area, keeping its proportions, centred.
QRectF fitted(const QSizeF& image, const QRectF& area) {
  if (image.isEmpty() || area.isEmpty()) return {};
  const QSizeF size = image.scaled(area.size(), Qt::KeepAspectRatio);
  return QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

// One wheel notch (120 units) magnifies by about 1.2.
constexpr qreal kWheelBase = 1.0015;

}  // namespace

// The scroll area's document: the image scaled to fit, drawn from a copy scaled on a worker for
// each size it is shown at (a photo is tens of megapixels: scaled in the paint, every zoom step
// held the window), so scrolling repaints without scaling again. Until the copy of a size is in,
// a smaller one stands in, enlarged; the copy of magnification 1.0 is kept for a zoom back out.
class ZoomableScrollImageView::Canvas : public QWidget {
 public:
  explicit Canvas(ZoomableScrollImageView* view) : QWidget(nullptr), m_view(view), m_picture(this) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
  }
  void setImage(const QImage& image) {
    m_picture.setImage(image);
    update();
  }
  // The copy of the size shown is asked for as the picture is set, where the view has its
  // place already (shown again, or laid out while hidden): its first paint then draws it.
  void prepare() {
    if (!m_view->isVisible() && !m_view->testAttribute(Qt::WA_Resized)) return;
    m_picture.prepare(m_view->imageRect(), devicePixelRatioF());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QRectF target = m_view->imageRect();
    if (target.isEmpty()) return;
    QPainter painter(this);
    m_picture.paint(painter, target);
  }

 private:
  ZoomableScrollImageView* m_view;
  platform::FittedPicture m_picture;
};

ZoomableScrollImageView::ZoomableScrollImageView(QWidget* parent)
    : QScrollArea(parent), m_canvas(new Canvas(this)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Where both bars show, their corner is as clear as their grooves, not the style's square.
  setCornerWidget(new QWidget(this));
  // No background of its own: what lies behind the view shows around the image.
  setBackgroundRole(QPalette::NoRole);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  // A canvas smaller than the visible area stays centred on that axis (placeCanvas).
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setWidgetResizable(false);
  // The keys belong to the window that shows the view (its arrows step through images).
  setFocusPolicy(Qt::NoFocus);
  setWidget(m_canvas);
  m_canvas->installEventFilter(this);
  m_canvas->setMouseTracking(false);
  layoutCanvas();
}

void ZoomableScrollImageView::setImage(const QImage& image) {
  // The detail hands the same image again on every history signal: its cache key says so at no
  // cost, where a pixel comparison of two large images would not. Any change of pixels gives a
  // new key, so a real change is never skipped.
  if (!m_image.isNull() && image.cacheKey() == m_image.cacheKey()) return;
  m_image = image;
  m_canvas->setImage(image);
  setMagnification(zoomrange::minimum, viewport()->rect().center());
  layoutCanvas();
  m_canvas->prepare();
}

void ZoomableScrollImageView::setContainerSize(const QSize& size) {
  if (size == m_containerSize) return;
  m_containerSize = size;
  layoutCanvas();
}

QSize ZoomableScrollImageView::containerSize() const {
  return m_containerSize.isEmpty() ? size() : m_containerSize;
}

void ZoomableScrollImageView::setZoomScale(qreal zoom) {
  m_zoomScale = zoom;
  if (zoomrange::differs(m_magnification, zoom))
    setMagnification(zoom, QRectF(viewport()->rect()).center());
}

QRectF ZoomableScrollImageView::imageRect() const {
  return fitted(QSizeF(m_image.size()), QRectF(QPointF(0, 0), QSizeF(m_canvas->size())));
}

void ZoomableScrollImageView::setMagnification(qreal magnification, const QPointF& anchor) {
  magnification = zoomrange::clamped(magnification);
  if (magnification != m_magnification) {
    // The canvas point under the anchor, as a fraction of the canvas, stays under it.
    const QSizeF before(m_canvas->size());
    const QPointF onCanvas = anchor - QPointF(m_canvas->pos());
    const QPointF fraction =
        before.isEmpty() ? QPointF(0.5, 0.5)
                         : QPointF(onCanvas.x() / before.width(), onCanvas.y() / before.height());
    m_magnification = magnification;
    layoutCanvas();
    const QSizeF after(m_canvas->size());
    horizontalScrollBar()->setValue(qRound(fraction.x() * after.width() - anchor.x()));
    verticalScrollBar()->setValue(qRound(fraction.y() * after.height() - anchor.y()));
  }
  if (zoomrange::differs(m_zoomScale, m_magnification)) {
    // Reported after the current call has returned, so an owner that answers with
    // setZoomScale never re-enters this one.
    const qreal reported = m_magnification;
    QMetaObject::invokeMethod(
        this,
        [this, reported] {
          m_zoomScale = reported;
          Q_EMIT zoomScaleChanged(reported);
          // The reported value is the owner's now; the magnification follows it, also when the
          // owner re-applied an older value meanwhile (a new image while zoomed).
          if (zoomrange::differs(m_magnification, m_zoomScale))
            setMagnification(m_zoomScale, QRectF(viewport()->rect()).center());
        },
        Qt::QueuedConnection);
  }
}

void ZoomableScrollImageView::layoutCanvas() {
  const QSizeF container(containerSize());
  const QSize canvas = (container * m_magnification).toSize();
  if (m_canvas->size() != canvas) m_canvas->resize(canvas);
  placeCanvas();
  m_canvas->update();
}

int ZoomableScrollImageView::centredOrigin(int document, int visible) {
  return int(std::floor((document - visible) * 0.5));
}

void ZoomableScrollImageView::placeCanvas() {
  const QSize visible = viewport()->size();
  const QSize canvas = m_canvas->size();
  QPoint pos = m_canvas->pos();
  if (canvas.width() < visible.width()) pos.setX(-centredOrigin(canvas.width(), visible.width()));
  if (canvas.height() < visible.height())
    pos.setY(-centredOrigin(canvas.height(), visible.height()));
  if (pos != m_canvas->pos()) m_canvas->move(pos);
}

void ZoomableScrollImageView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  if (m_containerSize.isEmpty()) layoutCanvas();
  placeCanvas();
}

void ZoomableScrollImageView::scrollContentsBy(int dx, int dy) {
  QScrollArea::scrollContentsBy(dx, dy);
  placeCanvas();
}

bool ZoomableScrollImageView::handleGesture(QNativeGestureEvent* event,
                                            const QPointF& viewportPos) {
  if (event->gestureType() != Qt::ZoomNativeGesture) return false;
  setMagnification(m_magnification * (1.0 + event->value()), viewportPos);
  event->accept();
  return true;
}

bool ZoomableScrollImageView::handleWheel(QWheelEvent* event, const QPointF& viewportPos) {
  if (!(event->modifiers() & Qt::ControlModifier)) return false;
  const int delta = event->angleDelta().y();
  if (delta != 0) setMagnification(m_magnification * std::pow(kWheelBase, delta), viewportPos);
  event->accept();
  return true;
}

bool ZoomableScrollImageView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::NativeGesture: {
      auto* gesture = static_cast<QNativeGestureEvent*>(event);
      if (handleGesture(gesture, gesture->position())) return true;
      break;
    }
    case QEvent::Wheel: {
      auto* wheel = static_cast<QWheelEvent*>(event);
      if (handleWheel(wheel, wheel->position())) return true;
      break;
    }
    default:
      break;
  }
  return QScrollArea::viewportEvent(event);
}

bool ZoomableScrollImageView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_canvas) return QScrollArea::eventFilter(watched, event);
  const auto toViewport = [this](const QPointF& onCanvas) {
    return onCanvas + QPointF(m_canvas->pos());
  };
  switch (event->type()) {
    case QEvent::NativeGesture: {
      auto* gesture = static_cast<QNativeGestureEvent*>(event);
      if (handleGesture(gesture, toViewport(gesture->position()))) return true;
      break;
    }
    case QEvent::Wheel: {
      auto* wheel = static_cast<QWheelEvent*>(event);
      if (handleWheel(wheel, toViewport(wheel->position()))) return true;
      break;
    }
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      m_pressed = mouse->button() == Qt::LeftButton && imageRect().contains(mouse->position());
      m_pressPos = mouse->position().toPoint();
      break;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint moved = mouse->position().toPoint() - m_pressPos;
      const bool far = m_dragDistance
                           ? std::hypot(moved.x(), moved.y()) > *m_dragDistance
                           : moved.manhattanLength() >= QApplication::startDragDistance();
      if (m_pressed && (mouse->buttons() & Qt::LeftButton) && far) {
        m_pressed = false;
        Q_EMIT imageDragStarted();
        return true;
      }
      break;
    }
    case QEvent::MouseButtonRelease:
      m_pressed = false;
      break;
    default:
      break;
  }
  const bool taken = QScrollArea::eventFilter(watched, event);
  // The scroll area places a resized canvas itself; it is centred again after that.
  if (event->type() == QEvent::Resize) placeCanvas();
  return taken;
}
