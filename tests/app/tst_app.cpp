#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStyleOptionSlider>
#include <QTest>
#include <QThread>
#include <QToolBar>
#include <memory>

#include "ShellFixture.h"
#include "app/AppDelegate.h"
#include "app/AppIcon.h"
#include "app/AppStyle.h"
#include "app/ContentView.h"
#include "app/MainView.h"
#include "app/PictavoApp.h"
#include "app/ProfileButtonView.h"
#include "backend/Value.h"
#include "platform/KeyMonitor.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "services/HistoryService.h"
#include "services/HistorySettings.h"
#include "services/SettingsManager.h"
#include "views/common/ViewNotifications.h"
#include "views/onboarding/OnboardingContainerView.h"
#include "views/onboarding/OnboardingSignInView.h"

namespace {
// Counts what the shell asks of the floating panels.
struct FakePanels {
  int made = 0;
  int shown = 0;
};
class FakePanel : public FloatingPanelControllerHandle {
 public:
  explicit FakePanel(std::shared_ptr<FakePanels> counts) : m_counts(std::move(counts)) {
    ++m_counts->made;
  }
  bool hasPanel() const override { return m_hasPanel; }
  void createPanel(int offset) override { m_hasPanel = offset == 0; }
  void showPanel() override { ++m_counts->shown; }

 private:
  std::shared_ptr<FakePanels> m_counts;
  bool m_hasPanel = false;
};
// The store makes counting stand-ins for its floating panel controllers.
std::shared_ptr<FakePanels> fakePanels(TestEnvironment& env) {
  auto panels = std::make_shared<FakePanels>();
  env.context().service<WorkspaceStore>().setFloatingPanelControllerFactory(
      [panels](WorkspaceStore&) { return std::make_unique<FakePanel>(panels); });
  return panels;
}

// A fresh environment, a user signed up or not, the onboarding done or not, and the app
// started over them.
struct ShellApp {
  TestEnvironment env;
  std::unique_ptr<PictavoApp> app;
  bool start(bool signedIn, bool onboarded) {
    if (!env.isReady() || (signedIn && !shellfixture::signUp(env))) return false;
    shellfixture::setCompletedOnboarding(onboarded);
    app = std::make_unique<PictavoApp>(env.context());
    app->start();
    return true;
  }
};

// Counts the presses of one key that reach the object it watches.
class EventCounter : public QObject {
 public:
  EventCounter(QEvent::Type type, Qt::Key key, int* count)
      : m_type(type), m_key(key), m_count(count) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == m_type && static_cast<QKeyEvent*>(event)->key() == m_key) ++*m_count;
    return false;
  }

 private:
  QEvent::Type m_type;
  Qt::Key m_key;
  int* m_count;
};
}  // namespace

// The application shell: what the main window shows, its commands, the theme, the URL
// hand-off to the account manager and the Ctrl+Shift+X toggle.
class AppTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void rootSwitch_data();
  void rootSwitch();
  void initialWindowSize_data();
  void initialWindowSize();
  void signInSwitchesWithoutRestart();
  void completingOnboardingShowsTheWorkspace();
  void signOutClosesThePreviousUsersTabs();
  void mainWindowReopens();
  void profileMenuOpensTheSettingsWindow();
  void historyGridMenu();
  void themeFollowsPreferenceWithoutWindow();
  void urlsReachTheAccountManagerInOrder();
  void paymentReturnFrontsTheWindowItLeft_data();
  void paymentReturnFrontsTheWindowItLeft();
  void toggleShortcut_data();
  void toggleShortcut();
  void trayToggleWorksWithoutMainWindow();
  void quitShortcut_data();
  void quitShortcut();
  void trayFollowsTheFirstFrame_data();
  void trayFollowsTheFirstFrame();
  void windowIconDrawnOnAWorker();
  void extensionArrowsFollowThePalette_data();
  void extensionArrowsFollowThePalette();
  void scrollBarsAreFlat_data();
  void scrollBarsAreFlat();
  void firstWindowShowsTheTheme_data();
  void firstWindowShowsTheTheme();
  void damagedDataShowsWhatToDoInPlaceOfTheAccount_data();
  void damagedDataShowsWhatToDoInPlaceOfTheAccount();
  void endedSessionShowsTheSignInPageWithWhy();
};

void AppTest::rootSwitch_data() {
  QTest::addColumn<bool>("signedIn");
  QTest::addColumn<bool>("onboarded");
  QTest::addColumn<QString>("root");
  QTest::newRow("first launch") << false << false << "onboardingContainerView";
  QTest::newRow("signed in, onboarding not done") << true << false << "onboardingContainerView";
  QTest::newRow("onboarded but signed out") << false << true << "onboardingContainerView";
  QTest::newRow("signed in and onboarded") << true << true << "contentView";
}

