#include <QApplication>
#include <QAtomicInt>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include "ViewsFixture.h"
#include "platform/Log.h"
#include "services/CacheManager.h"
#include "services/PlansService.h"
#include "services/SettingsManager.h"
#include "services/StripeService.h"
#include "views/common/SmallToggle.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/settings/SettingsRow.h"
#include "views/settings/SettingsView.h"

using namespace viewsfixture;

namespace {

// The app's palette of a theme, set while a test runs; the one before comes back at its end.
struct ScopedTheme {
  // Taken on construction, so the object must exist before the first theme change. The tests
  // declare it ahead of the view, which means the view is destroyed before the old palette
  // returns.
  const QPalette original = QApplication::palette();
  ~ScopedTheme() { QApplication::setPalette(original); }
  void operator()(bool dark) const {
    QApplication::setPalette(dark ? SettingsManager::darkPalette()
                                  : SettingsManager::lightPalette());
  }
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the rows for
// the slot of the same name without that ending.
class TestSettings : public QObject {
  Q_OBJECT
 private slots:
  // Follows one user from having no customer id to having one while the same view stays open, then
  // checks the toggles in both directions.
  void rowsFollowTheServices() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    const QString uid = signInApp(env, "settings@example.com");
    QVERIFY(!uid.isEmpty());
    auto& ctx = env.context();
    // The view is built only after the subscription has loaded, so the disabled manage row below
    // reflects a user without a customer and not a load still under way.
    QVERIFY(waitUntil([&] { return ctx.service<UserService>().isSubscriptionLoaded(); }));
    SettingsView view(ctx);
    QCOMPARE(view.size(), QSize(600, 500));
    QCOMPARE(view.cacheRow()->subtitle(), QStringLiteral("Free up disk space (Calculating...)"));
    view.show();
    // Read straight after show() with no wait between, so the size has to be filled in during
    // show() itself.
    QCOMPARE(view.cacheRow()->subtitle(), QStringLiteral("Free up disk space (0 KB)"));
    QCOMPARE(view.versionRow()->subtitle(), SettingsView::versionText());
    // No update action was given to this view. rowArrowsFollowTheTheme sets one and finds the same
    // row enabled.
    QVERIFY(!view.updatesRow()->isEnabled());

    // No customer: the row is off and a press sends nothing.
    CallableProbe portal;
    // Installed before the first press, so the single payload expected further down covers three
    // presses: one without a customer, which must send nothing, and two in a row with one, of
    // which only the first may send.
    portal.install(env, "createPortalSession", [](backend::CallableCallback reply) {
      reply(QVariant(QVariantMap{{"url", "https://portal.example.com/p"}}), std::nullopt);
    });
    QCOMPARE(view.manageRow()->subtitle(), QStringLiteral("Subscribe first to manage your plan"));
    QVERIFY(!view.manageRow()->isEnabled());
    // Called directly because a disabled row takes no click; this exercises the check inside the
    // view, not just the row's state.
    view.manageSubscription();
    QVERIFY(!view.isManageLoading());

    // The customer arrives while the window is open.
    QVERIFY(setSubscription(env, uid, {{"stripeCustomerId", "cus_9"}, {"status", "active"}}));
    QVERIFY(waitUntil([&] { return view.manageRow()->isEnabled(); }));
    QCOMPARE(view.manageRow()->subtitle(),
             QStringLiteral("Change plan, update payment method, or cancel"));
    OpenedUrls opened;
    view.manageSubscription();
    view.manageSubscription();  // one request at a time
    QVERIFY(view.isManageLoading());
    QVERIFY(waitUntil([&] { return !view.isManageLoading(); }));
    QCOMPARE(portal.payloads.size(), 1);
    QCOMPARE(opened.urls, QList<QUrl>{QUrl("https://portal.example.com/p")});

    // The switches write the preferences.
    auto& settings = ctx.service<SettingsManager>();
    QVERIFY(view.hapticToggle()->isOn());
    view.hapticToggle()->click();
    QVERIFY(!settings.hapticFeedbackEnabled());
    QVERIFY(!view.hapticToggle()->isOn());
    // Changed through the service this time, so the toggle has to follow a preference it did not
    // write itself.
    settings.setShowExamples(false);
    QVERIFY(!view.examplesToggle()->isOn());
  }

