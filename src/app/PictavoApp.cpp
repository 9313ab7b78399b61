#include "app/PictavoApp.h"

#include <QApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "app/AppDelegate.h"
#include "app/AppIcon.h"
#include "app/ContentView.h"
#include "app/MainView.h"
#include "app/StartupError.h"
#include "app/WindowToolbarCoordinator.h"
#include "context/AppContext.h"
#include "platform/Browser.h"
#include "platform/ColorScheme.h"
#include "platform/Log.h"
#include "platform/TrayPresence.h"
#include "services/AuthManager.h"
#include "services/HistorySettings.h"
#include "services/SettingsManager.h"
#include "updates/ForceUpdateView.h"
#include "updates/UpdateBannerView.h"
#include "views/common/OverlayTransition.h"
#include "views/common/ThemeLabels.h"
#include "views/common/ViewNotifications.h"
#include "views/common/WindowBridges.h"
#include "views/floating/FloatingPanelController.h"
#include "views/onboarding/OnboardingContainerView.h"
#include "views/settings/SettingsView.h"
#include "workspace/DropdownOverlayManager.h"
#include "workspace/WorkspaceStore.h"

namespace {

// A menu item that shows a shortcut which something else handles (the key monitor), so one
// press acts once.
void showShortcutOnly(QAction* action, const QKeySequence& shortcut) {
  action->setShortcut(shortcut);
  action->setShortcutContext(Qt::WidgetShortcut);
}

// Runs work once the window has painted its first frame, or when it goes without one.
class AfterFirstFrame : public QObject {
 public:
  AfterFirstFrame(QWidget* window, QObject* context, std::function<void()> work)
      : QObject(window), m_context(context), m_work(std::move(work)) {
    window->installEventFilter(this);
  }
  ~AfterFirstFrame() override { run(); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      run();
      deleteLater();
    }
    return false;
  }

 private:
  // Queued: the frame is painted and flushed before the work begins.
  void run() {
    if (m_work && m_context) QMetaObject::invokeMethod(m_context, m_work, Qt::QueuedConnection);
    m_work = {};
  }
  QPointer<QObject> m_context;
  std::function<void()> m_work;
};

}  // namespace

PictavoApp::PictavoApp(AppContext& ctx, QObject* parent)
    : QObject(parent), m_ctx(ctx), m_appDelegate(std::make_unique<AppDelegate>(ctx)) {
  // The settings object exists from here on; it reads the stored preferences.
  SettingsManager& settings = ctx.service<SettingsManager>();
  pictavo::logLine(QStringLiteral("🔥 Backend client initialized: ") +
                   platform::Browser::loggableAddress(ctx.backend().siteBaseUrl()));
  pictavo::logLine(QStringLiteral("✨ Updater initialized"));
  // The desktop's colour scheme as the last run heard it stands in until the portal answers,
  // which may take a while after login: the first window shows in it rather than in light.
  const QVariant remembered = QSettings().value(kDesktopPrefersDarkKey);
  platform::ColorScheme::setRememberedPreference(remembered.typeId() == QMetaType::Bool
                                                     ? std::optional<bool>(remembered.toBool())
                                                     : std::nullopt);
  // Applied before the first window shows (start()), else once the event loop runs; and after
  // every change, window or not.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!m_themeApplied) applyStoredTheme();
      },
      Qt::QueuedConnection);
  connect(&settings, &SettingsManager::appThemeChanged, this, &PictavoApp::applyStoredTheme,
          Qt::QueuedConnection);
  // "System" follows the desktop when its colour scheme changes while the app runs.
  platform::ColorScheme::onSystemPreferenceChanged(this, [this] {
    rememberDesktopPreference();
    if (m_ctx.service<SettingsManager>().appTheme() == AppTheme::system) applyStoredTheme();
  });
  m_appDelegate->setToggleEnabledPredicate([this] { return canToggleFloatingPanel(); });
}

PictavoApp::~PictavoApp() {
  delete m_dataLossDialog.data();
  delete m_settingsWindow.data();
  delete m_mainWindow.data();
  // The windows' update views go before the controller they observe.
  m_updaterController.reset();
}