void AppTest::rootSwitch() {
  QFETCH(bool, signedIn);
  QFETCH(bool, onboarded);
  QFETCH(QString, root);
  ShellApp shell;
  QVERIFY2(shell.start(signedIn, onboarded), qPrintable(shell.env.errorText()));
  PictavoApp& app = *shell.app;
  QVERIFY(app.mainWindow());
  QCOMPARE(app.mainWindow()->windowTitle(), QStringLiteral("Pictavo"));
  QCOMPARE(app.rootView()->objectName(), root);
  // The workspace chrome comes with the workspace only.
  QCOMPARE(!app.mainWindow()->findChildren<QToolBar*>().isEmpty(), root == "contentView");
  // The tab area gets the ideal size below the menu bar and the toolbar band where the screen
  // has room for it, never less than the minimum, and the window cannot shrink it below that.
  QMainWindow* window = app.mainWindow();
  const QSize available = window->screen()->availableGeometry().size();
  if (root == "contentView") {
    QWidget* tabArea = &static_cast<ContentView*>(app.rootView())->mainView();
    QTRY_VERIFY(tabArea->isVisible() && window->centralWidget()->height() < window->height());
    const int chrome = window->height() - tabArea->height();
    QTRY_COMPARE(tabArea->size(), QSize(1200, 800)
                                      .boundedTo(available - QSize(0, chrome))
                                      .expandedTo(PictavoApp::kMinimumContentSize));
    QCOMPARE(window->minimumSizeHint().expandedTo(window->minimumSize()) - QSize(0, chrome),
             PictavoApp::kMinimumContentSize);
  }
  QVERIFY(window->minimumSizeHint().width() >= 900);
}

void AppTest::initialWindowSize_data() {
  QTest::addColumn<QSize>("available");
  QTest::addColumn<QSize>("window");
  QTest::newRow("room to spare") << QSize(1600, 1000) << QSize(1200, 866);
  QTest::newRow("exactly enough") << QSize(1200, 866) << QSize(1200, 866);
  QTest::newRow("a short screen") << QSize(1440, 800) << QSize(1200, 800);
  QTest::newRow("a narrow screen") << QSize(1000, 1000) << QSize(1000, 866);
  QTest::newRow("smaller than the minimum") << QSize(800, 600) << QSize(900, 716);
}

// A new window's size: the ideal tab area plus the chrome, within the screen's available area,
// never below the minimum tab area plus the chrome.
void AppTest::initialWindowSize() {
  QFETCH(QSize, available);
  QFETCH(QSize, window);
  QCOMPARE(PictavoApp::initialWindowSize(available, 66), window);
}

void AppTest::signInSwitchesWithoutRestart() {
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  shellfixture::setCompletedOnboarding(true);
  PictavoApp app(env.context());
  app.start();
  QCOMPARE(app.rootView()->objectName(), QStringLiteral("onboardingContainerView"));
  QSignalSpy switched(&app, &PictavoApp::rootChanged);
  QVERIFY(shellfixture::signUp(env));
  QCOMPARE(app.rootView()->objectName(), QStringLiteral("contentView"));
  QVERIFY(switched.size() >= 1);
}

void AppTest::completingOnboardingShowsTheWorkspace() {
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  QVERIFY(shellfixture::signUp(env));
  shellfixture::setCompletedOnboarding(false);
  PictavoApp app(env.context());
  app.start();
  auto* onboarding = qobject_cast<OnboardingContainerView*>(app.rootView());
  QVERIFY(onboarding);
  QVERIFY(!app.canToggleFloatingPanel());
  onboarding->flow().completeOnboarding();
  QVERIFY(waitUntil([&] { return app.rootView()->objectName() == "contentView"; }));
  QVERIFY(app.canToggleFloatingPanel());
}

void AppTest::signOutClosesThePreviousUsersTabs() {
  ShellApp shell;
  QVERIFY2(shell.start(true, true), qPrintable(shell.env.errorText()));
  TestEnvironment& env = shell.env;
  PictavoApp& app = *shell.app;
  QVERIFY(shellfixture::tabs(env, 3));
  WorkspaceStore& workspace = env.context().service<WorkspaceStore>();
  const auto panels = fakePanels(env);
  app.toggleFloatingPanelAction();
  QCOMPARE(workspace.floatingPanelControllers().size(), 1);
  QList<QUuid> before;
  for (ModelSession* s : workspace.sessions()) before.append(s->id());

  env.context().service<AuthManager>().logout();
  QCOMPARE(app.rootView()->objectName(), QStringLiteral("onboardingContainerView"));
  QVERIFY(waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return app.mainWindow()->findChildren<QToolBar*>().isEmpty();
  }));
  // One fresh tab for whoever signs in next; none of the previous ones.
  QCOMPARE(workspace.sessions().size(), 1);
  QVERIFY(!before.contains(workspace.sessions().first()->id()));
  QVERIFY(workspace.floatingPanelControllers().isEmpty());
}

