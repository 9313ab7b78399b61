/*
 * Runs the whole app and checks how its floating panels open, hide, clone, grow, close and look,
 * through real window geometry and X11 properties. The slots hand their run method to inChild,
 * which in the parent process only starts the same test again under xvfb-run and in the child
 * calls the method. A run method builds its own Shell, calls start() first, then toggles the panel
 * open before it asks for a controller, because first() gives null while the workspace has none.
 * Geometry changes arrive through the X server or an animation, so most checks on them retry or
 * wait first.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include "ThemeShots.h"
#include "ToastTestClock.h"
#include "app/AppDelegate.h"
#include "app/PictavoApp.h"
#include "app/ShellFixture.h"
#include "platform/KeyMonitor.h"
#include "services/AuthManager.h"
#include "services/SettingsManager.h"
#include "support/XvfbChild.h"
#include "views/common/ToastView.h"
#include "views/floating/FloatingGeneratorColumn.h"
#include "views/floating/FloatingPanelController.h"
#include "views/floating/FloatingPanelView.h"
#include "views/floating/NonClosablePanel.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

// The floating panel's window in the real app under a real X display (Xvfb): each test runs
// itself again under xvfb-run, against the local backend.
class TestFloatingWindow : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void toggleKeepsThePanel() { inChild(&TestFloatingWindow::runToggle); }
  void escapeAndClose() { inChild(&TestFloatingWindow::runEscapeAndClose); }
  void cloneAndHeight() { inChild(&TestFloatingWindow::runCloneAndHeight); }
  void growsWithinTheScreen() { inChild(&TestFloatingWindow::runGrowsWithinTheScreen); }
  void windowHints() { inChild(&TestFloatingWindow::runWindowHints); }
  void signOutClosesPanels() { inChild(&TestFloatingWindow::runSignOut); }
  void looks() { inChild(&TestFloatingWindow::runLooks); }

 private:
  // The environment variable tells the two processes apart: where it is set, the run method
  // executes here, and otherwise this call only starts the child and reports its result. Without
  // that branch the child would start another child without end.
  void inChild(void (TestFloatingWindow::*run)()) {
    if (qEnvironmentVariableIsSet("PICTAVO_FLOATING_CHILD")) {
      // A platform such as offscreen has no X window for xprop to read, so the child refuses to go
      // on unless it really runs on xcb.
      QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
      (this->*run)();
      return;
    }
    // Passing the current function's name limits the child to this one slot. The result has three
    // cases: no value means xvfb-run is absent and the test is skipped, an empty string is a pass,
    // and any other text is the child's failure.
    const auto failure = xvfbchild::rerun(
        "PICTAVO_FLOATING_CHILD", QString::fromLatin1(QTest::currentTestFunction()), 180000);
    if (!failure) QSKIP("xvfb-run is not installed");
    QVERIFY2(failure->isEmpty(), qPrintable(*failure));
  }

  // The app, signed in and past the onboarding, with its floating panels.
  struct Shell {
    // Declared before app, so it is destroyed after it: PictavoApp is built on this environment's
    // context and must not outlive it.
    TestEnvironment env;
    std::unique_ptr<PictavoApp> app;
    // The order matters: the account and the onboarding flag have to be in place before PictavoApp
    // is built and started, so that it comes up signed in and past the onboarding. It returns
    // false instead of asserting, since QVERIFY cannot be used in a function that returns a value;
    // callers wrap it in QVERIFY.
    bool start() {
      if (!env.isReady() || !shellfixture::signUp(env)) return false;
      shellfixture::setCompletedOnboarding(true);
      app = std::make_unique<PictavoApp>(env.context());
      app->start();
      return waitUntil([&] { return !workspace().availableModels().isEmpty(); }, 10000) &&
             QTest::qWaitForWindowExposed(app->mainWindow());
    }
    WorkspaceStore& workspace() { return env.context().service<WorkspaceStore>(); }
    // An empty list gives a null pointer, which the cast passes on. The cast is needed because the
    // store's list does not hold the concrete controller type.
    FloatingPanelController* first() {
      return dynamic_cast<FloatingPanelController*>(
          workspace().floatingPanelControllers().value(0));
    }
  };

  // QRect::right() and bottom() name the last pixel inside, one less than the edge, so the tests
  // add 1 to get the edge. With an area 1280 wide starting at 0, right() is 1279 and a panel 390
  // wide with a 20 margin starts at 1279 + 1 - 20 - 390 = 870.
  static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
  // The window is taller than the view by the strip, so an expected window height is built from
  // the content height here, while view sizes are compared without it.
  static int windowHeight(int content) { return content + NonClosablePanel::kStripHeight; }

  void runToggle() {
    Shell shell;
    QVERIFY(shell.start());
    PictavoApp& app = *shell.app;
    shell.app->toggleFloatingPanelAction();
    FloatingPanelController* controller = shell.first();
    QVERIFY(controller && controller->panel());
    // A QPointer turns null if the panel is destroyed, so the identity check at the end cannot be
    // fooled by a new panel that happens to get the same address.
    QPointer<NonClosablePanel> panel = controller->panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    QCOMPARE(panel->windowTitle(), QStringLiteral("Pictavo"));
    // Top right, 20 inside the screen's available area; 390 by 550 of content.
    QCOMPARE(panel->geometry(), QRect(available().right() + 1 - 20 - 390, available().top() + 20,
                                      390, windowHeight(550)));
    QCOMPARE(controller->view()->size(), QSize(390, 550));
    // The prompt and the geometry are both recorded before the first hide. A panel rebuilt on show
    // would lose the prompt, and one placed anew could lose its position.
    controller->view()->session().setPrompt(QStringLiteral("kept while hidden"));
    const QRect shown = panel->geometry();

    // The menu item, then Ctrl+Shift+X, hide and show the same panel.
    auto* action =
        app.mainWindow()->findChild<QAction*>(QStringLiteral("toggleFloatingPanelAction"));
    QVERIFY(action);
    action->trigger();
    QVERIFY(!panel->isVisible());
    action->trigger();
    QVERIFY(panel->isVisible());
    // Pressed in the panel it hides the panel; pressed in the main window it shows it again.
    app.delegate().keyMonitor().setActivePredicate([] { return true; });
    // QTest sends the key straight to the named window, so each window is tested as the receiver
    // whatever has focus under Xvfb. The predicate set above answers true in both cases.
    QTest::keyClick(panel, Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(!panel->isVisible());
    QTest::keyClick(app.mainWindow(), Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(panel->isVisible());
    // Five toggles have run by now: the first created the panel and the other four hid or showed
    // it, so there must still be one controller.
    QCOMPARE(shell.workspace().floatingPanelControllers().size(), 1);
    QCOMPARE(shell.first()->panel(), panel.data());
    QCOMPARE(shell.first()->view()->session().inputs().prompt, QStringLiteral("kept while hidden"));
    QCOMPARE(panel->geometry(), shown);
  }

  void runEscapeAndClose() {
    Shell shell;
    QVERIFY(shell.start());
    shell.app->toggleFloatingPanelAction();
    FloatingPanelController* controller = shell.first();
    QPointer<NonClosablePanel> panel = controller->panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    // The panel has to be active before the keys are sent, because QApplication::focusWidget() is
    // null while no window of the app has focus.
    panel->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(panel));
    QTest::keyClick(panel, Qt::Key_Escape);
    // Escape goes to the window and then to the focused child, since either could act on it. The
    // events are processed afterwards so that a close that was only posted would show up in the
    // visibility check.
    if (QWidget* focused = QApplication::focusWidget()) QTest::keyClick(focused, Qt::Key_Escape);
    QCoreApplication::processEvents();
    QVERIFY(panel->isVisible());

    // The strip's close button closes the window and takes the controller out of the list.
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    QVERIFY(shell.workspace().floatingPanelControllers().isEmpty());
    // The controller leaves the list during the click, but the panel object may be deleted later,
    // so only this check waits.
    QVERIFY(waitUntil([&] { return panel.isNull(); }));
    // The next toggle makes a new first panel.
    shell.app->toggleFloatingPanelAction();
    QCOMPARE(shell.workspace().floatingPanelControllers().size(), 1);
    QVERIFY(shell.first()->panel() && shell.first()->panel()->isVisible());
  }

  void runCloneAndHeight() {
    Shell shell;
    QVERIFY(shell.start());
    shell.app->toggleFloatingPanelAction();
    NonClosablePanel* first = shell.first()->panel();
    QVERIFY(QTest::qWaitForWindowExposed(first));
    const QRect original = first->geometry();

    // The clone opens 60 further left and down, shown at once.
    QTest::mouseClick(first->cloneButton(), Qt::LeftButton);
    QCOMPARE(shell.workspace().floatingPanelControllers().size(), 2);
    auto* clone =
        dynamic_cast<FloatingPanelController*>(shell.workspace().floatingPanelControllers().at(1));
    QVERIFY(clone && clone->panel() && clone->panel()->isVisible());
    QCOMPARE(clone->panel()->geometry(), original.translated(-60, 60));

    // Advanced settings: 680 of content, top edge fixed, then back to exactly where it was.
    FloatingPanelView* view = shell.first()->view();
    // The content grows by 680 - 550 = 130. The height is animated, hence the retrying comparison
    // before the checks on the top edge and the view.
    view->session().setShowAdvancedSettings(true);
    QTRY_COMPARE(first->height(), windowHeight(680));
    QCOMPARE(first->geometry().top(), original.top());
    QCOMPARE(view->height(), 680);
    view->session().setShowAdvancedSettings(false);
    QTRY_COMPARE(first->geometry(), original);
    // A change while one still runs ends where the last one asked.
    view->session().setShowAdvancedSettings(true);
    view->session().setShowAdvancedSettings(false);
    // Right after the two calls the geometry may still equal the original because nothing has
    // moved yet. Waiting for the animation to end makes the next comparison judge the final
    // position.
    QTRY_VERIFY(!shell.first()->isAnimatingHeight());
    QCOMPARE(first->geometry(), original);
  }

  // Moved low on the screen, the panel grows with its advanced settings inside the screen's
  // available area: its top moves up by what would overflow and no more, and stays there when
  // they close again. Where it fits, the top stays.
  void runGrowsWithinTheScreen() {
    Shell shell;
    QVERIFY(shell.start());
    shell.app->toggleFloatingPanelAction();
    NonClosablePanel* panel = shell.first()->panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    FloatingPanelView* view = shell.first()->view();
    const int bottom = available().bottom();
    const int grown = windowHeight(680);
    // How far the panel's bottom edge sits above the available area's bottom edge.
    for (const int gap : {0, 40, 130, 200}) {
      // Places the panel so that its last pixel row is at bottom - gap. With bottom 799, gap 40
      // and height h, y is 760 - h and the last row is 760 - h + h - 1 = 759. Each pass moves the
      // panel again, so a top raised by the previous gap does not carry over.
      panel->move(panel->x(), bottom + 1 - gap - panel->height());
      QTRY_COMPARE(panel->geometry().bottom(), bottom - gap);
      const QRect before = panel->geometry();
      view->session().setShowAdvancedSettings(true);
      QTRY_COMPARE(panel->height(), grown);
      QTRY_VERIFY(!shell.first()->isAnimatingHeight());
      // The panel grows by 130, so the gaps 0, 40, 130 and 200 give an overflow of 130, 90, 0 and
      // 0. The gap of 130 is the boundary where it just fits and the top must not move.
      const int overflow = qMax(0, grown - before.height() - gap);
      QCOMPARE(panel->geometry(),
               QRect(before.left(), before.top() - overflow, before.width(), grown));
      QVERIFY2(panel->geometry().bottom() <= bottom,
               qPrintable(QStringLiteral("gap %1: bottom %2 below %3")
                              .arg(gap)
                              .arg(panel->geometry().bottom())
                              .arg(bottom)));
      view->session().setShowAdvancedSettings(false);
      QTRY_VERIFY(!shell.first()->isAnimatingHeight());
      QCOMPARE(panel->geometry(),
               QRect(before.left(), before.top() - overflow, before.width(), before.height()));
    }
  }

  void runWindowHints() {
    Shell shell;
    QVERIFY(shell.start());
    shell.app->toggleFloatingPanelAction();
    NonClosablePanel* panel = shell.first()->panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    const QString xprop = QStandardPaths::findExecutable("xprop");
    if (xprop.isEmpty()) QSKIP("xprop is not installed");
    QProcess probe;
    // Under xcb winId() is the X window id, which lets xprop read the properties as other X
    // clients see them.
    probe.start(xprop, {"-id", QString::number(panel->winId())});
    QVERIFY(probe.waitForFinished(10000));
    const QString hints = QString::fromUtf8(probe.readAllStandardOutput());
    QVERIFY2(hints.contains("_NET_WM_STATE_ABOVE"), qPrintable(hints));
    QVERIFY2(hints.contains("_NET_WM_STATE_STICKY"), qPrintable(hints));
    // This is 0xFFFFFFFF, the value that the window manager specification uses for a window on all
    // desktops.
    QVERIFY2(hints.contains("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), qPrintable(hints));
    QVERIFY2(hints.contains("_NET_WM_WINDOW_TYPE_UTILITY"), qPrintable(hints));
    QVERIFY2(hints.contains("WM_NAME(UTF8_STRING) = \"Pictavo\"") ||
                 hints.contains("_NET_WM_NAME(UTF8_STRING) = \"Pictavo\""),
             qPrintable(hints));
    // Shown again after a hide, it is still on every workspace.
    shell.first()->toggle();
    shell.first()->toggle();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    // The same QProcess can start again only because the first run has finished. A window manager
    // drops _NET_WM_STATE when a window is withdrawn, so the hide and show is where the sticky
    // state could be lost.
    probe.start(xprop, {"-id", QString::number(panel->winId()), "_NET_WM_STATE"});
    QVERIFY(probe.waitForFinished(10000));
    QVERIFY(QString::fromUtf8(probe.readAllStandardOutput()).contains("_NET_WM_STATE_STICKY"));
  }

  void runSignOut() {
    Shell shell;
    QVERIFY(shell.start());
    shell.app->toggleFloatingPanelAction();
    QPointer<NonClosablePanel> panel = shell.first()->panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    shell.env.context().service<AuthManager>().logout();
    // Nothing here closes the panel by hand; logging out alone must destroy it, and by then its
    // controller must be out of the list too.
    QVERIFY(waitUntil([&] { return panel.isNull(); }));
    QVERIFY(shell.workspace().floatingPanelControllers().isEmpty());
  }

  void runLooks() {
    // Declared before the shell, so the clock outlives the view whose toast it drives.
    ToastTestClock clock;  // the toast stays for every shot
    Shell shell;
    QVERIFY(shell.start());
    shell.app->toggleFloatingPanelAction();
    NonClosablePanel* panel = shell.first()->panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    FloatingPanelView* view = shell.first()->view();
    clock.drive(view->toast());
    view->toast().setApplicationActive([] { return true; });
    view->presentToast(QStringLiteral("Downloaded"), QStringLiteral("/tmp/Pictavo_1.png"));
    // Full presence means the toast has finished appearing, so no shot catches it half faded.
    QTRY_COMPARE(view->toastView()->presence(), 1.0);
    auto& settings = shell.env.context().service<SettingsManager>();
    const QString outcome =
        themeshots::lightDarkLight(settings, *panel, QStringLiteral("floating-panel"));
    QVERIFY2(outcome.isEmpty(), qPrintable(outcome));
    // An image-to-image model with its badge, then the history in the panel.
    const QList<AIModel> models = shell.workspace().availableModels();
    // A model that does not state whether it takes several images counts as one that does not.
    const auto multi = std::find_if(models.begin(), models.end(), [](const AIModel& model) {
      return model.parameters.supportsMultipleImages.value_or(false);
    });
    QVERIFY(multi != models.end());
    // The toast has to be gone before the next shots, or it would appear in them as well.
    view->toast().dismiss();
    QTRY_VERIFY(!view->toastView()->isVisible());
    view->session().setModel(*multi);
    QVERIFY(view->generatorColumn()->multiImageBadge());
    QString again = themeshots::lightDarkLight(settings, *panel, "floating-panel-multi");
    QVERIFY2(again.isEmpty(), qPrintable(again));
    view->setShowHistory(true);
    // A graphics effect sits on the place while it fades in, and its removal marks the end of the
    // transition. The same sign is used for the generator column when the history closes.
    QTRY_VERIFY(view->historyPlace() && !view->historyPlace()->graphicsEffect());
    again = themeshots::lightDarkLight(settings, *panel, "floating-panel-history");
    QVERIFY2(again.isEmpty(), qPrintable(again));
    view->setShowHistory(false);
    QTRY_VERIFY(!view->generatorColumn()->graphicsEffect());
    // The model's name and the header fit the panel's width.
    FloatingGeneratorColumn* column = view->generatorColumn();
    QVERIFY(column->width() <= view->width());
    QVERIFY(column->creditsPill()->geometry().right() <= column->width());
  }
};

QTEST_MAIN(TestFloatingWindow)
#include "tst_floating_window.moc"
