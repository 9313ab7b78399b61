#pragma once

#include <QPointer>
#include <QWidget>

class OverlayTransition;
class QEasingCurve;
class StyledLabel;
class QAbstractButton;
class UpdateButton;
class UpdateProgressDisplay;
class UpdateStateContent;
class UpdaterController;

// The capsule near the top of the main window that offers the update the launch check found:
// shown only while an update is available and none is required; its close button hides it.
// Busy (an update under way), it shows the progress in place of its buttons.
class UpdateBannerView : public QWidget {
  Q_OBJECT
 public:
  // Arrival and departure, as the window animates `updateAvailable`; the close button's
  // departure; the departure when an update becomes required.
  static constexpr int kSpringMs = 400;
  static constexpr int kCloseMs = 200;
  static constexpr int kForceChangeMs = 300;

  explicit UpdateBannerView(UpdaterController* updater, QWidget* parent = nullptr);

  // Puts the banner into slot, its capsule 50 below the slot's top; the slot takes clicks only
  // where the banner is.
  void placeInSlot(QWidget* slot);
  // Builds the banner into slot the first time it has something to show, arriving as it would
  // had it been there all along; at once when it has something already. Until then the slot
  // takes no clicks.
  static void placeWhenShowing(UpdaterController* updater, QWidget* slot);

  bool isShowing() const;
  bool isBusy() const;
  bool isHovered() const;
  UpdateButton* updateButton() const { return m_update; }
  QAbstractButton* closeButton() const { return m_close; }
  // Shown while a download runs that may be stopped.
  QAbstractButton* cancelButton() const { return m_cancel; }
  // The capsule's slide and fade in and out.
  OverlayTransition* transition() const { return m_transition; }
  UpdateProgressDisplay* progressDisplay() const;
  StyledLabel* errorLabel() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitSlotMask();

  static bool showsFor(const UpdaterController* updater);
  void refresh();
  // Brings the capsule in or out, as isShowing() now says.
  void follow(int durationMs, const QEasingCurve& curve);
  // The pace of each change that can bring it in or out.
  void followAvailability();
  void followForceChange();

  QPointer<UpdaterController> m_updater;
  QPointer<QWidget> m_slot;
  UpdateStateContent* m_content = nullptr;
  UpdateButton* m_update = nullptr;
  QAbstractButton* m_close = nullptr;
  QAbstractButton* m_cancel = nullptr;
  OverlayTransition* m_transition = nullptr;
  bool m_closing = false;
};