void AppTest::mainWindowReopens() {
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  PictavoApp app(env.context());
  app.start();
  QPointer<QMainWindow> first = app.mainWindow();
  QVERIFY(first);
  first->close();
  QVERIFY(waitUntil([&] { return first.isNull(); }));
  QVERIFY(!app.mainWindow());
  // A reopen with no main window left makes it again, also while the settings window is open.
  app.openSettings();
  QVERIFY(app.settingsWindow() && app.settingsWindow()->isVisible());
  app.reopen();
  QVERIFY(app.mainWindow());
  QVERIFY(app.mainWindow()->isVisible());
  // With the window there, "Open Pictavo" brings the same one back.
  QMainWindow* second = app.mainWindow();
  second->showMinimized();
  QCOMPARE(app.showMainWindow(), second);
  QVERIFY(!second->isMinimized());
}

void AppTest::profileMenuOpensTheSettingsWindow() {
  ShellApp shell;
  QVERIFY2(shell.start(true, true), qPrintable(shell.env.errorText()));
  PictavoApp& app = *shell.app;
  auto* profile = app.mainWindow()->findChild<ProfileButtonView*>();
  QVERIFY(profile);
  QVERIFY(!app.settingsWindow());
  profile->settingsAction()->trigger();
  QVERIFY(app.settingsWindow());
  QVERIFY(app.settingsWindow()->isVisible());
  // The same window again, not a second one.
  QPointer<QWidget> first = app.settingsWindow();
  profile->settingsAction()->trigger();
  QCOMPARE(app.settingsWindow(), first.data());
}

void AppTest::historyGridMenu() {
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  PictavoApp app(env.context());
  app.start();
  QMainWindow* window = app.mainWindow();
  auto* three = window->findChild<QAction*>(QStringLiteral("gridThreeColumns"));
  auto* four = window->findChild<QAction*>(QStringLiteral("gridFourColumns"));
  QVERIFY(three && four);
  QCOMPARE(three->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_3));
  QCOMPARE(four->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_4));
  QVERIFY(three->isChecked());
  QVERIFY(!four->isChecked());
  four->trigger();
  QCOMPARE(env.context().service<HistorySettings>().gridColumns(), 4);
  QVERIFY(four->isChecked());
  QVERIFY(!three->isChecked());
  env.context().service<HistorySettings>().setGridColumns(5);
  QVERIFY(!four->isChecked());
  QVERIFY(!three->isChecked());
  // No New Window; updates cannot be checked without an update controller.
  auto* updates = window->findChild<QAction*>(QStringLiteral("checkForUpdatesAction"));
  QVERIFY(updates && !updates->isEnabled());
  for (QAction* menu : window->menuBar()->actions()) QVERIFY(!menu->text().contains("New"));
}

void AppTest::themeFollowsPreferenceWithoutWindow() {
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  pictavo::LogCapture log;
  PictavoApp app(env.context());
  QVERIFY(waitUntil([&] { return !log.startingWith("🎨 Theme applied: ").isEmpty(); }));
  QCOMPARE(log.startingWith("🎨 Theme applied: "), QStringList{"🎨 Theme applied: System"});
  log.clear();
  // No window has been made: the change still applies.
  env.context().service<SettingsManager>().setAppTheme(AppTheme::dark);
  QVERIFY(waitUntil([&] { return !log.startingWith("🎨 Theme applied: ").isEmpty(); }));
  QCOMPARE(log.startingWith("🎨 Theme applied: "), QStringList{"🎨 Theme applied: Dark"});
  QVERIFY(AdaptiveColor::isDark(QApplication::palette()));
  env.context().service<SettingsManager>().setAppTheme(AppTheme::light);
  QVERIFY(waitUntil([&] { return !AdaptiveColor::isDark(QApplication::palette()); }));
}

void AppTest::urlsReachTheAccountManagerInOrder() {
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  PictavoApp app(env.context());
  app.start();
  QSignalSpy posted(&env.context().notifications(), &NotificationCenter::posted);
  pictavo::LogCapture log;
  app.openURLs({QUrl("pictavo://payment-cancelled?x=secret"), QUrl("pictavo://payment-success")});
  QCOMPARE(log.startingWith("📲"),
           QStringList{"📲 AppDelegate received URLs: [pictavo://payment-cancelled, "
                       "pictavo://payment-success]"});
  QVERIFY(waitUntil([&] { return posted.size() >= 2; }));
  QCOMPARE(posted[0].first().toString(), QStringLiteral("paymentCancelled"));
  QCOMPARE(posted[1].first().toString(), QStringLiteral("paymentSuccess"));
}

