#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "services/AppTheme.h"
#include "updates/UpdaterController.h"

class AppContext;
class AppDelegate;
class QAction;
class QMainWindow;
class QMenu;
class QMessageBox;
namespace backend {
struct Error;
}
class QSystemTrayIcon;
class QWidget;

// The application: its main window (root switch between onboarding and the workspace, with the
// places for the update banner and the blocking update view above it), the settings window,
// the menus and their commands, the tray icon where the desktop has a tray, and the theme.
class PictavoApp : public QObject {
  Q_OBJECT
 public:
  explicit PictavoApp(AppContext& ctx, QObject* parent = nullptr);
  ~PictavoApp() override;

  // Shows the main window and runs the delegate's launch set-up; makes the one update
  // controller first.
  void start();
  // Runs work on the main thread once the main window has painted its first frame (or went
  // without one), so that nothing it starts competes with that frame; at once without a window.
  void afterFirstFrame(std::function<void()> work);

  // How the update controller is made (before start); the app's own updater when not set.
  void setUpdaterOptions(UpdaterController::Options options) {
    m_updaterOptions = std::move(options);
  }
  UpdaterController* updaterController() const { return m_updaterController.get(); }

  // The main window, made again when it was closed, brought to the front.
  QMainWindow* showMainWindow();
  QMainWindow* mainWindow() const { return m_mainWindow; }
  QWidget* settingsWindow() const { return m_settingsWindow; }
  void openSettings();

  // A URL handed over by the desktop or a second launch; an activation without one.
  void openURLs(const QList<QUrl>& urls);
  void reopen();

  // Signed in and past onboarding: the workspace shows, else the onboarding.
  bool showsWorkspace() const;
  static bool hasCompletedOnboarding();
  // The root view of the main window as it stands ("contentView" or "onboardingContainerView").
  QWidget* rootView() const { return m_rootView; }
  void refreshRoot();

  // Only while the workspace shows and no update is required (main window open or not).
  bool canToggleFloatingPanel() const;
  void toggleFloatingPanelAction();

  static void applyTheme(AppTheme theme, bool darkSystem);
  // Where the desktop portal's last answer is kept for the next start.
  static inline const QString kDesktopPrefersDarkKey = QStringLiteral("desktopPrefersDark");
  static QString themeLogName(AppTheme theme);

  // The tab area's ideal and smallest sizes; the menu bar and the toolbar band come on top.
  static constexpr QSize kIdealContentSize{1200, 800};
  static constexpr QSize kMinimumContentSize{900, 650};
  // A new main window's size: the ideal content plus the chrome above it, as far as the
  // screen's available area allows, and never below the minimum content plus the chrome.
  static QSize initialWindowSize(const QSize& available, int chromeHeight);

  AppDelegate& delegate() { return *m_appDelegate; }
  QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
  QMenu* trayMenu() const { return m_trayMenu; }

 Q_SIGNALS:
  void rootChanged();

 private:
  QMainWindow* makeMainWindow();
  void buildMenus(QMainWindow* window);
  // Sets up the tray once the window has painted and whether there is one is known.
  void settleTray();
  void buildTray();
  void refreshHistoryGridChecks();
  void applyStoredTheme();
  void rememberDesktopPreference();
  void closeWorkspaceOfPreviousUser();
  void showDataLoss(const backend::Error& error);
  void placeUpdateViews(QWidget* bannerSlot, QWidget* forceUpdateSlot);

  AppContext& m_ctx;
  bool m_themeApplied = false;
  std::unique_ptr<AppDelegate> m_appDelegate;
  UpdaterController::Options m_updaterOptions;
  std::unique_ptr<UpdaterController> m_updaterController;
  QPointer<QMainWindow> m_mainWindow;
  QPointer<QWidget> m_rootHost;
  QPointer<QWidget> m_rootView;
  QPointer<QWidget> m_settingsWindow;
  QPointer<QMessageBox> m_dataLossDialog;
  QPointer<QAction> m_gridThree;
  QPointer<QAction> m_gridFour;
  QSystemTrayIcon* m_trayIcon = nullptr;
  QMenu* m_trayMenu = nullptr;
  bool m_wasAuthenticated = false;
  std::optional<bool> m_trayPresent;
  bool m_firstFramePainted = false;
};
