#pragma once

#include <QImage>
#include <QPixmap>
#include <QScrollArea>
#include <optional>

class QNativeGestureEvent;
class QWheelEvent;

// One image in a scroll area, shown whole at magnification 1.0 (scaled to fit the container
// size, centred) and magnified up to 3.0 by a pinch on the touchpad, by Ctrl and the wheel, or
// by its owner's zoom value. Scroll bars show only while the magnified image is larger than the
// visible area; a smaller one stays centred on each axis on its own.
//
// The owner's zoom value and the magnification follow each other with a tolerance of 0.01 both
// ways: setZoomScale applies a value only when it differs by more than that, and a change the
// user makes is reported (queued, after the current call has returned) only when it differs by
// more than that from the last value the owner gave, so neither side echoes the other.
class ZoomableScrollImageView : public QScrollArea {
  Q_OBJECT
 public:
  explicit ZoomableScrollImageView(QWidget* parent = nullptr);

  // Another image than the one shown replaces it at magnification 1.0.
  void setImage(const QImage& image);
  const QImage& image() const { return m_image; }

  // The size the image fills at magnification 1.0; while none is set, the view's own size.
  void setContainerSize(const QSize& size);
  QSize containerSize() const;

  qreal magnification() const { return m_magnification; }
  // The owner's zoom value, as last given or reported.
  qreal zoomScale() const { return m_zoomScale; }
  // Applies the owner's zoom value (held inside 1.0 to 3.0), centred on the middle of the
  // visible area.
  void setZoomScale(qreal zoom);

  // The image's place inside the magnified canvas, in canvas coordinates.
  QRectF imageRect() const;

  // How far the pointer must move with the button down, in points, before a drag starts
  // (strictly farther); the platform's start distance until one is set.
  void setDragDistance(qreal points) { m_dragDistance = points; }

  // The visible area's origin in the document on one axis when the visible area is larger:
  // floor((document - visible) / 2), so an odd difference leaves the extra point after it.
  static int centredOrigin(int document, int visible);

 Q_SIGNALS:
  // The magnification moved away from the owner's zoom value (a pinch, the wheel, a new image).
  void zoomScaleChanged(qreal zoom);
  // The pointer was pressed on the image and moved far enough to start a drag.
  void imageDragStarted();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Canvas;
  // Sets the magnification, keeping the canvas point under anchor (viewport coordinates) in
  // place; then reports it to the owner when it left the owner's value.
  void setMagnification(qreal magnification, const QPointF& anchor);
  void layoutCanvas();
  // Centres the canvas on each axis on which it is smaller than the visible area.
  void placeCanvas();
  bool handleGesture(QNativeGestureEvent* event, const QPointF& viewportPos);
  bool handleWheel(QWheelEvent* event, const QPointF& viewportPos);

  Canvas* m_canvas;
  QImage m_image;
  QSize m_containerSize;
  qreal m_magnification = 1.0;
  qreal m_zoomScale = 1.0;
  QPoint m_pressPos;
  bool m_pressed = false;
  std::optional<qreal> m_dragDistance;
};