void AppTest::paymentReturnFrontsTheWindowItLeft_data() {
  QTest::addColumn<bool>("leftFromSettings");
  QTest::addColumn<QString>("url");
  QTest::newRow("checkout from settings") << true << "pictavo://payment-success";
  QTest::newRow("portal from settings, cancelled") << true << "pictavo://payment-cancelled";
  QTest::newRow("checkout from the main window") << false << "pictavo://payment-success";
}

// The return from the browser brings forward the window the user left for it, not always
// the main window.
void AppTest::paymentReturnFrontsTheWindowItLeft() {
  QFETCH(bool, leftFromSettings);
  QFETCH(QString, url);
  ShellApp shell;
  QVERIFY2(shell.start(true, true), qPrintable(shell.env.errorText()));
  PictavoApp& app = *shell.app;
  app.openSettings();
  QWidget* settings = app.settingsWindow();
  QWidget* main = app.mainWindow();
  QVERIFY(settings && main);
  // Both windows have been in front; the last one is where the checkout started.
  for (QWidget* window :
       leftFromSettings ? QList<QWidget*>{main, settings} : QList<QWidget*>{settings, main}) {
    window->activateWindow();
    QVERIFY(waitUntil([&] { return QApplication::activeWindow() == window; }));
  }
  QWidget* left = leftFromSettings ? settings : main;
  // The browser takes the focus (a window that is none of the app's normal ones), then hands
  // the link back.
  QWidget browser(nullptr, Qt::Tool);
  browser.show();
  browser.activateWindow();
  QVERIFY(waitUntil([&] { return QApplication::activeWindow() == &browser; }));
  app.openURLs({QUrl(url)});
  QVERIFY(waitUntil([&] { return QApplication::activeWindow() == left; }));
}

void AppTest::toggleShortcut_data() {
  QTest::addColumn<bool>("workspace");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("toggles");
  const int ctrlShift = int(Qt::ControlModifier | Qt::ShiftModifier);
  QTest::newRow("Ctrl+Shift+X") << true << ctrlShift << int(Qt::Key_X) << 1;
  QTest::newRow("with Alt") << true << (ctrlShift | int(Qt::AltModifier)) << int(Qt::Key_X) << 0;
  QTest::newRow("with Meta") << true << (ctrlShift | int(Qt::MetaModifier)) << int(Qt::Key_X) << 0;
  QTest::newRow("Ctrl+X") << true << int(Qt::ControlModifier) << int(Qt::Key_X) << 0;
  QTest::newRow("Ctrl+Shift+Y") << true << ctrlShift << int(Qt::Key_Y) << 0;
  QTest::newRow("during onboarding") << false << ctrlShift << int(Qt::Key_X) << 0;
}