void PictavoApp::start() {
  // The long-lived objects, in the order the main window's scene first needs them.
  WorkspaceStore& workspace = m_ctx.service<WorkspaceStore>();
  // The floating panels; a panel brings forward only a main window that is open.
  QPointer<PictavoApp> self(this);
  workspace.setFloatingPanelControllerFactory(FloatingPanelController::factory(m_ctx, [self] {
    if (self && self->m_mainWindow) self->showMainWindow();
  }));
  // An open dropdown belongs to the tab it was opened in.
  m_ctx.service<DropdownOverlayManager>().closeOnTabChange(workspace);
  AuthManager& auth = m_ctx.service<AuthManager>();
  HistorySettings& historySettings = m_ctx.service<HistorySettings>();
  m_wasAuthenticated = auth.isAuthenticated();
  connect(&auth, &AuthManager::isAuthenticatedChanged, this, [this](bool authenticated) {
    if (m_wasAuthenticated && !authenticated) closeWorkspaceOfPreviousUser();
    m_wasAuthenticated = authenticated;
    refreshRoot();
  });
  connect(&historySettings, &HistorySettings::gridColumnsChanged, this,
          &PictavoApp::refreshHistoryGridChecks);
  // The toggle, and the onboarding saying it has written its preference.
  connect(&m_ctx.notifications(), &NotificationCenter::posted, this, [this](const QString& name) {
    // The receiver belongs to the main window's content: with the window closed the key
    // press is consumed and nothing happens (the tray item still toggles).
    if (name == Notifications::toggleFloatingPanel) {
      if (m_mainWindow) toggleFloatingPanelAction();
    } else if (name == OnboardingContainerView::completedNotification) {
      refreshRoot();
    }
  });

  // Data found damaged while the app runs is told as the start-up check tells it, never shown
  // as an empty account or history.
  m_ctx.backend().database()->onDataLoss(
      this, [this](const backend::Error& error) { showDataLoss(error); });

  // The one update controller, before the first main window shows its views.
  if (!m_updaterController) {
    if (!m_updaterOptions.makeUpdater) m_updaterOptions = UpdaterController::defaultOptions();
    m_updaterController = std::make_unique<UpdaterController>(std::move(m_updaterOptions));
  }

  // Whether there is a tray is asked on a worker (Qt's own question waits on the session bus),
  // before the window shows, so that not even the worker's start comes after it; only a tray
  // that may be there is then set up, once the window has painted.
  platform::TrayPresence::ask(this, [this](bool present) {
    m_trayPresent = present;
    if (m_firstFramePainted) settleTray();
  });
  // The first frame already shows the theme: a palette applied after the show would repaint
  // every widget, and in between the window shows light.
  if (!m_themeApplied) applyStoredTheme();
  showMainWindow();
  afterFirstFrame([this] {
    m_firstFramePainted = true;
    if (m_trayPresent) settleTray();
  });
  m_appDelegate->applicationDidFinishLaunching();
}

