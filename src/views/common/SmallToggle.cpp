/*
 * Draws a two-position switch as a rounded track with a sliding knob. A click only runs the stored
 * action; the look changes when the owner calls setOn, which flips m_isOn and starts m_knob, and
 * each value of that animation asks for a repaint. paintEvent then reads the offset back.
 */
#include "views/common/SmallToggle.h"

#include <QPainter>

SmallToggle::SmallToggle(std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_action(std::move(action)) {
  setFixedSize(42, 24);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  m_knob.setDuration(150);
  m_knob.setEasingCurve(QEasingCurve::InOutQuad);
  m_knob.setStartValue(-9.0);
  m_knob.setEndValue(-9.0);
  connect(&m_knob, &QVariantAnimation::valueChanged, this, [this] { update(); });
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (m_action) m_action();
  });
}

void SmallToggle::setOn(bool on, bool animated) {
  if (m_isOn == on) return;
  m_isOn = on;
  m_knob.stop();
  if (!animated) {
    update();
    return;
  }
  // Reversed in mid-slide, the knob starts from the offset it has reached, so it does not jump.
  m_knob.setStartValue(m_knob.currentValue().isValid() ? m_knob.currentValue() : -9.0);
  m_knob.setEndValue(on ? 9.0 : -9.0);
  m_knob.start();
  update();
}

void SmallToggle::setOnColor(const QColor& color) {
  m_onColor = color;
  update();
}

void SmallToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor off = Qt::gray;
  off.setAlphaF(0.25f);
  QColor track = m_isOn ? m_onColor : off;
  if (!isEnabled()) track.setAlphaF(track.alphaF() * 0.5f);
  p.setPen(Qt::NoPen);
  p.setBrush(track);
  p.drawRoundedRect(QRectF(0, 0, 42, 24), 11, 11);
  // dx shifts the knob's centre from the middle at 21: at 9 the knob spans 20 to 40, at -9 it
  // spans 2 to 22, which leaves 2 at either end.
  const qreal dx = m_knob.state() == QAbstractAnimation::Running ? m_knob.currentValue().toReal()
                                                                 : (m_isOn ? 9.0 : -9.0);
  const QRectF knob(21 + dx - 10, 2, 20, 20);
  p.setBrush(QColor(0, 0, 0, 26));
  p.drawEllipse(knob.translated(0, 1));
  p.setBrush(Qt::white);
  p.drawEllipse(knob);
}