void AppTest::toggleShortcut() {
  QFETCH(bool, workspace);
  QFETCH(int, modifiers);
  QFETCH(int, key);
  QFETCH(int, toggles);
  ShellApp shell;
  QVERIFY2(shell.start(true, workspace), qPrintable(shell.env.errorText()));
  TestEnvironment& env = shell.env;
  PictavoApp& app = *shell.app;
  const auto panels = fakePanels(env);
  app.delegate().keyMonitor().setActivePredicate([] { return true; });
  QCOMPARE(app.canToggleFloatingPanel(), workspace);

  // A focused text field in the window.
  auto* field = new QLineEdit(app.rootView());
  field->show();
  field->setFocus();
  QApplication::setActiveWindow(app.mainWindow());
  int fieldPresses = 0;
  EventCounter counter(QEvent::KeyPress, Qt::Key(key), &fieldPresses);
  field->installEventFilter(&counter);
  QSignalSpy posted(&env.context().notifications(), &NotificationCenter::posted);
  QTest::keyClick(field, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QCoreApplication::processEvents();
  int seen = 0;
  for (const auto& call : posted)
    if (call.first().toString() == Notifications::toggleFloatingPanel) ++seen;
  QCOMPARE(seen, toggles);
  // A press that toggles never reaches the field; any other press does.
  QCOMPARE(fieldPresses > 0, toggles == 0);
  if (toggles) QVERIFY(field->text().isEmpty());
  // The toggle made the first panel's controller and showed its panel, once.
  QCOMPARE(panels->made, toggles);
  QCOMPARE(panels->shown, toggles);
}

// Ctrl+Q quits from the main window and from a modal window over it (the generation detail
// is one), which shuts the main window's own shortcuts out while it is up.
void AppTest::quitShortcut_data() {
  QTest::addColumn<int>("modality");  // Qt::WindowModality of a dialog over the window, or -1
  QTest::newRow("main window") << -1;
  QTest::newRow("window-modal dialog") << int(Qt::WindowModal);
  QTest::newRow("application-modal dialog") << int(Qt::ApplicationModal);
}

void AppTest::quitShortcut() {
  QFETCH(int, modality);
  ShellApp shell;
  QVERIFY2(shell.start(true, true), qPrintable(shell.env.errorText()));
  PictavoApp& app = *shell.app;
  auto* quit = app.mainWindow()->findChild<QAction*>(QStringLiteral("quitAction"));
  QVERIFY(quit);
  QSignalSpy quits(quit, &QAction::triggered);
  auto* field = new QLineEdit(app.rootView());
  field->show();
  std::unique_ptr<QDialog> dialog;
  if (modality >= 0) {
    dialog = std::make_unique<QDialog>(app.mainWindow());
    dialog->setWindowModality(Qt::WindowModality(modality));
    field = new QLineEdit(dialog.get());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
  }
  QApplication::setActiveWindow(field->window());
  field->setFocus();
  QVERIFY(waitUntil([&] { return field->hasFocus(); }));
  QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
  QCoreApplication::processEvents();
  QCOMPARE(quits.count(), 1);
  QVERIFY(field->text().isEmpty());
}

void AppTest::trayToggleWorksWithoutMainWindow() {
  ShellApp shell;
  QVERIFY2(shell.start(true, true), qPrintable(shell.env.errorText()));
  TestEnvironment& env = shell.env;
  PictavoApp& app = *shell.app;
  const auto panels = fakePanels(env);
  QPointer<QMainWindow> window = app.mainWindow();
  window->close();
  QVERIFY(waitUntil([&] { return window.isNull(); }));
  // The notification's receiver went with the window ...
  env.context().notifications().post(Notifications::toggleFloatingPanel);
  QCoreApplication::processEvents();
  QCOMPARE(panels->shown, 0);
  // ... while the tray's item still toggles.
  app.toggleFloatingPanelAction();
  QCOMPARE(panels->made, 1);
  QCOMPARE(panels->shown, 1);
  QVERIFY(!app.mainWindow());
}

void AppTest::trayFollowsTheFirstFrame_data() {
  QTest::addColumn<bool>("closedAtOnce");
  QTest::newRow("window painted") << false;
  QTest::newRow("window closed before its first frame") << true;
}

// The tray (which asks the session bus) is set up once the window has painted, and also when
// the window went without painting: either way closing the window is decided by it.
void AppTest::trayFollowsTheFirstFrame() {
  QFETCH(bool, closedAtOnce);
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  QApplication::setQuitOnLastWindowClosed(false);
  const auto restore = qScopeGuard([] { QApplication::setQuitOnLastWindowClosed(true); });
  PictavoApp app(env.context());
  // With a tray there is an icon; without one, closing the window quits.
  const auto trayDecided = [&] {
    return app.trayIcon() != nullptr || QApplication::quitOnLastWindowClosed();
  };
  app.start();
  QVERIFY(!trayDecided());
  QPointer<QMainWindow> window = app.mainWindow();
  if (closedAtOnce)
    window->close();
  else
    QVERIFY(QTest::qWaitForWindowExposed(window));
  QTRY_VERIFY(trayDecided());
}

QTEST_MAIN(AppTest)
// Drawn ahead on a worker, the window's icon carries the sizes the X window icon takes for the
// SVG, each the same picture the SVG gives; before that it is the SVG itself.
void AppTest::windowIconDrawnOnAWorker() {
  const QIcon svg(QStringLiteral(":/icons/pictavo.svg"));
  QVERIFY(appicon::windowIcon().availableSizes().isEmpty());
  std::unique_ptr<QThread> worker(QThread::create(&appicon::prepare));
  worker->start();
  QVERIFY(worker->wait(10000));
  const QIcon drawn = appicon::windowIcon();
  QCOMPARE(drawn.availableSizes(),
           QList<QSize>({QSize(16, 16), QSize(32, 32), QSize(64, 64), QSize(128, 128)}));
  for (const QSize& size : drawn.availableSizes()) {
    const QImage ours = drawn.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage expected = svg.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(ours.size(), size);
    QCOMPARE(ours, expected);
  }
}

void AppTest::extensionArrowsFollowThePalette_data() {
  QTest::addColumn<int>("standardIcon");
  QTest::newRow("horizontal") << int(QStyle::SP_ToolBarHorizontalExtensionButton);
  QTest::newRow("vertical") << int(QStyle::SP_ToolBarVerticalExtensionButton);
  // The file dialog's tool buttons.
  QTest::newRow("back") << int(QStyle::SP_ArrowBack);
  QTest::newRow("forward") << int(QStyle::SP_ArrowForward);
  QTest::newRow("parent folder") << int(QStyle::SP_FileDialogToParent);
  QTest::newRow("new folder") << int(QStyle::SP_FileDialogNewFolder);
  QTest::newRow("list view") << int(QStyle::SP_FileDialogListView);
  QTest::newRow("detail view") << int(QStyle::SP_FileDialogDetailedView);
  // Its places and entries.
  QTest::newRow("folder") << int(QStyle::SP_DirIcon);
  QTest::newRow("home folder") << int(QStyle::SP_DirHomeIcon);
  QTest::newRow("linked folder") << int(QStyle::SP_DirLinkIcon);
  QTest::newRow("file") << int(QStyle::SP_FileIcon);
  QTest::newRow("computer") << int(QStyle::SP_ComputerIcon);
  QTest::newRow("drive") << int(QStyle::SP_DriveHDIcon);
  QTest::newRow("trash") << int(QStyle::SP_TrashIcon);
}

// The arrows a menu bar makes and the file dialog's tool buttons, places and entries are the
// app's symbols, drawn in the palette's colour of the moment (Fusion's own are fixed-colour image
// files); any other standard icon stays Fusion's.
void AppTest::extensionArrowsFollowThePalette() {
  QFETCH(int, standardIcon);
  AppStyle style;
  const QIcon arrow = style.standardIcon(QStyle::StandardPixmap(standardIcon));
  const QPalette original = QApplication::palette();
  const auto scopedPalette = qScopeGuard([&] { QApplication::setPalette(original); });
  const auto inkOf = [&](const QColor& ink) {
    QPalette palette = original;
    palette.setColor(QPalette::ButtonText, ink);
    QApplication::setPalette(palette);
    // The first fully covered pixel of the arrow.
    const QImage picture = arrow.pixmap(QSize(32, 32), 1.0).toImage();
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        if (picture.pixelColor(x, y).alpha() == 255) return picture.pixelColor(x, y);
    return QColor();
  };
  QCOMPARE(inkOf(QColor(200, 0, 0)), QColor(200, 0, 0));
  QCOMPARE(inkOf(QColor(0, 0, 200)), QColor(0, 0, 200));
  QVERIFY(!style.standardIcon(QStyle::SP_DialogOkButton).isNull());
}

void AppTest::scrollBarsAreFlat_data() {
  QTest::addColumn<Qt::Orientation>("orientation");
  QTest::addColumn<bool>("dark");  // the theme first shown; then the other, live
  QTest::newRow("vertical, light") << Qt::Vertical << false;
  QTest::newRow("vertical, dark") << Qt::Vertical << true;
  QTest::newRow("horizontal, light") << Qt::Horizontal << false;
  QTest::newRow("horizontal, dark") << Qt::Horizontal << true;
}

// Every scroll bar of the app: thin, no arrow buttons, the handle spanning the whole track from
// end to end, drawn in the palette's text colour of the moment (stronger under the pointer),
// also after a live switch of the theme.
void AppTest::scrollBarsAreFlat() {
  QFETCH(Qt::Orientation, orientation);
  QFETCH(bool, dark);
  const QPalette original = QApplication::palette();
  const auto scopedPalette = qScopeGuard([&] { QApplication::setPalette(original); });
  const auto paletteOf = [](bool d) {
    return d ? SettingsManager::darkPalette() : SettingsManager::lightPalette();
  };
  QApplication::setPalette(paletteOf(dark));
  AppStyle style;
  QScrollBar bar(orientation);
  bar.setStyle(&style);
  bar.setAutoFillBackground(true);
  bar.setRange(0, 900);
  bar.setPageStep(100);
  const bool vertical = orientation == Qt::Vertical;
  const int length = 300;
  const QSize hint = bar.sizeHint();
  QCOMPARE(vertical ? hint.width() : hint.height(), AppStyle::kScrollBarExtent);
  bar.resize(vertical ? QSize(hint.width(), length) : QSize(length, hint.height()));

  QStyleOptionSlider option;
  option.initFrom(&bar);
  option.orientation = orientation;
  option.minimum = bar.minimum();
  option.maximum = bar.maximum();
  option.pageStep = bar.pageStep();
  option.subControls = QStyle::SC_All;
  const auto rectOf = [&](QStyle::SubControl control, int position) {
    option.sliderPosition = option.sliderValue = position;
    return style.subControlRect(QStyle::CC_ScrollBar, &option, control, &bar);
  };
  for (QStyle::SubControl arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
    QVERIFY(rectOf(arrow, 0).isEmpty());
  const auto along = [&](const QRect& r) {
    return vertical ? std::pair{r.top(), r.bottom()} : std::pair{r.left(), r.right()};
  };
  // A tenth of the range is in view: a tenth of the track, never below the least length.
  const QRect first = rectOf(QStyle::SC_ScrollBarSlider, 0);
  QCOMPARE(along(first).first, 0);
  QCOMPARE(along(first).second - along(first).first + 1, AppStyle::kScrollHandleMinLength);
  QCOMPARE(along(rectOf(QStyle::SC_ScrollBarSlider, 900)).second, length - 1);
  // A click beside the handle (at the start) pages.
  option.sliderPosition = option.sliderValue = 0;
  QCOMPARE(
      style.hitTestComplexControl(QStyle::CC_ScrollBar, &option,
                                  vertical ? QPoint(4, length - 5) : QPoint(length - 5, 4), &bar),
      QStyle::SC_ScrollBarAddPage);

  bar.setValue(450);
  option.sliderPosition = 450;
  const QPoint middle =
      style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar)
          .center();
  const auto shows = [&](bool d, bool hovered) {
    const QPalette palette = paletteOf(d);
    const QColor handle = AppStyle::scrollHandleColor(palette, hovered, false);
    const QColor under = palette.color(QPalette::Window);
    const qreal a = handle.alphaF();
    const QColor expected = QColor::fromRgbF(float(handle.redF() * a + under.redF() * (1 - a)),
                                             float(handle.greenF() * a + under.greenF() * (1 - a)),
                                             float(handle.blueF() * a + under.blueF() * (1 - a)));
    const QImage image = bar.grab().toImage();
    const QColor seen = image.pixelColor(middle);
    // The track beside the handle is the background: no groove, no arrows at the ends.
    const QColor end = image.pixelColor(vertical ? QPoint(middle.x(), 2) : QPoint(2, middle.y()));
    const auto near = [](const QColor& x, const QColor& y) {
      return qAbs(x.red() - y.red()) <= 3 && qAbs(x.green() - y.green()) <= 3 &&
             qAbs(x.blue() - y.blue()) <= 3;
    };
    if (!near(seen, expected) || !near(end, under)) {
      qWarning() << "handle" << seen.name() << "expected" << expected.name() << "end" << end.name()
                 << "under" << under.name();
      return false;
    }
    return true;
  };
  QVERIFY(shows(dark, false));
  bar.setAttribute(Qt::WA_UnderMouse);
  QHoverEvent hover(QEvent::HoverMove, QPointF(middle), bar.mapToGlobal(QPointF(middle)),
                    QPointF(-1, -1));
  QCoreApplication::sendEvent(&bar, &hover);
  QVERIFY(shows(dark, true));
  QVERIFY(AppStyle::scrollHandleColor(paletteOf(dark), true, false).alphaF() >
          AppStyle::scrollHandleColor(paletteOf(dark), false, false).alphaF());
  bar.setAttribute(Qt::WA_UnderMouse, false);
  QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(middle));
  QCoreApplication::sendEvent(&bar, &leave);
  QApplication::setPalette(paletteOf(!dark));
  QVERIFY(waitUntil([&] { return AdaptiveColor::isDark(bar.palette()) == !dark; }));
  QVERIFY(shows(!dark, false));
}