void PictavoApp::showDataLoss(const backend::Error& error) {
  if (m_dataLossDialog) return;
  const StartupError what = StartupError::fromBackend(error, QString());
  pictavo::logLine(QStringLiteral("❌ Pictavo cannot go on: %1 (%2) %3")
                       .arg(what.problem, what.file, what.details));
  // The windows would show what could not be read as if it were empty; they make way for the
  // dialog, and the app ends with it, as after the check at start.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible()) window->hide();
  std::unique_ptr<QMessageBox> dialog =
      makeStartupDialog(what, QStringLiteral("Pictavo cannot go on."));
  dialog->setObjectName(QStringLiteral("dataLossError"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog.get(), &QMessageBox::finished, qApp, [] { QCoreApplication::exit(1); });
  m_dataLossDialog = dialog.release();
  m_dataLossDialog->open();
}

void PictavoApp::afterFirstFrame(std::function<void()> work) {
  if (m_mainWindow)
    new AfterFirstFrame(m_mainWindow, this, std::move(work));
  else
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

bool PictavoApp::hasCompletedOnboarding() { return OnboardingFlow::hasCompletedOnboarding(); }

bool PictavoApp::showsWorkspace() const {
  return m_ctx.service<AuthManager>().isAuthenticated() && hasCompletedOnboarding();
}

QMainWindow* PictavoApp::showMainWindow() {
  if (!m_mainWindow) m_mainWindow = makeMainWindow();
  bringWindowForward(m_mainWindow);
  return m_mainWindow;
}

QMainWindow* PictavoApp::makeMainWindow() {
  auto* window = new QMainWindow;
  window->setObjectName(QStringLiteral("main"));
  window->setWindowTitle(QStringLiteral("Pictavo"));
  window->setWindowIcon(appicon::windowIcon());
  // Closing releases the window and its screens; "Open Pictavo" makes a new one.
  window->setAttribute(Qt::WA_DeleteOnClose);

  auto* host = new QWidget(window);
  host->setObjectName(QStringLiteral("rootHost"));
  host->setMinimumSize(kMinimumContentSize);
  auto* layers = new QGridLayout(host);
  layers->setContentsMargins(0, 0, 0, 0);
  layers->setSpacing(0);
  // The places of the update banner (always there, it decides itself when to show) and of the
  // blocking update view (only while an update is required).
  auto* banner = new QWidget(host);
  banner->setObjectName(QStringLiteral("updateBannerSlot"));
  auto* forceUpdate = new QWidget(host);
  forceUpdate->setObjectName(QStringLiteral("forceUpdateSlot"));
  forceUpdate->hide();
  layers->addWidget(banner, 0, 0, Qt::AlignTop | Qt::AlignHCenter);
  layers->addWidget(forceUpdate, 0, 0);
  window->setCentralWidget(host);
  m_rootHost = host;
  m_rootView = nullptr;
  placeUpdateViews(banner, forceUpdate);

  buildMenus(window);
  // The toolbar is only installed once the workspace shows in the window; its band is known.
  const QMenuBar* bar = window->menuBar();
  const int chrome = (bar->isNativeMenuBar() ? 0 : bar->sizeHint().height()) +
                     WindowToolbarCoordinator::kBandHeight;
  const QScreen* screen = window->screen();
  const QSize ideal = kIdealContentSize + QSize(0, chrome);
  window->resize(initialWindowSize(screen ? screen->availableGeometry().size() : ideal, chrome));
  refreshRoot();
  return window;
}

QSize PictavoApp::initialWindowSize(const QSize& available, int chromeHeight) {
  const QSize chrome(0, chromeHeight);
  return (kIdealContentSize + chrome).boundedTo(available).expandedTo(kMinimumContentSize + chrome);
}

namespace {

// The blocking view in its slot, still hidden, and the fade that brings it in and out.
OverlayTransition* placeForceUpdateView(UpdaterController* updater, QWidget* slot) {
  auto* blocking = new ForceUpdateView(updater, slot);
  auto* layout = new QVBoxLayout(slot);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(blocking);
  // Everything in the window's content but the blocking view itself.
  blocking->guardFocusOf(slot->parentWidget());
  // Fades in and out as the window animates the flag.
  auto* fade = new OverlayTransition(slot);
  QObject::connect(updater, &UpdaterController::forceUpdateRequiredChanged, fade,
                   [fade](bool required) {
                     if (required)
                       fade->enter(ForceUpdateView::kFadeMs, QEasingCurve::InOutQuad);
                     else
                       fade->leave(ForceUpdateView::kFadeMs, QEasingCurve::InOutQuad);
                   });
  return fade;
}

}  // namespace

void PictavoApp::placeUpdateViews(QWidget* bannerSlot, QWidget* forceUpdateSlot) {
  UpdaterController* updater = m_updaterController.get();
  if (!updater) return;  // a window made before start has no update views
  // Each view is built the first time it has something to show: almost every start has
  // neither, and the window shows sooner without them.
  UpdateBannerView::placeWhenShowing(updater, bannerSlot);
  if (updater->forceUpdateRequired()) {
    // A window made while an update is required shows the view at once.
    placeForceUpdateView(updater, forceUpdateSlot);
    forceUpdateSlot->show();
    return;
  }
  auto* watcher = new QObject(forceUpdateSlot);
  connect(updater, &UpdaterController::forceUpdateRequiredChanged, watcher,
          [updater, forceUpdateSlot, watcher](bool required) {
            if (!required) return;
            delete watcher;
            // The fade's own connection comes too late for this change: it starts here.
            placeForceUpdateView(updater, forceUpdateSlot)
                ->enter(ForceUpdateView::kFadeMs, QEasingCurve::InOutQuad);
          });
}

void PictavoApp::refreshRoot() {
  if (!m_rootHost) return;
  const bool workspace = showsWorkspace();
  const QString wanted =
      workspace ? QStringLiteral("contentView") : QStringLiteral("onboardingContainerView");
  if (m_rootView && m_rootView->objectName() == wanted) return;
  auto* layers = static_cast<QGridLayout*>(m_rootHost->layout());
  if (m_rootView) {
    layers->removeWidget(m_rootView);
    m_rootView->hide();
    m_rootView->deleteLater();
  }
  QWidget* root = nullptr;
  if (workspace) {
    auto* content = new ContentView(m_ctx, m_rootHost);
    // The profile menu's "Settings" opens the one settings window of the app.
    content->mainView().toolbarCoordinator().openSettings = [this] { openSettings(); };
    root = content;
  } else {
    auto* onboarding = new OnboardingContainerView(m_ctx, m_rootHost);
    connect(onboarding, &OnboardingContainerView::onboardingCompleted, this,
            &PictavoApp::refreshRoot, Qt::QueuedConnection);
    root = onboarding;
  }
  root->setObjectName(wanted);
  layers->addWidget(root, 0, 0);
  // The update layers stay above the root.
  for (QWidget* layer : m_rootHost->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (layer != root) layer->raise();
  m_rootView = root;
  root->show();
  Q_EMIT rootChanged();
}

void PictavoApp::buildMenus(QMainWindow* window) {
  QMenuBar* bar = window->menuBar();
  QMenu* app = bar->addMenu(QStringLiteral("&Pictavo"));
  app->setObjectName(QStringLiteral("appMenu"));
  // Follows the update controller's ability to check.
  QAction* checkForUpdates = app->addAction(QStringLiteral("Check for Updates..."));
  checkForUpdates->setObjectName(QStringLiteral("checkForUpdatesAction"));
  checkForUpdates->setEnabled(false);
  if (UpdaterController* updater = m_updaterController.get()) {
    checkForUpdates->setEnabled(updater->canCheckForUpdates());
    connect(updater, &UpdaterController::canCheckForUpdatesChanged, checkForUpdates,
            &QAction::setEnabled);
    connect(checkForUpdates, &QAction::triggered, updater, &UpdaterController::startUpdate);
  }
  app->addSeparator();
  QAction* settings =
      app->addAction(QStringLiteral("Settings..."), this, &PictavoApp::openSettings);
  settings->setObjectName(QStringLiteral("settingsMenuAction"));
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  app->addSeparator();
  QAction* quit = app->addAction(QStringLiteral("Quit Pictavo"), qApp, &QApplication::quit);
  quit->setObjectName(QStringLiteral("quitAction"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  // A modal window (the generation detail, an alert) shuts the main window's shortcuts out while
  // it is up: Quit goes along with each one that takes the focus.
  connect(qApp, &QApplication::focusChanged, quit, [quit](QWidget*, QWidget* now) {
    QWidget* window = now ? now->window() : nullptr;
    if (window && window->isModal() && !window->actions().contains(quit)) window->addAction(quit);
  });

  QMenu* view = bar->addMenu(QStringLiteral("&View"));
  view->setObjectName(QStringLiteral("viewMenu"));
  QMenu* grid = view->addMenu(QStringLiteral("History Grid"));
  grid->setObjectName(QStringLiteral("historyGridMenu"));
  m_gridThree = grid->addAction(QStringLiteral("3 Columns"), this,
                                [this] { m_ctx.service<HistorySettings>().setGridColumns(3); });
  m_gridThree->setObjectName(QStringLiteral("gridThreeColumns"));
  m_gridThree->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_3));
  m_gridFour = grid->addAction(QStringLiteral("4 Columns"), this,
                               [this] { m_ctx.service<HistorySettings>().setGridColumns(4); });
  m_gridFour->setObjectName(QStringLiteral("gridFourColumns"));
  m_gridFour->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_4));
  for (QAction* item : {m_gridThree.data(), m_gridFour.data()}) item->setCheckable(true);
  view->addSeparator();
  refreshHistoryGridChecks();

  QMenu* windowMenu = bar->addMenu(QStringLiteral("&Window"));
  windowMenu->setObjectName(QStringLiteral("windowMenu"));
  QAction* toggle = windowMenu->addAction(QStringLiteral("Toggle Floating Panel"), this,
                                          &PictavoApp::toggleFloatingPanelAction);
  toggle->setObjectName(QStringLiteral("toggleFloatingPanelAction"));
  showShortcutOnly(toggle, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X));
}

