#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QVariantAnimation>
#include <functional>

// A compact switch (42 × 24) that never changes its own state: a click runs the action and the
// owner sets isOn from its own state.
class SmallToggle : public QAbstractButton {
  Q_OBJECT
 public:
  explicit SmallToggle(std::function<void()> action, QWidget* parent = nullptr);

  bool isOn() const { return m_isOn; }
  // The knob slides over, or (a switch just built) sits at once.
  void setOn(bool on, bool animated = true);
  // The track's fill while on (black unless told).
  void setOnColor(const QColor& color);
  QSize sizeHint() const override { return {42, 24}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> m_action;
  bool m_isOn = false;
  QColor m_onColor = Qt::black;
  QVariantAnimation m_knob;
};
