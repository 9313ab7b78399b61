#pragma once

#include <QSlider>

// The zoom controls' slider over the whole zoom range, fine enough to look continuous. It takes
// no focus, so the keys stay with the window that shows the image.
class ZoomSlider : public QSlider {
  Q_OBJECT
 public:
  explicit ZoomSlider(QWidget* parent = nullptr);

  // Moves the knob to the value, held inside the range, without reporting it.
  void setZoomScale(qreal zoom);

 Q_SIGNALS:
  // A move by the user (or a test): the zoom value it stands for.
  void zoomScaleChanged(qreal zoom);
};