void AppTest::firstWindowShowsTheTheme_data() {
  QTest::addColumn<QString>("theme");
  QTest::newRow("dark") << "dark";
  QTest::newRow("light") << "light";
}

// The theme's palette is in place when the first window shows, not a moment later: the window
// never shows in the other appearance first.
void AppTest::firstWindowShowsTheTheme() {
  QFETCH(QString, theme);
  const bool dark = theme == "dark";
  const QPalette original = QApplication::palette();
  const auto scopedPalette = qScopeGuard([&] { QApplication::setPalette(original); });
  QApplication::setPalette(dark ? SettingsManager::lightPalette() : SettingsManager::darkPalette());
  ShellApp shell;
  QSettings().setValue(QStringLiteral("appTheme"), theme);
  QVERIFY2(shell.start(true, true), qPrintable(shell.env.errorText()));
  QVERIFY(shell.app->mainWindow());
  QCOMPARE(AdaptiveColor::isDark(QApplication::palette()), dark);
  QCOMPARE(AdaptiveColor::isDark(shell.app->mainWindow()->palette()), dark);
}

#include "tst_app.moc"

void AppTest::damagedDataShowsWhatToDoInPlaceOfTheAccount_data() {
  QTest::addColumn<QString>("damaged");  // the document whose stored bytes go bad
  QTest::newRow("the account") << "account";
  QTest::newRow("a generation") << "generation";
}

