#pragma once

#include "views/common/CapsuleRow.h"
#include "views/common/ZoomSlider.h"

class PressAndHoldButton;

// The compact zoom capsule: a minus button, a slider over 1.0 to 3.0 and a plus button, outlined
// with the hairline border. The buttons step by 0.08 (held, every 30 ms) and stop at the ends;
// a step at an end changes nothing and reports nothing. The owner's value comes in through
// setZoomScale without being reported back.
class ZoomControl : public CapsuleRow {
  Q_OBJECT
 public:
  static constexpr qreal step = 0.08;

  explicit ZoomControl(QWidget* parent = nullptr);

  qreal zoomScale() const { return m_zoomScale; }
  void setZoomScale(qreal zoom);

  void zoomOut();
  void zoomIn();

  PressAndHoldButton* minusButton() const { return m_minus; }
  PressAndHoldButton* plusButton() const { return m_plus; }
  QSlider* slider() const { return m_slider; }
  bool isHovered() const { return m_hovered; }

 Q_SIGNALS:
  // A change made here: a button or the slider.
  void zoomScaleChanged(qreal zoom);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void change(qreal zoom);
  void syncSlider();

  qreal m_zoomScale = 1.0;
  PressAndHoldButton* m_minus;
  ZoomSlider* m_slider;
  PressAndHoldButton* m_plus;
  bool m_hovered = false;
};
