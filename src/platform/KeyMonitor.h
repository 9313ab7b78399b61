#pragma once

#include <QObject>
#include <functional>

class NotificationCenter;
class QKeyEvent;

// The application-wide Ctrl+Shift+X monitor (Ctrl standing for the Command key). Installed as
// an event filter on the application, it consumes the shortcut before any widget sees it, so a
// focused text field never types the "X" and a menu item with the same shortcut does not fire a
// second time, and posts "toggleFloatingPanel" once per physical press.
class KeyMonitor : public QObject {
  Q_OBJECT
 public:
  static inline const QString toggleFloatingPanel = QStringLiteral("toggleFloatingPanel");

  explicit KeyMonitor(NotificationCenter& notifications, QObject* parent = nullptr);
  ~KeyMonitor() override;

  void install();
  void remove();
  bool isInstalled() const { return m_installed; }

  // The shell's condition for acting (signed in, past onboarding, no blocking update). While it
  // does not hold the key press passes on untouched.
  void setEnabledPredicate(std::function<bool()> enabled) { m_enabled = std::move(enabled); }
  // Whether the application counts as active; the application state by default. Tests replace
  // it because an offscreen application is not always reported active.
  void setActivePredicate(std::function<bool()> active);

  // The key of the physical X position (whatever letter the layout puts there) with Ctrl and
  // Shift, and neither Alt nor Meta; Caps Lock and the keypad flag do not matter.
  static bool isToggleShortcut(const QKeyEvent& event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  NotificationCenter& m_notifications;
  std::function<bool()> m_enabled;
  std::function<bool()> m_active;
  bool m_installed = false;
};