void PictavoApp::refreshHistoryGridChecks() {
  const qint64 columns = m_ctx.service<HistorySettings>().gridColumns();
  if (m_gridThree) m_gridThree->setChecked(columns == 3);
  if (m_gridFour) m_gridFour->setChecked(columns == 4);
}

void PictavoApp::settleTray() {
  if (*m_trayPresent)
    buildTray();
  else
    QApplication::setQuitOnLastWindowClosed(true);
}

void PictavoApp::buildTray() {
  // Without a tray there is nothing left to reach the app by, so closing the window quits.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    QApplication::setQuitOnLastWindowClosed(true);
    return;
  }
  QApplication::setQuitOnLastWindowClosed(false);
  m_trayMenu = new QMenu;
  m_trayMenu->setObjectName(QStringLiteral("trayMenu"));
  QAction* toggle = m_trayMenu->addAction(QStringLiteral("Toggle Floating Panel"), this,
                                          &PictavoApp::toggleFloatingPanelAction);
  showShortcutOnly(toggle, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X));
  m_trayMenu->addSeparator();
  m_trayMenu->addAction(QStringLiteral("Open Pictavo"), this, &PictavoApp::showMainWindow);
  m_trayMenu->addSeparator();
  QAction* quit = m_trayMenu->addAction(QStringLiteral("Quit Pictavo"), qApp, &QApplication::quit);
  showShortcutOnly(quit, QKeySequence(Qt::CTRL | Qt::Key_Q));
  m_trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/pictavo-tray.svg")), this);
  m_trayIcon->setToolTip(QStringLiteral("Pictavo"));
  m_trayIcon->setContextMenu(m_trayMenu);
  connect(m_trayIcon, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) showMainWindow();
          });
  connect(this, &QObject::destroyed, m_trayMenu, &QObject::deleteLater);
  m_trayIcon->show();
}