// A document whose stored bytes went bad after the start-up check: the listener that reads it
// (the credits, the history) brings the start-up check's message, not an empty account.
void AppTest::damagedDataShowsWhatToDoInPlaceOfTheAccount() {
  QFETCH(QString, damaged);
  ShellApp shell;
  QVERIFY2(shell.start(true, true), qPrintable(shell.env.errorText()));
  QTRY_VERIFY(shell.app->mainWindow() && shell.app->mainWindow()->isVisible());
  const QString uid = shell.env.context().service<AuthManager>().user()->uid;
  localbackend::LocalDocumentStore& store = shell.env.backend().store();
  QString collection = "users";
  QString id = uid;
  if (damaged == "generation") {
    collection = "users/" + uid + "/generations";
    id = "00000000-0000-4000-8000-000000000001";
    QVERIFY(!store.setDocument(
        collection + "/" + id,
        {{"status", "completed"},
         {"prompt", "a lake"},
         {"generatedAt", backend::timestampValue(QDateTime::currentDateTimeUtc())}}));
  }
  const QStringList stores = QSqlDatabase::connectionNames().filter("pictavo-store-");
  QCOMPARE(stores.size(), 1);
  QSqlQuery scramble(QSqlDatabase::database(stores.first()));
  QVERIFY(scramble.prepare("UPDATE documents SET data = ? WHERE collection = ? AND id = ?"));
  scramble.addBindValue(QByteArray("\xff\x13 not a document"));
  scramble.addBindValue(collection);
  scramble.addBindValue(id);
  QVERIFY(scramble.exec());
  QCOMPARE(scramble.numRowsAffected(), 1);

  // The listeners read it again, as the next start would.
  pictavo::LogCapture log;
  if (damaged == "account")
    shell.env.context().service<UserService>().startListening(uid);
  else
    shell.env.context().service<HistoryService>().startListening(uid);
  QMessageBox* dialog = nullptr;
  QTRY_VERIFY((dialog = qobject_cast<QMessageBox*>([] {
                 for (QWidget* w : QApplication::topLevelWidgets())
                   if (w->objectName() == "dataLossError" && w->isVisible()) return w;
                 return static_cast<QWidget*>(nullptr);
               }())));
  QCOMPARE(dialog->text(),
           QStringLiteral("Pictavo cannot go on. A file of Pictavo's data is damaged and cannot be "
                          "used."));
  QVERIFY2(dialog->informativeText().contains(shell.env.dataFolder() + "/documents.sqlite"),
           qPrintable(dialog->informativeText()));
  QVERIFY(dialog->informativeText().contains("Move this file out of its folder"));
  // What could not be read is not shown as an empty account behind it.
  QVERIFY(!shell.app->mainWindow()->isVisible());
  QVERIFY(log.lines().join('\n').contains("❌ Pictavo cannot go on"));
  // Nothing is written over the damaged file, not even by a new account for the same address.
  const auto again = store.setDocument("users/" + uid, {{"email", "ada@example.com"}});
  QVERIFY(again);
  QCOMPARE(again->code, QStringLiteral("data-loss"));
}

