#include "views/common/ZoomSlider.h"

#include "views/common/ZoomRange.h"

namespace {
constexpr int kSteps = 1000;
}  // namespace

ZoomSlider::ZoomSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setObjectName(QStringLiteral("zoomSlider"));
  setFocusPolicy(Qt::NoFocus);
  setRange(0, kSteps);
  setFixedWidth(60);
  connect(this, &QSlider::valueChanged, this, [this](int value) {
    Q_EMIT zoomScaleChanged(zoomrange::minimum +
                            (zoomrange::maximum - zoomrange::minimum) * value / kSteps);
  });
}

void ZoomSlider::setZoomScale(qreal zoom) {
  const QSignalBlocker quiet(this);
  const qreal fraction =
      (zoomrange::clamped(zoom) - zoomrange::minimum) / (zoomrange::maximum - zoomrange::minimum);
  setValue(qRound(fraction * kSteps));
}
