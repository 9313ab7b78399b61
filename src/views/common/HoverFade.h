#pragma once

#include <QVariantAnimation>
#include <QWidget>

// A hover flag and its eased progress from 0 (away) to 1 (hovered): each change of the flag runs
// the progress from where it stands towards the new end, repainting the owner as it goes.
class HoverFade {
 public:
  HoverFade(QWidget* owner, int durationMs, QEasingCurve::Type easing) {
    m_animation.setDuration(durationMs);
    m_animation.setEasingCurve(easing);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(0.0);
    QObject::connect(&m_animation, &QVariantAnimation::valueChanged, owner,
                     [owner] { owner->update(); });
  }

  void setDuration(int durationMs) { m_animation.setDuration(durationMs); }
  bool isOn() const { return m_on; }
  // False when the flag already had that value.
  bool set(bool on) {
    if (m_on == on) return false;
    const qreal from = progress();
    m_animation.stop();
    m_animation.setStartValue(from);
    m_on = on;
    m_animation.setEndValue(on ? 1.0 : 0.0);
    m_animation.start();
    return true;
  }
  qreal progress() const {
    if (m_animation.state() == QAbstractAnimation::Running)
      return m_animation.currentValue().toReal();
    return m_on ? 1.0 : 0.0;
  }

 private:
  QVariantAnimation m_animation;
  bool m_on = false;
};
