#pragma once

#include <QSlider>

// The zoom controls' slider over the whole zoom range, fine enough to look continuous. It takes
// no focus, so the keys stay with the window that shows the image. Painted by itself in the small
// size: a track in the palette's highlight fill, filled in the accent blue up to a round knob
// that stands out from the track in both themes.
class ZoomSlider : public QSlider {
  Q_OBJECT
 public:
  explicit ZoomSlider(QWidget* parent = nullptr);

  // Moves the knob to the value, held inside the range, without reporting it.
  void setZoomScale(qreal zoom);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 Q_SIGNALS:
  // A move by the user (or a test): the zoom value it stands for.
  void zoomScaleChanged(qreal zoom);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
