#include "views/common/OverlayTransition.h"

#include <QEvent>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

OverlayTransition::OverlayTransition(QWidget* target, TransitionSnapshot::Motion motion)
    : QObject(target), m_target(target), m_motion(motion) {
  m_entering = target && !target->isHidden();
  m_presence = m_entering ? 1.0 : 0.0;
  connect(&m_animation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { apply(value.toReal()); });
  connect(&m_animation, &QVariantAnimation::finished, this, &OverlayTransition::settle);
  if (target) target->installEventFilter(this);
}

bool OverlayTransition::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_target &&
      (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
    recaptureLater();
  return QObject::eventFilter(watched, event);
}

// Taken again once the widget and its children have the new look: the snapshot and the widget
// hear of a theme change one after the other, in no fixed order.
void OverlayTransition::recaptureLater() {
  if (m_recapturePending || !isRunning()) return;
  m_recapturePending = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_recapturePending = false;
        if (isRunning()) capture();
      },
      Qt::QueuedConnection);
}

// Stopped here, while the object is whole: a run ending in the member's own destructor would
// call back into a half-destroyed transition.
OverlayTransition::~OverlayTransition() {
  m_animation.stop();
  delete m_snapshot.data();
}

void OverlayTransition::setMotion(const TransitionSnapshot::Motion& motion) {
  m_motion = motion;
  if (m_snapshot) m_snapshot->setMotion(motion);
}

void OverlayTransition::enter(int durationMs, const QEasingCurve& curve) {
  run(true, durationMs, curve);
}

void OverlayTransition::leave(int durationMs, const QEasingCurve& curve) {
  run(false, durationMs, curve);
}

void OverlayTransition::run(bool entering, int durationMs, const QEasingCurve& curve) {
  if (!m_target) return;
  if (!isRunning()) {
    // At rest the widget's own visibility is the truth, also after a plain show() or hide().
    m_entering = !m_target->isHidden();
    m_presence = m_entering ? 1.0 : 0.0;
  }
  if (entering == m_entering) return;  // there already, or on the way
  m_entering = entering;
  const bool wasRunning = isRunning();
  m_animation.stop();
  QWidget* parent = m_target->parentWidget();
  if (!parent || (!entering && m_target->isHidden() && !wasRunning)) {
    // Nothing to stand in for: no place to draw, or nothing shown.
    m_target->setVisible(entering);
    m_presence = entering ? 1.0 : 0.0;
    return settle();
  }
  if (!m_snapshot) {
    m_snapshot = new TransitionSnapshot(parent);
    m_snapshot->setOnLookChange([this] { recaptureLater(); });
  }
  m_snapshot->setMotion(m_motion);
  if (!wasRunning) capture();
  m_target->hide();
  m_snapshot->setPresence(m_presence);
  m_snapshot->setAttribute(Qt::WA_TransparentForMouseEvents, !entering);
  m_snapshot->stackUnder(m_target);
  m_snapshot->show();
  const qreal target = entering ? 1.0 : 0.0;
  // A turned-round run takes only the share of the time it has left to go.
  const int ms = int(std::lround(durationMs * std::abs(target - m_presence)));
  m_animation.setStartValue(m_presence);
  m_animation.setEndValue(target);
  m_animation.setEasingCurve(curve);
  m_animation.setDuration(std::max(1, ms));
  m_animation.start();
}

void OverlayTransition::capture() {
  if (!m_target || !m_snapshot) return;
  // A hidden widget is shown for the moment it takes to be laid out in its place and drawn;
  // nothing paints before it is hidden again.
  const bool hidden = m_target->isHidden();
  if (hidden) m_target->show();
  if (QLayout* outer = m_target->parentWidget()->layout()) outer->activate();
  if (QLayout* inner = m_target->layout()) inner->activate();
  // Only what the widget draws: whatever lies beneath it shows through its clear parts.
  const qreal ratio = m_target->devicePixelRatioF();
  QPixmap picture(m_target->size() * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  m_target->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
  m_snapshot->setPicture(picture, m_target->geometry());
  if (hidden) m_target->hide();
}

void OverlayTransition::apply(qreal presence) {
  m_presence = presence;
  if (m_snapshot) m_snapshot->setPresence(presence);
}

void OverlayTransition::finish() {
  if (!isRunning()) return;
  m_animation.stop();
  settle();
}

void OverlayTransition::settle() {
  apply(m_entering ? 1.0 : 0.0);
  if (m_snapshot) {
    m_snapshot->hide();
    m_snapshot->clearPicture();
  }
  if (m_target) m_target->setVisible(m_entering);
  if (m_entering)
    Q_EMIT entered();
  else
    Q_EMIT left();
}