  // A row that is off dims its title and its subtitle alike, in light and in dark, and still
  // after a live switch of the theme either way.
  void disabledRowDimsBothLines_data() {
    QTest::addColumn<bool>("dark");  // the theme first shown; then the other, live
    QTest::newRow("light, then dark") << false;
    QTest::newRow("dark, then light") << true;
  }
  void disabledRowDimsBothLines() {
    QFETCH(bool, dark);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ScopedTheme theme;
    theme(dark);
    SettingsView view(env.context());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Finds the label by the text it shows. An invalid colour means no label matched, which the
    // isValid check below turns into a failure for the row that is on.
    const auto line = [](SettingsRow* row, const QString& text) {
      for (StyledLabel* label : row->findChildren<StyledLabel*>())
        if (label->text() == text) return label->textColor();
      return QColor();
    };
    const auto check = [&] {
      SettingsRow* on = view.versionRow();
      SettingsRow* off = view.updatesRow();
      QVERIFY(on->isEnabled() && !off->isEnabled());
      const QColor onTitle = line(on, on->title());
      const QColor onSubtitle = line(on, on->subtitle());
      const QColor offTitle = line(off, off->title());
      const QColor offSubtitle = line(off, off->subtitle());
      QVERIFY(onTitle.isValid() && onSubtitle.isValid());
      QVERIFY2(offTitle != onTitle, qPrintable(offTitle.name(QColor::HexArgb)));
      QVERIFY2(offSubtitle != onSubtitle, qPrintable(offSubtitle.name(QColor::HexArgb)));
      // The subtitle is the title's ink at a lower strength, on and off alike.
      QCOMPARE(offSubtitle.rgb(), offTitle.rgb());
      // rgb() leaves the alpha out, so the comparison above covers the hue alone and the strength
      // needs this check of its own.
      QVERIFY(offSubtitle.alpha() < offTitle.alpha());
    };
    check();
    // A failing QVERIFY or QCOMPARE inside the lambda returns from the lambda only, so the test
    // has to stop itself here before it switches the theme.
    if (QTest::currentTestFailed()) return;
    // For the row "light, then dark" the flag is false: the view was built under the light
    // palette, and !false now sets the dark one.
    theme(!dark);
    // Lets events posted by the palette change reach the labels before their colours are read
    // again.
    QCoreApplication::processEvents();
    check();
  }

