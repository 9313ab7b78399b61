#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QVariantAnimation>

#include "views/common/TransitionSnapshot.h"

class QWidget;

// Brings an overlay widget in and out: `enter` runs its presence up to 1 and then shows it,
// `leave` hides it and runs the presence down to 0. While it runs, a TransitionSnapshot of the
// widget stands in its place (taking clicks on the way in, none on the way out) and the widget
// itself is hidden; a call in mid-run turns the run round from where it stands.
class OverlayTransition : public QObject {
  Q_OBJECT
 public:
  explicit OverlayTransition(QWidget* target, TransitionSnapshot::Motion motion = {});
  ~OverlayTransition() override;

  void setMotion(const TransitionSnapshot::Motion& motion);
  void enter(int durationMs, const QEasingCurve& curve);
  void leave(int durationMs, const QEasingCurve& curve);

  // Whether the last call was `enter` (the widget is, or is becoming, shown).
  bool isEntering() const { return m_entering; }
  bool isRunning() const { return m_animation.state() == QAbstractAnimation::Running; }
  // 0 hidden, 1 at rest in place.
  qreal presence() const { return m_presence; }
  // What is drawn in the widget's place while the run lasts; none before the first run.
  TransitionSnapshot* snapshot() const { return m_snapshot; }
  // Jumps to where the run is heading, as its end would.
  void finish();

 Q_SIGNALS:
  // The widget has come all the way in and is shown.
  void entered();
  // The widget has gone and is hidden.
  void left();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void recaptureLater();
  void run(bool entering, int durationMs, const QEasingCurve& curve);
  // Takes the widget's picture as it stands in its place, shown or not.
  void capture();
  void apply(qreal presence);
  void settle();

  QPointer<QWidget> m_target;
  QPointer<TransitionSnapshot> m_snapshot;
  TransitionSnapshot::Motion m_motion;
  QVariantAnimation m_animation;
  qreal m_presence = 0;
  bool m_entering = false;
  bool m_recapturePending = false;
};
