/*
 * Checks how the update banner and the blocking update view follow one updater controller, first
 * as bare widgets and then inside the whole app. A rig of fakes stands in for the scheduler, the
 * updater and its feed, so a test sets the rig up, makes the controller or starts the app with it,
 * and then changes controller state or answers the feed. The views are judged by their visible
 * buttons, texts, geometry, masks and rendered pixels. Transitions are stepped by hand: a test
 * looks at the running state first, then calls finish() to reach the resting one, so no check
 * depends on animation time.
 */
#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "UpdateFakes.h"
#include "app/PictavoApp.h"
#include "app/ShellFixture.h"
#include "services/SettingsManager.h"
#include "support/TestEnvironment.h"
#include "updates/ForceUpdateView.h"
#include "updates/UpdateBannerView.h"
#include "updates/UpdateButton.h"
#include "updates/UpdateProgressDisplay.h"
#include "views/ThemeShots.h"
#include "views/common/OverlayTransition.h"
#include "views/common/StyledLabel.h"
#include "views/common/TransitionSnapshot.h"
#include "views/settings/SettingsRow.h"
#include "views/settings/SettingsView.h"

using updatefakes::ControllerRig;

namespace {

// Several passes, because handling one event may post others that a single pass could leave
// behind. It does not wait for anything timed; conditions that need real time go through waitUntil
// instead.
void drain() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Makes the controller's launch check demand an update.
void requireUpdate(ControllerRig& rig) {
  // The scheduled work has to run before the feed is answered, because the answer below is meant
  // for the check that this work starts.
  rig.scheduler.runAll();
  UpdateFeed::Result feed;
  feed.status = UpdateFeed::Status::Ok;
  feed.item.displayVersion = QStringLiteral("2.0.0");
  feed.item.build = 200;
  // What makes the update compulsory is the minimum lying one above the running build, whatever
  // that is: with currentBuild at 100 the minimum is 101, and the offered build 200 satisfies it.
  feed.item.minimumBuild = rig.currentBuild + 1;
  rig.updater->answerFeed(feed);
  drain();
}

// A click delivered through the window, as the desktop delivers it: it lands on whatever lies
// on top at that point.
void clickThroughWindow(QWidget* target) {
  // Going through the window handle lets Qt choose the receiver, whereas a click sent to the
  // widget itself would reach it even when covered. The handle exists only once the window has
  // been created natively, so callers first have the window on screen.
  QWidget* window = target->window();
  const QPoint at = target->mapTo(window, target->rect().center());
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
}

// The blocking view over the whole host, or the banner in a slot that fills it; the view shown.
QWidget* placeView(UpdaterController* controller, QWidget& host, bool forced) {
  // The two cases return different things: forced, the blocking view itself; otherwise a plain
  // slot widget with the banner somewhere inside, which callers fetch with findChild. Either way
  // the host owns the result through the parent link.
  QWidget* view = nullptr;
  if (forced) {
    view = new ForceUpdateView(controller, &host);
  } else {
    view = new QWidget(&host);
    (new UpdateBannerView(controller, view))->placeInSlot(view);
  }
  // Nothing lays out the host's children here, so the view gets its size by hand and keeps it.
  // Callers must therefore size the host before calling.
  view->resize(host.size());
  view->show();
  return view;
}

// Returns the first match in findChildren order, or null. isVisible() also needs every ancestor to
// be shown, so a root that was never shown yields null whatever it contains. The root itself is
// not considered.
QAbstractButton* visibleButtonIn(QWidget* root) {
  for (auto* button : root->findChildren<QAbstractButton*>())
    if (button->isVisible() && button->isEnabled()) return button;
  return nullptr;
}

}  // namespace

