#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

class AppContext;
class KeyMonitor;
class QWidget;

// The application's housekeeping around its windows: launch set-up (the Ctrl+Shift+X monitor,
// closing extra main windows), bringing the main window back on a reopen, and handing every
// "pictavo:" URL to the account manager in order.
class AppDelegate : public QObject {
  Q_OBJECT
 public:
  explicit AppDelegate(AppContext& ctx, QObject* parent = nullptr);
  ~AppDelegate() override;

  // Activates the application, closes extra main windows 0.5 s later and installs the key
  // monitor.
  void applicationDidFinishLaunching();
  // True when no main window is left to bring back (the caller then opens a new one).
  bool handleReopen();
  void handleOpenURLs(const QList<QUrl>& urls);
  void closeExtraWindows();
  void applicationWillTerminate();

  // When the shortcut may act: signed in, past onboarding, no blocking update.
  void setToggleEnabledPredicate(std::function<bool()> enabled);
  KeyMonitor& keyMonitor() { return *m_localMonitor; }

  // The windows that count as main windows: visible top-level windows of normal level.
  static QList<QWidget*> normalWindows(bool visibleOnly);
  // Those of them that are main windows (the settings window is not one).
  static QList<QWidget*> mainWindows(bool visibleOnly);
  // The visible normal window the user was last in (the one a return from the browser
  // brings forward): the most recently active, else the first visible one.
  QWidget* frontWindow() const;

 private:
  AppContext& m_ctx;
  std::unique_ptr<KeyMonitor> m_localMonitor;
  // Top-level windows, the most recently active first (Qt keeps no stacking order).
  QList<QPointer<QWidget>> m_activationOrder;
};