// A user kept by an earlier run whose session no longer exists (the data folder started again,
// so the identity keeps none, and the kept token has expired): the app shows the sign-in page
// and says why, never an account with no credits and no history.
void AppTest::endedSessionShowsTheSignInPageWithWhy() {
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  shellfixture::setCompletedOnboarding(true);
  const QString expired = accountfixture::identity(env).mintToken(
      "u5", "kept@example.com", QDateTime::currentDateTimeUtc().addSecs(-60));
  bool written = false;
  platform::Keychain::write(AuthManager::tokenAccount, expired, nullptr,
                            [&](const platform::Keychain::Result&) { written = true; });
  QVERIFY(waitUntil([&] { return written; }));
  QSettings().setValue(AuthManager::userDefaultsKey,
                       QByteArray(R"({"uid":"u5","email":"kept@example.com"})"));
  PictavoApp app(env.context());
  app.start();
  QVERIFY(waitUntil(
      [&] { return app.rootView() && app.rootView()->objectName() == "onboardingContainerView"; }));
  OnboardingSignInView* page = nullptr;
  QVERIFY(waitUntil([&] {
    page = app.mainWindow()->findChild<OnboardingSignInView*>();
    return page && page->messageText() == AuthManager::sessionEndedMessage;
  }));
  QVERIFY(!env.context().service<AuthManager>().isAuthenticated());
  QVERIFY(QSettings().value(AuthManager::userDefaultsKey).toByteArray().isEmpty());
  // The whole sentence shows on the page.
  auto* label = page->findChild<QLabel*>("signInMessage");
  QVERIFY(label);
  QTRY_VERIFY(label->isVisible());
  QVERIFY(label->height() >= label->heightForWidth(label->width()));
}