void PictavoApp::openSettings() {
  if (!m_settingsWindow) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("settingsWindow"));
    window->setWindowTitle(QStringLiteral("Settings"));
    window->setWindowIcon(appicon::windowIcon());
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new SettingsView(m_ctx, window);
    layout->addWidget(view);
    m_settingsWindow = window;
    if (UpdaterController* updater = m_updaterController.get()) {
      view->setCheckForUpdatesAction([updater] { updater->startUpdate(); });
      const auto follow = [view, updater] {
        view->setCheckForUpdatesEnabled(updater->canCheckForUpdates());
        view->setCheckForUpdatesSubtitle(updater->lastError());
      };
      connect(updater, &UpdaterController::canCheckForUpdatesChanged, view, follow);
      connect(updater, &UpdaterController::lastErrorChanged, view, follow);
      follow();
    }
  }
  m_settingsWindow->show();
  m_settingsWindow->raise();
  m_settingsWindow->activateWindow();
}

void PictavoApp::openURLs(const QList<QUrl>& urls) { m_appDelegate->handleOpenURLs(urls); }

void PictavoApp::reopen() {
  if (m_appDelegate->handleReopen()) showMainWindow();
}

bool PictavoApp::canToggleFloatingPanel() const {
  return showsWorkspace() && !(m_updaterController && m_updaterController->forceUpdateRequired());
}

void PictavoApp::toggleFloatingPanelAction() {
  if (!canToggleFloatingPanel()) return;
  WorkspaceStore& workspace = m_ctx.service<WorkspaceStore>();
  if (workspace.floatingPanelControllers().isEmpty()) workspace.createFloatingPanelController();
  FloatingPanelControllerHandle* first = workspace.floatingPanelControllers().value(0);
  if (!first) return;  // no floating panel in this build
  // Hides a visible panel, else shows it as it was (made first when missing).
  first->toggle();
}

void PictavoApp::closeWorkspaceOfPreviousUser() {
  WorkspaceStore& workspace = m_ctx.service<WorkspaceStore>();
  for (FloatingPanelControllerHandle* controller : workspace.floatingPanelControllers())
    workspace.removeFloatingPanelController(controller);
  // A fresh tab replaces every tab of the previous user (the last tab cannot be closed).
  QList<QUuid> previous;
  for (ModelSession* session : workspace.sessions()) previous.append(session->id());
  if (previous.isEmpty()) return;
  if (workspace.addSession(std::nullopt, false)) {
    for (const QUuid& id : previous) workspace.closeSession(id);
  } else if (ModelSession* only = workspace.activeSession()) {
    only->clearSession();
  }
}

QString PictavoApp::themeLogName(AppTheme theme) { return themeTitle(theme); }

void PictavoApp::applyTheme(AppTheme theme, bool darkSystem) {
  const bool dark = theme == AppTheme::dark || (theme == AppTheme::system && darkSystem);
  QApplication::setPalette(dark ? SettingsManager::darkPalette() : SettingsManager::lightPalette());
  pictavo::logLine(QStringLiteral("🎨 Theme applied: ") + themeLogName(theme));
}

void PictavoApp::rememberDesktopPreference() {
  if (!platform::ColorScheme::portalHasAnswered()) return;
  QSettings settings;
  if (const auto dark = platform::ColorScheme::portalPrefersDark())
    settings.setValue(kDesktopPrefersDarkKey, *dark);
  else
    settings.remove(kDesktopPrefersDarkKey);
}

void PictavoApp::applyStoredTheme() {
  m_themeApplied = true;
  applyTheme(m_ctx.service<SettingsManager>().appTheme(),
             platform::ColorScheme::systemPrefersDark());
}