// Each private slot is run by Qt Test as a test, with a slot of the same name ending in _data
// supplying its rows. In the tests the rig is declared before the controller or app, and those
// before the views, so destruction runs the other way and no view outlives the controller it was
// given.
class TestUpdateViews : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void busyStates_data() {
    QTest::addColumn<UpdateState>("state");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("cancellable");  // a download that may be stopped
    // The idle row's empty label is never compared, since the status text is read only for busy
    // states.
    QTest::newRow("idle") << UpdateState::idle << QString() << false;
    QTest::newRow("checking") << UpdateState::checking << QStringLiteral("Checking...") << false;
    QTest::newRow("downloading") << UpdateState::downloading << QStringLiteral("Downloading...")
                                 << false;
    // Same state and label as the row before; the one difference is that a cancel action is
    // installed, which is what should bring up the banner's Cancel.
    QTest::newRow("downloading, cancellable")
        << UpdateState::downloading << QStringLiteral("Downloading...") << true;
    QTest::newRow("extracting") << UpdateState::extracting << QStringLiteral("Preparing...")
                                << false;
    // Shares its label with the installing row, so the user sees one step where the controller has
    // two states.
    QTest::newRow("ready to install")
        << UpdateState::readyToInstall << QStringLiteral("Installing...") << false;
    QTest::newRow("installing") << UpdateState::installing << QStringLiteral("Installing...")
                                << false;
  }

  void busyStates() {
    QFETCH(UpdateState, state);
    QFETCH(QString, label);
    QFETCH(bool, cancellable);
    ControllerRig rig;
    auto controller = rig.make();
    controller->setUpdateAvailable(true);
    controller->setDownloadProgress(0.3);
    // State and progress are set before either view exists, so this checks what a view reads on
    // construction rather than how it reacts to a later change.
    controller->setUpdateState(state);
    int cancels = 0;
    if (cancellable) controller->setCancelAction([&] { ++cancels; });
    UpdateBannerView banner(controller.get());
    ForceUpdateView force(controller.get());
    banner.show();
    force.resize(600, 400);
    force.show();
    const bool busy = state != UpdateState::idle;
    QCOMPARE(banner.isBusy(), busy);
    QCOMPARE(force.isBusy(), busy);
    // A busy view offers no button, but the banner's Cancel of a download.
    QCOMPARE(banner.updateButton()->isVisible(), !busy);
    QCOMPARE(banner.closeButton()->isVisible(), !busy);
    QCOMPARE(banner.cancelButton()->isVisible(), cancellable);
    QCOMPARE(force.updateButton()->isVisible(), !busy);
    // Searches the whole blocking view rather than asking one known button, so a stray enabled
    // button would fail it too. In the cancellable row it also shows that Cancel belongs to the
    // banner alone.
    QCOMPARE(visibleButtonIn(&force) != nullptr, !busy);
    QCOMPARE(banner.progressDisplay()->isVisible(), busy);
    QCOMPARE(force.progressDisplay()->isVisible(), busy);
    if (busy) {
      QCOMPARE(banner.progressDisplay()->statusText(), label);
      QCOMPARE(force.progressDisplay()->statusText(), label);
      // The 0.3 set above is expected in every busy state, not just while downloading.
      QCOMPARE(force.progressDisplay()->progress(), 0.3);
    }
    if (cancellable) {
      QTest::mouseClick(banner.cancelButton(), Qt::LeftButton);
      QCOMPARE(cancels, 1);
      // The action has run once by the time the click returns, and the button goes away with it,
      // so the user cannot cancel the same download twice. isHidden() is about the button itself,
      // not about a hidden parent.
      QVERIFY(banner.cancelButton()->isHidden());
    }
  }

  void bannerShowsOnlyForAnAvailableUnforcedUpdate() {
    ControllerRig rig;
    rig.currentBuild = 100;
    auto controller = rig.make();
    UpdateBannerView banner(controller.get());
    // isShowing() answers whether the banner has something to show, which is not the same as being
    // visible: it turns false as soon as the reason goes, while the way out is still running.
    QVERIFY(!banner.isShowing());
    controller->setUpdateAvailable(true);
    QVERIFY(banner.isShowing());
    requireUpdate(rig);
    // The update is still available at this point, so it is the requirement alone that takes the
    // banner away.
    QVERIFY(controller->updateAvailable() && controller->forceUpdateRequired());
    QVERIFY(!banner.isShowing());
    // Ends the way out at once; the widget counts as hidden for good only after that.
    banner.transition()->finish();
    QVERIFY(banner.isHidden());
  }

  void buttonsStartAndClose() {
    ControllerRig rig;
    auto controller = rig.make();
    controller->setUpdateAvailable(true);
    UpdateBannerView banner(controller.get());
    banner.show();
    QTest::mouseClick(banner.closeButton(), Qt::LeftButton);
    // Close acts on the controller, not just on the banner, so whatever else follows
    // updateAvailable() sees the dismissal as well.
    QVERIFY(!controller->updateAvailable());
    banner.transition()->finish();
    QVERIFY(banner.isHidden());
    // Built after the close, so no update is marked available. Its button must start one all the
    // same.
    ForceUpdateView force(controller.get());
    force.resize(600, 400);
    force.show();
    QTest::mouseClick(force.updateButton(), Qt::LeftButton);
    QVERIFY(controller->isUpdating());
    QCOMPARE(controller->updateState(), UpdateState::checking);
    // Confirms that the click reached the updater as a check asked for by the user, once, and did
    // not merely change the controller's state.
    QCOMPARE(rig.updater->userChecks, 1);
    QVERIFY(force.progressDisplay()->isVisible());
  }

  void lastErrorShowsUntilAnUpdateStarts() {
    ControllerRig rig;
    auto controller = rig.make();
    controller->setUpdateAvailable(true);
    controller->setLastError(QStringLiteral("You're up to date!"));
    UpdateBannerView banner(controller.get());
    ForceUpdateView force(controller.get());
    banner.show();
    force.resize(600, 400);
    force.show();
    for (StyledLabel* line : {banner.errorLabel(), force.errorLabel()}) {
      QVERIFY(line->isVisible());
      QCOMPARE(line->text(), QStringLiteral("You're up to date!"));
    }
    // Starting makes both views busy, which alone could hide the message; the return to idle below
    // tells the two causes apart.
    controller->startUpdate();
    QVERIFY(!banner.errorLabel()->isVisible());
    QVERIFY(!force.errorLabel()->isVisible());
    // Back at idle with no new error, the old text must stay away. That holds only if starting
    // cleared the message instead of covering it for a while.
    controller->setUpdateState(UpdateState::idle);
    QVERIFY(!banner.errorLabel()->isVisible());
  }

  // A copy the updater may not replace: both views say why and what to do from the start, offer
  // no Update, and the menu's start leaves them idle.
  void cannotInstallSaysWhyAtOnce() {
    ControllerRig rig;
    // The reason and canCheck are given to the rig before make(), so the controller is in this
    // condition from its first moment and the views are built on it.
    rig.startError = QStringLiteral("Updates are managed by your package manager");
    rig.canCheck = false;
    auto controller = rig.make();
    controller->setUpdateAvailable(true);
    UpdateBannerView banner(controller.get());
    ForceUpdateView force(controller.get());
    banner.show();
    force.resize(600, 400);
    force.show();
    // The reason as given in startError, then a full stop and the advice. The views are expected
    // to show the joined text, not the bare reason.
    const QString why = QStringLiteral(
        "Updates are managed by your package manager. Install the new version with it.");
    // The first round checks the views as built, the second checks them again after a start was
    // tried. The start at the end of the second round is covered by the count below.
    for (int round = 0; round < 2; ++round) {
      for (StyledLabel* line : {banner.errorLabel(), force.errorLabel()}) {
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), why);
      }
      QVERIFY(!banner.updateButton()->isVisible());
      // The banner can still be dismissed, while the blocking view is left with no button at all.
      QVERIFY(banner.closeButton()->isVisible());
      QCOMPARE(visibleButtonIn(&force), nullptr);
      QVERIFY(!banner.isBusy() && !force.isBusy());
      controller->startUpdate();  // as the menu would
      drain();
    }
    // Two starts were tried and neither got as far as the updater.
    QCOMPARE(rig.updater->userChecks, 0);
  }

  void hoverScalesTheUpdateButton() {
    ControllerRig rig;
    auto controller = rig.make();
    controller->setUpdateAvailable(true);
    UpdateBannerView banner(controller.get());
    banner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&banner));
    // Taken before the pointer event, as the picture of the button at rest to compare with.
    const QImage rest = banner.updateButton()->grab().toImage();
    // Sent by hand so that the result does not depend on where the real pointer is. The three
    // points are the local, window and global positions.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(banner.updateButton(), &enter);
    QVERIFY(banner.isHovered());
    // Comparing pixels catches a hover flag that is set but changes nothing on screen.
    QVERIFY(banner.updateButton()->grab().toImage() != rest);
  }

  void looksInLightAndDark_data() {
    QTest::addColumn<bool>("forced");
    QTest::addColumn<UpdateState>("state");
    // The two error kinds take different routes: "cannot install" goes into the rig before the
    // controller is made, "shown" is set on the finished controller. Qt Test stores the plain
    // literals as QString, which matches the column type.
    QTest::addColumn<QString>("error");  // "", "shown" (a failure), "cannot install"
    QTest::newRow("banner-idle") << false << UpdateState::idle << "";
    QTest::newRow("banner-error") << false << UpdateState::idle << "shown";
    QTest::newRow("banner-cannot-install") << false << UpdateState::idle << "cannot install";
    QTest::newRow("banner-downloading") << false << UpdateState::downloading << "";
    QTest::newRow("force-idle") << true << UpdateState::idle << "";
    QTest::newRow("force-error") << true << UpdateState::idle << "shown";
    QTest::newRow("force-cannot-install") << true << UpdateState::idle << "cannot install";
    QTest::newRow("force-extracting") << true << UpdateState::extracting << "";
  }

  void looksInLightAndDark() {
    QFETCH(bool, forced);
    QFETCH(UpdateState, state);
    QFETCH(QString, error);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    SettingsManager& settings = env.context().service<SettingsManager>();
    ControllerRig rig;
    if (error == QLatin1String("cannot install"))
      rig.startError = QStringLiteral("Updates are managed by your package manager");
    auto controller = rig.make();
    controller->setUpdateAvailable(true);
    if (error == QLatin1String("shown"))
      controller->setLastError(
          QStringLiteral("The update's download failed: The server took "
                         "longer than 280 s"));
    // Set for every row, though it can be seen only in the downloading and extracting ones.
    controller->setDownloadProgress(0.6);
    controller->setUpdateState(state);
    // The download in the banner can be stopped.
    if (state == UpdateState::downloading) controller->setCancelAction([] {});
    QWidget host;
    // Gives the view a background in the theme's colour, so that its shadow and edges are drawn
    // over what a window would show.
    host.setAutoFillBackground(true);
    host.resize(forced ? QSize(900, 650) : QSize(520, 140));
    placeView(controller.get(), host, forced);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // The theme is set to light first, so the light, dark, light round starts from a known one.
    QVERIFY(themeshots::switchTheme(settings, host, false));
    // The row's tag becomes part of the picture's name, as in "update-banner-idle", so tags must
    // stay unique and fit for a file name. An empty result means no problem was found.
    const QString problem = themeshots::lightDarkLight(
        settings, host, QStringLiteral("update-") + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
  }

  // Nothing beneath reads through a surface: over white and over black, its inside is the same.
  void surfaceHidesWhatLiesBeneath_data() {
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("dark");
    QTest::newRow("banner, light") << false << false;
    QTest::newRow("banner, dark") << false << true;
    QTest::newRow("card, light") << true << false;
    QTest::newRow("card, dark") << true << true;
  }

  void surfaceHidesWhatLiesBeneath() {
    QFETCH(bool, forced);
    QFETCH(bool, dark);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    SettingsManager& settings = env.context().service<SettingsManager>();
    ControllerRig rig;
    auto controller = rig.make();
    controller->setUpdateAvailable(true);
    QWidget host;
    host.resize(forced ? QSize(900, 650) : QSize(520, 140));
    // Made before the view on purpose: siblings stack in the order they are created, so this one
    // lies underneath.
    auto* beneath = new QWidget(&host);
    beneath->setAutoFillBackground(true);
    beneath->resize(host.size());
    QWidget* view = placeView(controller.get(), host, forced);
    // Forced, the surface is the card within the view and not the whole view, whose scrim is meant
    // to let the content show.
    QWidget* surface = forced ? static_cast<ForceUpdateView*>(view)->card()
                              : static_cast<QWidget*>(view->findChild<UpdateBannerView*>());
    const int margin = forced ? 28 : 14;  // shadow radius and offset: 20 and 8, 10 and 4
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY(themeshots::switchTheme(settings, host, dark));
    drain();
    // The inside of the shape, clear of its rounded ends and its hairline border.
    const QRect body = surface->rect().adjusted(margin, margin, -margin, -margin);
    // The banner is a capsule, so its ends are as round as half its height; the card has a fixed
    // inset. For a body 48 high, 24 is cut from each side and 2 from top and bottom, leaving a
    // strip 44 high.
    const int round = forced ? 16 : body.height() / 2;
    const QRect inside(surface->mapTo(&host, body.topLeft()) + QPoint(round, 2),
                       body.size() - QSize(2 * round, 4));
    // Only the widget beneath changes colour. The view is its sibling, so it does not inherit the
    // palette, and a difference between two pictures could come only from what shines through.
    const auto over = [&](const QColor& colour) {
      QPalette palette = beneath->palette();
      palette.setColor(QPalette::Window, colour);
      beneath->setPalette(palette);
      drain();
      return host.grab(inside).toImage();
    };
    const QImage white = over(Qt::white), black = over(Qt::black);
    // Two null images compare equal, so without this a failed grab would pass the test.
    QVERIFY(!white.isNull());
    QVERIFY(white == black);
  }

  // The shell.

  void menuAndSettingsFollowCanCheck() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ControllerRig rig;
    rig.canCheck = false;
    PictavoApp app(env.context());
    // Given before start(), so that the app begins with the rig's fakes in place of a real
    // updater.
    app.setUpdaterOptions(rig.options());
    app.start();
    auto* item = app.mainWindow()->findChild<QAction*>(QStringLiteral("checkForUpdatesAction"));
    QVERIFY(item && !item->isEnabled());
    app.openSettings();
    auto* view = app.settingsWindow()->findChild<SettingsView*>();
    QVERIFY(view && !view->updatesRow()->isEnabled());
    // A change while both windows exist: the menu item and the settings row must follow it without
    // being built again.
    rig.updater->setCanCheck(true);
    QVERIFY(item->isEnabled());
    QVERIFY(view->updatesRow()->isEnabled());
    item->trigger();
    QCOMPARE(rig.updater->userChecks, 1);
    QVERIFY(app.updaterController()->isUpdating());
    QCOMPARE(app.updaterController()->updateState(), UpdateState::checking);
    // The settings row runs the same three steps.
    QTest::mouseClick(view->updatesRow(), Qt::LeftButton);
    // The first check is still unanswered, yet the second request goes through to the updater as
    // well.
    QCOMPARE(rig.updater->userChecks, 2);
    // A failure shows as the row's subtitle until the next start.
    QCOMPARE(view->updatesRow()->subtitle(), QStringLiteral("Check if a new version is available"));
    // Set on the controller, not on the row, to show that the row listens to it.
    app.updaterController()->setLastError(QStringLiteral("You're up to date!"));
    QCOMPARE(view->updatesRow()->subtitle(), QStringLiteral("You're up to date!"));
    // A long message breaks into lines inside the page; nothing scrolls sideways.
    app.updaterController()->setLastError(
        QStringLiteral("Error transferring https://updates.example.com/feed.xml - server replied: "
                       "Service Unavailable, please try again later when the server is back"));
    app.settingsWindow()->show();
    drain();
    auto* scroll = view->findChild<QScrollArea*>();
    // The wrapped width is known only after layout, which may take some turns of the event loop,
    // hence the wait instead of a direct check.
    QVERIFY(waitUntil([&] { return scroll->widget()->width() <= scroll->viewport()->width(); }));
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    scroll->ensureWidgetVisible(view->updatesRow());
    themeshots::settledShot(*view, QStringLiteral("update-settings-error.png"));
    // A new start clears the long message, so the row falls back to its ordinary subtitle.
    item->trigger();
    QCOMPARE(view->updatesRow()->subtitle(), QStringLiteral("Check if a new version is available"));
    rig.updater->setCanCheck(false);
    QVERIFY(!item->isEnabled());
    QVERIFY(!view->updatesRow()->isEnabled());
  }

  void scrimTakesClicksInTheMainWindowOnly() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ControllerRig rig;
    PictavoApp app(env.context());
    app.setUpdaterOptions(rig.options());
    app.start();
    QMainWindow* window = app.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* slot = window->findChild<QWidget*>(QStringLiteral("forceUpdateSlot"));
    // The slot is there from the start but hidden, so it takes no clicks while no update is
    // required.
    QVERIFY(slot && slot->isHidden());
    QAbstractButton* beneath = visibleButtonIn(app.rootView());
    QVERIFY(beneath);
    QSignalSpy clicks(beneath, &QAbstractButton::clicked);
    // Unblocked, the click reaches the button.
    clickThroughWindow(beneath);
    QCOMPARE(clicks.size(), 1);

    // The button is given the focus first, so that losing it below is a real change.
    beneath->setFocus();
    drain();
    QVERIFY(beneath->hasFocus());
    requireUpdate(rig);
    // Fading in, its picture already takes the click, and the content beneath the keyboard.
    QVERIFY(!beneath->hasFocus());
    // Losing the focus once is not enough: asking for it again during the fade must be refused
    // too.
    beneath->setFocus();
    drain();
    QVERIFY(!beneath->hasFocus());
    auto* fade = slot->findChild<OverlayTransition*>();
    QVERIFY(fade && fade->isRunning() && fade->isEntering());
    QVERIFY(fade->snapshot()->isVisible());
    // The picture has to fill the slot's whole place, or clicks near the edges would pass through
    // during the fade.
    QCOMPARE(fade->snapshot()->geometry(), slot->geometry());
    clickThroughWindow(beneath);
    QCOMPARE(clicks.size(), 1);
    fade->finish();
    QVERIFY(slot->isVisible());
    QVERIFY(fade->snapshot()->isHidden());
    auto* force = slot->findChild<ForceUpdateView*>();
    // Makes sure the view lies over the button's centre, so that the unchanged count below means
    // the click was stopped and did not simply land elsewhere.
    QVERIFY(force && force->geometry().contains(
                         force->mapFromGlobal(beneath->mapToGlobal(beneath->rect().center()))));
    clickThroughWindow(beneath);
    QCOMPARE(clicks.size(), 1);
    // The keyboard focus cannot move into the covered content.
    if (auto* field = app.rootView()->findChild<QLineEdit*>()) {
      field->setFocus();
      drain();
      QVERIFY(!field->hasFocus());
    }
    beneath->setFocus();
    drain();
    QVERIFY(!beneath->hasFocus());

    // The settings window stays usable.
    app.openSettings();
    auto* view = app.settingsWindow()->findChild<SettingsView*>();
    QVERIFY(QTest::qWaitForWindowExposed(app.settingsWindow()));
    auto* scroll = view->findChild<QScrollArea*>();
    scroll->ensureWidgetVisible(view->updatesRow());
    drain();
    clickThroughWindow(view->updatesRow());
    // The check comes from the settings row, since the blocked clicks before it started none.
    QCOMPARE(rig.updater->userChecks, 1);
  }

  void panelToggleRefusedWhileAnUpdateIsRequired() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // Signed up and past onboarding, the app allows the toggle at first, so the refusal further
    // down comes from the required update.
    QVERIFY(shellfixture::signUp(env));
    shellfixture::setCompletedOnboarding(true);
    ControllerRig rig;
    PictavoApp app(env.context());
    app.setUpdaterOptions(rig.options());
    app.start();
    QVERIFY(app.canToggleFloatingPanel());
    requireUpdate(rig);
    QVERIFY(!app.canToggleFloatingPanel());
    app.mainWindow()->close();
    // Closing does not remove the window at once, so the test waits until the app no longer has
    // one.
    QVERIFY(waitUntil([&] { return !app.mainWindow(); }));
    // The refusal rests on the controller's state and holds with no window open.
    QVERIFY(!app.canToggleFloatingPanel());
    // A window made again shows the blocking view at once.
    QMainWindow* again = app.showMainWindow();
    auto* slot = again->findChild<QWidget*>(QStringLiteral("forceUpdateSlot"));
    QVERIFY(slot->isVisible());
    QVERIFY(!slot->findChild<OverlayTransition*>()->isRunning());
  }

  // The capsule comes in from above the stack's top edge and goes back out: a picture of it
  // moves in its place, taking no clicks on the way out; the slot's mask lets the slide show
  // above the capsule's place only meanwhile.
  void bannerSlidesInAndOut_data() {
    // Two reasons to leave, the user's Close and an update becoming required, must give the same
    // way out.
    QTest::addColumn<bool>("closed");
    QTest::newRow("closed") << true;
    QTest::newRow("an update required") << false;
  }
  void bannerSlidesInAndOut() {
    QFETCH(bool, closed);
    ControllerRig rig;
    rig.currentBuild = 100;
    auto controller = rig.make();
    QWidget host;
    host.resize(600, 300);
    QWidget* slot = placeView(controller.get(), host, false);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto* banner = slot->findChild<UpdateBannerView*>();
    // The slot is shown but no update is available yet, so the banner starts out hidden in it.
    QVERIFY(banner->isHidden());

    controller->setUpdateAvailable(true);
    OverlayTransition* motion = banner->transition();
    QVERIFY(motion->isRunning() && motion->isEntering());
    TransitionSnapshot* picture = motion->snapshot();
    QVERIFY(picture->isVisible() && banner->isHidden());
    // No events have run since the change, so this is the very first position of the slide.
    QCOMPARE(picture->presence(), 0.0);
    // The banner already has its final geometry while hidden; the picture moves and the banner
    // does not.
    const QRect rest = banner->geometry();
    QVERIFY(rest.top() > 0);
    // Allows one pixel for rounding: in a host 600 wide the centre may be at 299 to 301.
    QVERIFY(qAbs(rest.center().x() - host.width() / 2) <= 1);
    // It starts wholly above the top edge, and the picture covers the way in.
    QVERIFY(rest.bottom() + picture->motion().startOffset.y() < 0);
    // The picture's widget spans the whole path, from above the host's top edge down to the
    // resting place, so it need not be moved or resized during the slide.
    QVERIFY(picture->geometry().contains(rest) && picture->geometry().top() < 0);
    // Half-way it is drawn in the band above its place, not cut off by the slot's mask.
    picture->setPresence(0.5);
    const QImage midway = host.grab().toImage();
    // Taken near the corner, away from the centred capsule, as the colour of an empty host.
    const QColor background = midway.pixelColor(2, 2);
    bool drawnAbove = false;
    // Walks down the centre column from the top edge to just above the resting place and stops at
    // the first pixel that differs from the background.
    for (int y = 0; y < rest.top() && !drawnAbove; ++y)
      drawnAbove = midway.pixelColor(rest.center().x(), y) != background;
    QVERIFY(drawnAbove);

    motion->finish();
    QVERIFY(banner->isVisible() && picture->isHidden());
    QCOMPARE(motion->presence(), 1.0);
    // The real banner appears exactly where the picture was heading, so there is no jump when they
    // change places.
    QCOMPARE(banner->geometry(), rest);
    QVERIFY(slot->mask().contains(rest.center()));
    // Half-way between the top edge and the banner the mask is closed again, so the slot no longer
    // takes clicks there.
    QVERIFY(!slot->mask().contains(QPoint(rest.center().x(), rest.top() / 2)));

    if (closed)
      QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
    else
      requireUpdate(rig);
    // The same transition object serves both directions, which is why the pointer fetched before
    // the way in is still good here.
    QVERIFY(motion->isRunning() && !motion->isEntering());
    QVERIFY(banner->isHidden() && picture->isVisible());
    QVERIFY(picture->testAttribute(Qt::WA_TransparentForMouseEvents));
    motion->finish();
    QVERIFY(banner->isHidden() && picture->isHidden());
    // With the banner gone, its place is taken out of the mask and clicks reach the content again.
    QVERIFY(!slot->mask().contains(rest.center()));
  }

  void bannerSitsBelowTheTopWithoutTakingOtherClicks() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ControllerRig rig;
    rig.currentBuild = 100;
    PictavoApp app(env.context());
    app.setUpdaterOptions(rig.options());
    app.start();
    QMainWindow* window = app.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* slot = window->findChild<QWidget*>(QStringLiteral("updateBannerSlot"));
    // The banner is created in answer to this call, so it can be looked up in the slot only
    // afterwards.
    app.updaterController()->setUpdateAvailable(true);
    auto* banner = slot->findChild<UpdateBannerView*>();
    QVERIFY(banner);
    banner->transition()->finish();
    drain();
    QVERIFY(banner->isVisible());
    QWidget* host = slot->parentWidget();
    QVERIFY(waitUntil([&] { return banner->mapTo(host, QPoint(0, 0)).y() > 0; }));
    // The capsule's top edge is 50 below the content's top, centred; the banner leaves 14 around
    // it for its shadow (radius 10, 4 down).
    const QRect inHost(banner->mapTo(host, QPoint(0, 0)), banner->size());
    QVERIFY(qAbs(inHost.center().x() - host->width() / 2) <= 1);
    // The widget itself starts at 36, and its 14 of shadow room brings the visible edge to 50.
    QCOMPARE(inHost.top() + 14, 50);
    // Just above the capsule the content beneath takes the click, not the slot.
    const QPoint above = slot->mapFromParent(QPoint(inHost.center().x(), 20));
    QVERIFY(!slot->mask().contains(above));
    QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
    QVERIFY(!app.updaterController()->updateAvailable());
  }

  // A window builds each update view only once it has something to show, and then keeps it; a
  // window made while there is something shows it at once.
  void updateViewsAreBuiltWhenFirstNeeded_data() {
    QTest::addColumn<bool>("required");
    QTest::addColumn<bool>("beforeTheWindow");
    QTest::newRow("an update found later") << false << false;
    QTest::newRow("an update required later") << true << false;
    QTest::newRow("a window made again, an update available") << false << true;
    QTest::newRow("a window made again, an update required") << true << true;
  }
  void updateViewsAreBuiltWhenFirstNeeded() {
    QFETCH(bool, required);
    QFETCH(bool, beforeTheWindow);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ControllerRig rig;
    rig.currentBuild = 100;
    PictavoApp app(env.context());
    app.setUpdaterOptions(rig.options());
    app.start();
    QMainWindow* window = app.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(!window->findChild<UpdateBannerView*>());
    QVERIFY(!window->findChild<ForceUpdateView*>());
    // The empty banner slot leaves the content beneath the banner's place clickable.
    auto* bannerSlot = window->findChild<QWidget*>(QStringLiteral("updateBannerSlot"));
    QWidget* host = bannerSlot->parentWidget();
    // 60 lies just inside the capsule's future place, whose top edge is at 50. childAt() respects
    // masks, so it finds what a click there would reach.
    QWidget* hit = window->childAt(host->mapTo(window, QPoint(host->width() / 2, 60)));
    QVERIFY(hit && hit != bannerSlot && !bannerSlot->isAncestorOf(hit));

    if (beforeTheWindow) {
      // The change below then happens with no window to show it, and the next window has to pick
      // it up from the controller.
      window->close();
      QVERIFY(waitUntil([&] { return !app.mainWindow(); }));
    }
    if (required)
      requireUpdate(rig);
    else
      app.updaterController()->setUpdateAvailable(true);
    if (beforeTheWindow) {
      window = app.showMainWindow();
      QVERIFY(QTest::qWaitForWindowExposed(window));
      // The old slot went with its window, so the pointer has to be fetched again before use.
      bannerSlot = window->findChild<QWidget*>(QStringLiteral("updateBannerSlot"));
    }
    auto* banner = window->findChild<UpdateBannerView*>();
    auto* blocking = window->findChild<ForceUpdateView*>();
    auto* forceSlot = window->findChild<QWidget*>(QStringLiteral("forceUpdateSlot"));
    // Required, the banner has nothing to show.
    QCOMPARE(bool(banner), !required);
    QCOMPARE(bool(blocking), required);
    // The banner carries its own transition, while the blocking view's belongs to its slot. The
    // banner is not null where it is used here, because a failed QCOMPARE above would have left
    // the test.
    OverlayTransition* motion =
        required ? forceSlot->findChild<OverlayTransition*>() : banner->transition();
    QVERIFY(motion);
    // A change while the window shows brings the view in as before; a new window has it at rest.
    QCOMPARE(motion->isRunning(), !beforeTheWindow);
    if (!beforeTheWindow) {
      QVERIFY(motion->isEntering() && motion->snapshot()->isVisible());
      if (required) {
        QCOMPARE(motion->snapshot()->geometry(), forceSlot->geometry());
      } else {
        // It slides in from above the top edge to its place below it.
        const QRect rest = banner->geometry();
        QVERIFY(rest.top() > 0 && rest.width() > 0);
        QVERIFY(rest.bottom() + motion->snapshot()->motion().startOffset.y() < 0);
        motion->finish();
        // The place must be final before the slide starts; a banner laid out late would come to
        // rest somewhere other than where the slide was aimed.
        QCOMPARE(banner->geometry(), rest);
      }
      motion->finish();
    }
    drain();
    if (required) {
      QVERIFY(forceSlot->isVisible() && blocking->isVisible());
    } else {
      QVERIFY(banner->isShowing() && banner->isVisible());
      QVERIFY(bannerSlot->mask().contains(banner->geometry().center()));
      // Once there it stays, going and coming back as the update does.
      app.updaterController()->setUpdateAvailable(false);
      // Gone and back with no events in between: the way out is turned round into a way in on the
      // same banner, and no second one is built.
      app.updaterController()->setUpdateAvailable(true);
      QCOMPARE(window->findChildren<UpdateBannerView*>(), QList<UpdateBannerView*>{banner});
      QVERIFY(banner->transition()->isEntering());
    }
  }
};

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestUpdateViews)
#include "tst_updateviews.moc"