  // A row's trailing arrow is the palette's secondary ink while its row is on and a faint grey
  // while it is off, in light and in dark, and still after a live switch of the theme.
  void rowArrowsFollowTheTheme_data() { disabledRowDimsBothLines_data(); }
  // Needs one row on and one off at the same time: the update action turns the updates row on, and
  // without a signed-in customer the manage row stays off.
  void rowArrowsFollowTheTheme() {
    QFETCH(bool, dark);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ScopedTheme theme;
    theme(dark);
    SettingsView view(env.context());
    view.setCheckForUpdatesAction([] {});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The strongest pixel of the arrow as drawn.
    const auto inkOf = [](SettingsRow* row) {
      auto* arrow = row->findChild<QWidget*>(QStringLiteral("rowArrow"));
      if (!arrow) return QColor();
      // Drawn alone over nothing, so its own ink is all there is.
      QImage drawn(arrow->size(), QImage::Format_ARGB32);
      // A new QImage holds undefined pixels, so it must be cleared before the search for the
      // strongest one.
      drawn.fill(Qt::transparent);
      // The flags leave out DrawWindowBackground, which is part of render()'s default; a painted
      // background could be more opaque than the arrow and be picked as its ink.
      arrow->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
      // Starts at alpha 0, so an arrow that draws nothing comes back fully transparent and fails
      // the lower alpha bound in near().
      QColor strongest(0, 0, 0, 0);
      for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
          if (drawn.pixelColor(x, y).alpha() > strongest.alpha())
            strongest = drawn.pixelColor(x, y);
      return strongest;
    };
    // The ink's colour, at nearly its strength (a thin stroke covers no pixel whole).
    const auto near = [](const QColor& drawn, const QColor& ink) {
      // Each colour channel may differ by 4, and the alpha may fall to 80 percent of the ink's.
      // For an ink of alpha 76 the drawn alpha may lie from 61 to 78, since 76 * 0.8 is 60.8 and
      // 76 + 2 is 78.
      return qAbs(drawn.red() - ink.red()) <= 4 && qAbs(drawn.green() - ink.green()) <= 4 &&
             qAbs(drawn.blue() - ink.blue()) <= 4 && drawn.alpha() <= ink.alpha() + 2 &&
             drawn.alpha() >= ink.alpha() * 0.8;
    };
    // Computed once because it does not depend on the palette; the secondary ink does, so check()
    // asks for it afresh on each run.
    const QColor faint = viewstyle::withAlpha(QColor(Qt::gray), 0.3);
    const auto check = [&] {
      QVERIFY(view.updatesRow()->isEnabled() && !view.manageRow()->isEnabled());
      const QColor on = inkOf(view.updatesRow());
      const QColor off = inkOf(view.manageRow());
      const QColor secondary = viewstyle::secondaryText(&view);
      QVERIFY2(near(on, secondary),
               qPrintable(on.name(QColor::HexArgb) + " for " + secondary.name(QColor::HexArgb)));
      QVERIFY2(near(off, faint), qPrintable(off.name(QColor::HexArgb)));
    };
    check();
    if (QTest::currentTestFailed()) return;
    theme(!dark);
    QCoreApplication::processEvents();
    check();
    if (QTest::currentTestFailed()) return;
    // The action stays set here, so this shows that the enabled flag alone can turn the row off
    // and fade its arrow.
    view.setCheckForUpdatesEnabled(false);
    const QColor turnedOff = inkOf(view.updatesRow());
    QVERIFY2(near(turnedOff, faint), qPrintable(turnedOff.name(QColor::HexArgb)));
  }

  // The provider's first callback must run on the main thread and its second away from it; the
  // third reports the size the row displays.
  void clearingTheCaches() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& cache = env.context().service<CacheManager>();
    // Atomic because the callbacks run on different threads. The two thread flags are only ever
    // set, so a 0 at the end proves that no call came on the main thread.
    QAtomicInt clears;
    QAtomicInt onMainThread;
    QAtomicInt memoryOnMainThread;
    cache.registerProvider(CacheProvider{"probe",
                                         [&memoryOnMainThread] {
                                           // The caches' memory belongs to the main thread.
                                           if (QThread::currentThread() == qApp->thread())
                                             memoryOnMainThread.storeRelease(1);
                                         },
                                         [&clears, &onMainThread] {
                                           clears.fetchAndAddOrdered(1);
                                           if (QThread::currentThread() == qApp->thread())
                                             onMainThread.storeRelease(1);
                                         },
                                         [] { return qint64(3 * 1024 * 1024); }});
    SettingsView view(env.context());
    view.show();
    // The provider reports 3 * 1024 * 1024 = 3145728 bytes, shown as 3.0 MB. It had to be
    // registered before show(), which fills in the size.
    QCOMPARE(view.cacheRow()->subtitle(), QStringLiteral("Free up disk space (3.0 MB)"));
    view.clearImageCache();
    view.clearImageCache();  // ignored while clearing
    QVERIFY(view.isCacheClearing());
    QVERIFY(waitUntil([&] { return view.isCacheCleared(); }));
    QCOMPARE(clears.loadAcquire(), 1);
    QCOMPARE(onMainThread.loadAcquire(), 0);  // the window stays responsive meanwhile
    QCOMPARE(memoryOnMainThread.loadAcquire(), 1);
    QCOMPARE(view.cacheRow()->title(), QStringLiteral("Cache Cleared"));
    QCOMPARE(view.cacheRow()->subtitle(), QStringLiteral("All cached images removed"));
    QCOMPARE(view.cacheRow()->icon(), QStringLiteral("checkmark"));
    QVERIFY(view.clearedResetTimer().isActive());
    QCOMPARE(view.clearedResetTimer().interval(), 3000);
    // Changing the interval of a running QTimer restarts it, so with 0 it fires on the next pass
    // of the event loop.
    view.clearedResetTimer().setInterval(0);  // run the 3 s reset now
    QVERIFY(waitUntil([&] { return !view.isCacheCleared(); }));
    QCOMPARE(view.cacheRow()->title(), QStringLiteral("Clear Image Cache"));
    // The provider still reports 3 MB, so the 0 KB shown after the reset is not a fresh reading of
    // it.
    QCOMPARE(view.cacheRow()->subtitle(), QStringLiteral("Free up disk space (0 KB)"));
  }

