/*
 * Keeps one zoom value in step between two buttons and a slider. Button presses and slider moves
 * meet in change(), which stores the value, moves the slider and then emits. A value from the
 * owner skips the emit.
 */
#include "views/common/ZoomControl.h"

#include "views/common/PressAndHoldButton.h"
#include "views/common/ZoomRange.h"
#include "views/common/ZoomSlider.h"

ZoomControl::ZoomControl(QWidget* parent)
    : CapsuleRow(10, 5, 8, parent),
      m_minus(new PressAndHoldButton(QStringLiteral("minus"), this)),
      m_slider(new ZoomSlider(this)),
      m_plus(new PressAndHoldButton(QStringLiteral("plus"), this)) {
  setAttribute(Qt::WA_Hover);
  m_minus->setObjectName(QStringLiteral("zoomOutButton"));
  m_minus->setAction([this] { zoomOut(); });
  m_plus->setObjectName(QStringLiteral("zoomInButton"));
  m_plus->setAction([this] { zoomIn(); });
  connect(m_slider, &ZoomSlider::zoomScaleChanged, this, &ZoomControl::change);
  row()->addWidget(m_minus);
  row()->addWidget(m_slider);
  row()->addWidget(m_plus);
}

void ZoomControl::setZoomScale(qreal zoom) {
  // Stored as given; only the slider's position is clamped to the range.
  m_zoomScale = zoom;
  syncSlider();
}

void ZoomControl::zoomOut() {
  // A step past the end lands on it: 1.05 less 0.08 would be 0.97, so the result is 1.0.
  if (m_zoomScale > zoomrange::minimum) change(qMax(m_zoomScale - step, zoomrange::minimum));
}

void ZoomControl::zoomIn() {
  if (m_zoomScale < zoomrange::maximum) change(qMin(m_zoomScale + step, zoomrange::maximum));
}

void ZoomControl::change(qreal zoom) {
  if (zoom == m_zoomScale) return;
  m_zoomScale = zoom;
  syncSlider();
  Q_EMIT zoomScaleChanged(zoom);
}

// The slider takes the value without signalling, so its rounded position never overwrites the
// exact zoom held here.
void ZoomControl::syncSlider() { m_slider->setZoomScale(m_zoomScale); }

void ZoomControl::enterEvent(QEnterEvent* event) {
  CapsuleRow::enterEvent(event);
  m_hovered = true;
}

void ZoomControl::leaveEvent(QEvent* event) {
  CapsuleRow::leaveEvent(event);
  m_hovered = false;
}
