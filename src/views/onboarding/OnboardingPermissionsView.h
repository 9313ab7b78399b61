#pragma once

#include <QWidget>
#include <functional>
#include <memory>

class PaintedButton;
class PermissionCard;
class PlansService;
class ScreenCaptureService;

// The onboarding page for the screen-capture permission and the Ctrl+Shift+X shortcut, with a
// tutorial placeholder on its right half. No transition of the flow shows it.
class OnboardingPermissionsView : public QWidget {
  Q_OBJECT
 public:
  OnboardingPermissionsView(PlansService& plansService, std::function<void()> onComplete,
                            QWidget* parent = nullptr);
  ~OnboardingPermissionsView() override;

  ScreenCaptureService& screenCaptureService() { return *m_screenCaptureService; }
  bool isRequestingPermission() const { return m_isRequestingPermission; }
  bool hasAccessibilityPermission() const { return m_hasAccessibilityPermission; }
  QString primaryButtonTitle() const;
  PermissionCard* screenRecordingCard() const { return m_screenCard; }
  PaintedButton* primaryButton() const { return m_primary; }

  void checkPermissions();
  void refreshPermissions();
  // One request at a time: a press while one runs does nothing.
  void requestScreenRecording();
  void requestAccessibility();
  void primaryAction();

  // The Ctrl+Shift+X monitor works inside the application without any trust granted by the
  // desktop.
  static bool isProcessTrusted() { return true; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  std::unique_ptr<ScreenCaptureService> m_screenCaptureService;
  PlansService& m_plansService;
  std::function<void()> m_onComplete;
  bool m_isRequestingPermission = false;
  bool m_hasAccessibilityPermission = false;
  bool m_checked = false;
  PermissionCard* m_screenCard = nullptr;
  PermissionCard* m_keyboardCard = nullptr;
  PaintedButton* m_primary = nullptr;
};