  void closesWithTheKeyboard_data() {
    QTest::addColumn<QKeyCombination>("keys");
    QTest::newRow("Escape") << QKeyCombination(Qt::Key_Escape);
    QTest::newRow("Ctrl+W") << QKeyCombination(Qt::ControlModifier, Qt::Key_W);
  }

  void closesWithTheKeyboard() {
    QFETCH(QKeyCombination, keys);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // The settings window as the app makes it: the page inside a window of its own.
    QWidget window;
    window.setWindowTitle("Settings");
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the page and is declared after the environment, so both are gone before the
    // services they use.
    layout->addWidget(new SettingsView(env.context(), &window));
    window.show();
    window.activateWindow();
    // Qt hands shortcuts to the active window only, so the key must not be sent earlier.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, keys.key(), keys.keyboardModifiers());
    QVERIFY(!window.isVisible());
  }

  // Closing the window while the folders are still being deleted neither waits for them nor
  // hears back: the clearing finishes in the background.
  void closingWhileClearing() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& cache = env.context().service<CacheManager>();
    // Starts with no permits, so the deletion blocks until gate.release(). The provider borrows
    // this and the two flags by reference, so the clearing must have ended before the test
    // returns.
    QSemaphore gate;
    QAtomicInt deleting;
    QAtomicInt cleared;
    cache.registerProvider(CacheProvider{"slow disk", [] {},
                                         [&] {
                                           // Set before blocking, which lets the test delete the
                                           // view at a moment when the deletion is certainly under
                                           // way.
                                           deleting.storeRelease(1);
                                           // Bounded, so that a view that waits cannot hang
                                           // the test.
                                           gate.tryAcquire(1, 10000);
                                           // Also reached when the 10 s run out. A view whose
                                           // destructor waited would therefore return with this
                                           // already 1, and the check for 0 after the delete would
                                           // fail.
                                           cleared.storeRelease(1);
                                         },
                                         [] { return qint64(0); }});
    pictavo::LogCapture log;
    auto* view = new SettingsView(env.context());
    view->show();
    view->clearImageCache();
    QVERIFY(waitUntil([&] { return deleting.loadAcquire() == 1; }));
    delete view;
    QCOMPARE(cleared.loadAcquire(), 0);  // closed at once, not after the clearing
    gate.release();
    // With the view gone, the cache manager's own log line is what tells that the background work
    // has ended.
    QVERIFY(waitUntil([&] { return log.contains("🗑️ CacheManager: All caches cleared"); }));
    QCoreApplication::processEvents();  // the answer has nowhere to go, and goes nowhere
    QCOMPARE(cleared.loadAcquire(), 1);
  }

  // The portal's answer, then the configured link (the local backend's own portal page).
  void portalFallbackChain_data() {
    // "answer" picks the probe's reply, "fallback" says whether the configured link is expected in
    // place of the portal's, and "line" is the start of a log line that must appear. "configured"
    // and "browser" set whether a link exists and whether opening an address succeeds.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<bool>("browser");
    QTest::newRow("portal url") << "url" << false
                                << "✅ Opening portal URL: https://portal.example.com" << true
                                << true;
    QTest::newRow("error") << "error" << true << "⚠️ Portal API error, using fallback: " << true
                           << true;
    QTest::newRow("invalid answer")
        << "invalid" << true << "⚠️ Invalid response, using fallback portal" << true << true;
    QTest::newRow("error, no link configured")
        << "error" << true << "⚠️ Portal API error, using fallback: " << false << true;
    QTest::newRow("portal url, no browser")
        << "url" << false << "❌ The browser could not be opened for https://portal.example.com"
        << true << false;
    QTest::newRow("fallback, no browser")
        << "error" << true << "❌ The browser could not be opened for " << true << false;
  }

  void portalFallbackChain() {
    QFETCH(QString, answer);
    QFETCH(bool, fallback);
    QFETCH(QString, line);
    QFETCH(bool, configured);
    QFETCH(bool, browser);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    const QString uid = signInApp(env, "portal@example.com");
    QVERIFY(!uid.isEmpty());
    auto& ctx = env.context();
    auto& plans = ctx.service<PlansService>();
    QVERIFY(waitUntil([&] { return plans.customerPortalURL().has_value(); }));
    if (!configured) {
      // Writes app settings that hold no portal link. The service is then made to read them again,
      // and the test goes on only once its link is gone.
      QVERIFY(!env.backend().store().setDocument(
          "config/app",
          {{"freeCredits",
            QVariantMap{{"enabled", true}, {"amount", 50}, {"deviceLimitEnabled", false}}}}));
      bool read = false;
      plans.fetchAppConfig([&] { read = true; });
      QVERIFY(waitUntil([&] { return read; }));
      QVERIFY(!plans.customerPortalURL());
    }
    // Without a customer id a press sends no request, so the view must not be pressed before the
    // user service has seen this one.
    QVERIFY(setSubscription(env, uid, {{"stripeCustomerId", "cus_1"}}));
    QVERIFY(waitUntil([&] {
      return ctx.service<UserService>().subscriptionInfo().stripeCustomerId.has_value();
    }));
    CallableProbe portal;
    portal.install(env, "createPortalSession", [answer](backend::CallableCallback reply) {
      if (answer == "error")
        reply(std::nullopt, backend::Error{backend::ErrorCode::Internal, "down", {}});
      else if (answer == "invalid")
        reply(QVariant(QVariantMap{{"link", "x"}}), std::nullopt);
      else
        reply(QVariant(QVariantMap{{"url", "https://portal.example.com/p"}}), std::nullopt);
    });
    pictavo::LogCapture log;
    OpenedUrls urls;
    // When false, the address is still recorded but the opening counts as failed, which is why the
    // rows without a browser also expect one address.
    urls.opens = browser;
    SettingsView view(ctx);
    view.manageSubscription();
    if (!configured) {
      // No address is opened in this case, so the log line is what marks the end of the chain.
      QVERIFY(waitUntil([&] { return log.contains("⚠️ No portal URL configured"); }));
      QVERIFY(!view.isManageLoading());
      QVERIFY(urls.urls.isEmpty());
      QVERIFY(!log.startingWith(line).isEmpty());
      return;
    }
    QVERIFY(waitUntil([&] { return !view.isManageLoading() && !urls.urls.isEmpty(); }));
    QVERIFY2(!log.startingWith(line).isEmpty(), qPrintable(log.lines().join('\n')));
    // The optional can be dereferenced because the one row without a configured link has already
    // returned above.
    const QUrl expected =
        fallback ? QUrl(*plans.customerPortalURL()) : QUrl("https://portal.example.com/p");
    QCOMPARE(urls.urls, QList<QUrl>{expected});
    if (fallback) QVERIFY(!log.startingWith("🔗 Opening config portal URL: ").isEmpty());
    // Without a browser the row says so rather than nothing happening.
    QCOMPARE(view.manageRow()->subtitle(),
             browser ? QStringLiteral("Change plan, update payment method, or cancel")
                     : StripeService::browserFailure);
    if (browser) return;
    portal.payloads.clear();
    urls.opens = true;
    view.manageSubscription();  // a new press starts afresh
    // Checked before any wait: the press itself must clear the failure text, not the answer that
    // follows.
    QCOMPARE(view.manageRow()->subtitle(),
             QStringLiteral("Change plan, update payment method, or cancel"));
    // The address from the failed attempt is still in the list, so the retry brings the count from
    // 1 to 2.
    QVERIFY(waitUntil([&] { return !view.isManageLoading() && urls.urls.size() == 2; }));
    QCOMPARE(view.manageRow()->subtitle(),
             QStringLiteral("Change plan, update payment method, or cancel"));
  }
};

// Supplies main() with the application object and runs the slots. The .moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
