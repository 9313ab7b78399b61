/*
 * Runs the onboarding flow and its sign-in and plans pages against a test backend, checking the
 * step reached, the messages shown and how often onboarding completes. Each test builds its own
 * TestEnvironment first, then a flow, a page or the whole app, and triggers one event after
 * another. Sign-in, user documents and checkout answers arrive asynchronously, so results are
 * mostly awaited with waitUntil. A subscription meant to count at sign-in has to be written before
 * the app signs in, because the flow decides from the user document it reads then.
 */
#include <QLabel>
#include <QMainWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "ViewsFixture.h"
#include "app/PictavoApp.h"
#include "platform/Log.h"
#include "services/Notifications.h"
#include "services/PlansService.h"
#include "services/StripeService.h"
#include "views/onboarding/OnboardingContainerView.h"
#include "views/onboarding/OnboardingFlow.h"
#include "views/onboarding/OnboardingPlanCard.h"
#include "views/onboarding/OnboardingPlansView.h"
#include "views/onboarding/OnboardingSignInView.h"
#include "views/common/PaintedButton.h"

using Step = OnboardingFlow::OnboardingStep;
using namespace viewsfixture;

namespace {

// An account made on the sign-up page, with the given subscription written before the app
// ever reads its user document.
QString createAccount(TestEnvironment& env, const QString& email, const QVariantMap& subscription) {
  // The uid is read from the query of the address the submitted form redirects to. An empty result
  // covers both a failed sign-up and a failed subscription write, so callers test isEmpty() before
  // going on.
  const auto made = accountfixture::submitSignIn(env, true, email, QStringLiteral("Tester"));
  const QString uid = QUrlQuery(made.location).queryItemValue(QStringLiteral("uid"));
  if (uid.isEmpty()) return {};
  // An empty map skips the write, so "none" leaves the account just as sign-up made it.
  if (!subscription.isEmpty() && !setSubscription(env, uid, subscription)) return {};
  return uid;
}

// Lets a data row name a subscription by string. An unknown name gives the same empty map as
// "none", so a misspelt row would run as a user without a subscription.
QVariantMap subscriptionNamed(const QString& kind) {
  if (kind == "none") return {};
  if (kind == "active") return {{"status", "active"}, {"plan", "pro"}};
  if (kind == "activeEmptyPlan") return {{"status", "active"}, {"plan", ""}};
  if (kind == "activeNoPlan") return {{"status", "active"}};
  if (kind == "capitalActive") return {{"status", "Active"}, {"plan", "pro"}};
  if (kind == "lapsed") return {{"status", "canceled"}, {"plan", "pro"}};
  return {};
}

}  // namespace

class TestOnboarding : public QObject {
  Q_OBJECT
 private slots:
  // In the completed rows expectedStep is the step the flow was already on, because completing
  // does not move it: an active user who appears stays on signIn while the completion signal
  // fires.
  void flowTransitions_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("subscription");
    QTest::addColumn<int>("expectedStep");
    QTest::addColumn<bool>("completed");
    // Steps travel as int, which QTest can store and print without the enum being registered as a
    // metatype.
    const int signIn = int(Step::signIn), plans = int(Step::plans);
    QTest::newRow("appear signed out") << "appearSignedOut"
                                       << "none" << signIn << false;
    QTest::newRow("appear, no subscription") << "appear"
                                             << "none" << plans << false;
    QTest::newRow("appear, active") << "appear"
                                    << "active" << signIn << true;
    // This row and the next mark the boundary for a plan: an empty string under the key still
    // counts as subscribed, while a missing key leads to the plans step.
    QTest::newRow("appear, active with empty plan") << "appear"
                                                    << "activeEmptyPlan" << signIn << true;
    QTest::newRow("appear, active without plan") << "appear"
                                                 << "activeNoPlan" << plans << false;
    // The status is matched by case: "Active" does not count as "active", so the user is shown the
    // plans.
    QTest::newRow("appear, status Active") << "appear"
                                           << "capitalActive" << plans << false;
    QTest::newRow("appear, lapsed") << "appear"
                                    << "lapsed" << plans << false;
    QTest::newRow("sign-in, no subscription") << "signIn"
                                              << "none" << plans << false;
    QTest::newRow("sign-in, active") << "signIn"
                                     << "active" << signIn << true;
    QTest::newRow("permissions done, none") << "permissions"
                                            << "none" << plans << false;
    // The test places the flow on permissions first, so ending there shows that an active user
    // completes without passing through plans.
    QTest::newRow("permissions done, active") << "permissions"
                                              << "active" << int(Step::permissions) << true;
    QTest::newRow("plans done") << "plans"
                                << "none" << plans << true;
  }

  // Plays one event on a flow and checks three results together: the final step, the number of
  // completion signals and the stored completion flag.
  void flowTransitions() {
    QFETCH(QString, event);
    QFETCH(QString, subscription);
    QFETCH(int, expectedStep);
    QFETCH(bool, completed);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& auth = env.context().service<AuthManager>();
    auto& users = env.context().service<UserService>();
    std::unique_ptr<OnboardingFlow> flow;
    int completions = 0;
    // Construction is put off so that each event can choose whether the flow exists before or
    // after sign-in. The counter is connected at once, before any event can complete the flow.
    auto makeFlow = [&] {
      flow = std::make_unique<OnboardingFlow>(auth, users);
      connect(flow.get(), &OnboardingFlow::onboardingCompleted, this, [&] { ++completions; });
    };
    // For this event the sign-in itself is the trigger, so the flow must already be watching. The
    // other events get their flow after the user document has loaded, which leaves the later call
    // as the trigger.
    if (event == "signIn") makeFlow();
    if (event != "appearSignedOut") {
      QVERIFY(!createAccount(env, "flow@example.com", subscriptionNamed(subscription)).isEmpty());
      // The account was made just above, with its subscription; false is passed in this file
      // wherever createAccount has already run.
      QVERIFY(!signInApp(env, "flow@example.com", false).isEmpty());
    }
    // With the subscription loaded, the decision has its data at hand. The signed-out row has no
    // document to wait for, so its condition holds immediately.
    if (!flow) {
      QVERIFY(
          waitUntil([&] { return users.isSubscriptionLoaded() || event == "appearSignedOut"; }));
      makeFlow();
    }
    if (event.startsWith("appear")) flow->handleAppear();
    if (event == "permissions") {
      flow->setCurrentStep(Step::permissions);
      flow->finishOrShowPlans();
    }
    // Reaching plans is checked before completing, so the later comparison shows that
    // completeOnboarding leaves the step alone.
    if (event == "plans") {
      flow->handleAppear();
      QCOMPARE(flow->currentStep(), Step::plans);
      flow->completeOnboarding();
    }
    // A completed row waits for the signal, since its step can equal the starting one: "appear,
    // active" expects signIn, and a wait on the step would pass before anything had happened. The
    // other rows also wait for isDeciding to drop, so a step seen in mid-decision is not taken as
    // final.
    if (completed)
      QVERIFY(waitUntil([&] { return completions == 1; }));
    else
      QVERIFY(waitUntil(
          [&] { return int(flow->currentStep()) == expectedStep && !flow->isDeciding(); }));
    QCOMPARE(int(flow->currentStep()), expectedStep);
    QCOMPARE(completions, completed ? 1 : 0);
    // The flag is read through a static call, so it reflects state kept outside this flow object.
    QCOMPARE(OnboardingFlow::hasCompletedOnboarding(), completed);
  }

  void signInPageOpensTheSitePages() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // Records the addresses the page asks to open, so it has to exist before the first click.
    OpenedUrls opened;
    OnboardingSignInView page(env.context().service<AuthManager>());
    page.signInButton()->click();
    // A second click opens the page again: a user who closed the browser tab can retry without the
    // first attempt blocking it.
    page.signInButton()->click();
    page.createButton()->click();
    QCOMPARE(opened.urls.size(), 3);
    QCOMPARE(opened.urls[0].path(), QStringLiteral("/login/"));
    QCOMPARE(opened.urls[1].path(), QStringLiteral("/login/"));
    QCOMPARE(page.messageText(), QString());
    QCOMPARE(opened.urls[2].path(), QStringLiteral("/signup/"));
    // The redirect tells the site to hand the account back through the app's own URL scheme. Full
    // decoding makes the comparison independent of how the query escaped the colon and slashes.
    QCOMPARE(QUrlQuery(opened.urls[2]).queryItemValue("redirect", QUrl::FullyDecoded),
             QStringLiteral("pictavo://auth"));
  }

  // When a sign-in cannot go on, the page says why; the next click that opens a page clears it.
  void signInPageSaysWhySignInStopped_data() {
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("message");
    QTest::newRow("link after a restart") << "link"
                                          << "That sign-in link has expired. Please sign in again.";
    QTest::newRow("browser does not open") << "browser"
                                           << "Couldn't open your browser. Please try again.";
  }
  void signInPageSaysWhySignInStopped() {
    QFETCH(QString, cause);
    QFETCH(QString, message);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& auth = env.context().service<AuthManager>();
    OnboardingSignInView page(auth);
    page.resize(900, 700);
    page.show();
    if (cause == "link") {
      // The form is submitted without the page's button having been clicked, so this app has no
      // sign-in of its own under way when the link arrives, just as after a restart.
      const auto made = accountfixture::submitSignIn(env, true, "back@example.com", "Back");
      QCOMPARE(made.status, 303);
      auth.handleURL(made.location);
    } else {
      // A hook returning false plays a browser that refuses to open. It is removed right after the
      // click, because it is global and would otherwise affect later openings.
      platform::Browser::setOpenHook([](const QUrl&) { return false; });
      page.signInButton()->click();
      platform::Browser::setOpenHook({});
    }
    // Compared without waiting: both causes must set the message before their call returns.
    QCOMPARE(page.messageText(), message);
    // Gives the event loop a moment, so that the label is laid out and a sign-in finishing late
    // would show up in the next check.
    QTest::qWait(20);
    QVERIFY(!auth.isAuthenticated());
    // The whole sentence shows, wrapped rather than clipped.
    auto* label = page.findChild<QLabel*>("signInMessage");
    QVERIFY(label && label->isVisible());
    // heightForWidth gives the height the wrapped text needs at the label's current width; a
    // smaller label would cut off lines. The next check maps the label into page coordinates to
    // prove that it lies wholly inside the page.
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    QVERIFY(page.rect().contains(QRect(label->mapTo(&page, QPoint(0, 0)), label->size())));

    OpenedUrls opened;
    page.signInButton()->click();
    QCOMPARE(opened.urls.size(), 1);
    QCOMPARE(page.messageText(), QString());
  }

  // The decision waits for the user document: a paying user never sees the plans step.
  void signInWaitsForTheUserDocument() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // Built before the sign-in and never told to appear, so the change of authentication alone has
    // to start the decision.
    OnboardingFlow flow(env.context().service<AuthManager>(), env.context().service<UserService>());
    QList<Step> steps;
    connect(&flow, &OnboardingFlow::currentStepChanged, this, [&](Step s, bool) { steps << s; });
    // Latches with OR, because deciding can rise and fall again while waitUntil is running and a
    // later look would miss it.
    bool decidingSeen = false;
    connect(&flow, &OnboardingFlow::isDecidingChanged, this, [&](bool d) { decidingSeen |= d; });
    QSignalSpy completions(&flow, &OnboardingFlow::onboardingCompleted);
    QVERIFY(!createAccount(env, "payer@example.com", subscriptionNamed("active")).isEmpty());
    QVERIFY(!signInApp(env, "payer@example.com", false).isEmpty());
    QVERIFY(waitUntil([&] { return completions.count() == 1; }));
    QVERIFY(decidingSeen);
    QVERIFY(!flow.isDeciding());
    // An empty list means the flow went from signIn straight to completion; even a brief visit to
    // plans would have been recorded.
    QVERIFY(steps.isEmpty());
  }

  void signOutReturnsToSignIn() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& auth = env.context().service<AuthManager>();
    OnboardingFlow flow(auth, env.context().service<UserService>());
    // This account has no active subscription, so the flow settles on plans and the logout has a
    // step to return from.
    QVERIFY(!signInApp(env, "leaver@example.com").isEmpty());
    QVERIFY(waitUntil([&] { return flow.currentStep() == Step::plans; }));
    auth.logout();
    // Checked with no wait in between: the flow must go back during logout() itself.
    QCOMPARE(flow.currentStep(), Step::signIn);
    QVERIFY(!OnboardingFlow::hasCompletedOnboarding());
  }

  // A user document that cannot be read in time leaves the spinner for the plans step; a
  // subscription that reads as active afterwards still completes onboarding.
  void unreadUserDocumentDoesNotBlock() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& auth = env.context().service<AuthManager>();
    auto& users = env.context().service<UserService>();
    const QString uid = createAccount(env, "slow@example.com", {});
    QVERIFY(!uid.isEmpty());
    QVERIFY(!signInApp(env, "slow@example.com", false).isEmpty());
    // Waiting for the first load before stopping the listener keeps a late reply from filling in
    // the document after the new flow has been built.
    QVERIFY(waitUntil([&] { return users.isSubscriptionLoaded(); }));
    users.stopListening();  // signed in, document unread
    pictavo::LogCapture log;
    OnboardingFlow flow(auth, users);
    QSignalSpy completions(&flow, &OnboardingFlow::onboardingCompleted);
    flow.handleAppear();
    QVERIFY(flow.isDeciding());
    QVERIFY(flow.decisionTimer().isActive());
    QCOMPARE(flow.decisionTimer().interval(), 15000);
    // Changing the interval of a running QTimer restarts it, so the timeout comes on the next pass
    // of the event loop instead of after 15 seconds. The real interval was checked just before.
    flow.decisionTimer().setInterval(0);  // run out the wait now
    QVERIFY(waitUntil([&] { return flow.currentStep() == Step::plans; }));
    QVERIFY(!flow.isDeciding());
    QVERIFY(log.contains("⚠️ User document not read in time; showing the plans"));
    QCOMPARE(completions.count(), 0);

    // Written while nobody is listening, so the flow learns of it only when startListening reads
    // the document again. Completion must then come from the plans step without another
    // handleAppear.
    QVERIFY(setSubscription(env, uid, subscriptionNamed("active")));
    users.startListening(uid);
    QVERIFY(waitUntil([&] { return completions.count() == 1; }));
    QVERIFY(OnboardingFlow::hasCompletedOnboarding());
  }

  // Each row is one way for the payment wait to end; completes tells whether that ending also
  // finishes onboarding or hands the page back to the user.
  void plansPageWaitEnds_data() {
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("completes");
    QTest::newRow("payment success") << "success" << true;
    QTest::newRow("payment cancelled") << "cancelled" << false;
    QTest::newRow("Cancel clicked") << "cancel" << false;
    QTest::newRow("subscription becomes active") << "active" << true;
    QTest::newRow("checkout fails") << "error" << false;
    QTest::newRow("answer without url") << "invalid" << false;
    QTest::newRow("no browser to open the page") << "no browser" << false;
  }

  // Starts a checkout from the first card, ends the wait in the given way and checks the
  // completion count. After an ending that does not complete, the free choice must work again.
  void plansPageWaitEnds() {
    QFETCH(QString, ending);
    QFETCH(bool, completes);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    const QString uid = signInApp(env, "waiter@example.com");
    QVERIFY(!uid.isEmpty());
    auto& ctx = env.context();
    auto& users = ctx.service<UserService>();
    auto& plans = ctx.service<PlansService>();
    // Both loads must be done before the page is built, since its cards are compared with the
    // plans straight away and the user must already read as unsubscribed.
    QVERIFY(waitUntil([&] { return users.isSubscriptionLoaded() && !plans.plans().isEmpty(); }));
    CallableProbe probe;
    // Answers the checkout call in place of the backend and keeps its payloads. The "invalid" row
    // sends the number 42 as url, so the key is present but holds no string.
    probe.install(env, "createCheckoutSession", [ending](backend::CallableCallback reply) {
      if (ending == "error")
        reply(std::nullopt,
              backend::Error{backend::ErrorCode::Internal, "Payment service down", {}});
      else if (ending == "invalid")
        reply(QVariant(QVariantMap{{"url", 42}}), std::nullopt);
      else
        reply(QVariant(QVariantMap{{"url", "https://checkout.example.com/s/1"}}), std::nullopt);
    });
    OpenedUrls opened;
    opened.opens = ending != "no browser";
    int completions = 0;
    OnboardingPlansView page(plans, users, ctx.service<StripeService>(), ctx.notifications(),
                             [&] { ++completions; });
    page.resize(1000, 700);
    page.show();
    QCOMPARE(page.cards().size(), plans.plans().size());
    page.cards().first()->button()->click();
    // The wait must begin within the click, before the checkout call has answered, or a second
    // choice could slip in.
    QVERIFY(page.isWaitingForPayment());
    // While waiting, the column takes no clicks.
    page.startWithFree();
    QCOMPARE(completions, 0);
    QVERIFY(waitUntil([&] { return probe.payloads.size() == 1; }));
    if (ending == "error" || ending == "invalid" || ending == "no browser") {
      QVERIFY(waitUntil([&] { return !page.isWaitingForPayment(); }));
      const QString failure = ending == "error"     ? QStringLiteral("Payment service down")
                              : ending == "invalid" ? QStringLiteral("Invalid response")
                                                    : StripeService::browserFailure;
      QCOMPARE(page.errorText(), QStringLiteral("Checkout failed: ") + failure);
      // A refused opening is still recorded, hence one address for "no browser"; the two failed
      // answers never get as far as opening a page.
      QCOMPARE(opened.urls.size(), ending == "no browser" ? 1 : 0);
    } else {
      QVERIFY(waitUntil([&] { return opened.urls.size() == 1; }));
      // Opening the checkout page does not end the wait. It lasts until one of the endings below.
      QVERIFY(page.isWaitingForPayment());
      if (ending == "success") ctx.notifications().post(Notifications::paymentSuccess);
      if (ending == "cancelled") ctx.notifications().post(Notifications::paymentCancelled);
      if (ending == "cancel") page.findChild<PaintedButton*>("cancelWaiting")->click();
      // Goes through the stored user document rather than a notification, so the page has to
      // notice the change by way of UserService.
      if (ending == "active") QVERIFY(setSubscription(env, uid, subscriptionNamed("active")));
      QVERIFY(waitUntil([&] { return !page.isWaitingForPayment(); }));
    }
    QCOMPARE(completions, completes ? 1 : 0);
    if (!completes) {
      // The same choice was ignored during the wait; now it must complete exactly once, which
      // shows the column takes clicks again.
      page.findChild<PaintedButton*>("startWithFree")->click();
      QCOMPARE(completions, 1);
    }
  }

  // A new user signs up in the browser, buys a plan on the checkout page and lands in the
  // workspace with the plan's credits.
  void endToEndSignUpAndCheckout() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& ctx = env.context();
    OpenedUrls opened;
    pictavo::LogCapture log;
    PictavoApp app(ctx);
    app.start();
    // A user who has not completed onboarding gets the onboarding container as root view;
    // qobject_cast gives null for any other view.
    auto* container = qobject_cast<OnboardingContainerView*>(app.rootView());
    QVERIFY(container);
    QSignalSpy completed(container, &OnboardingContainerView::onboardingCompleted);
    QCOMPARE(container->flow().currentStep(), Step::signIn);

    // "Create one" opens the sign-up page; its form hands the account back to the app.
    auto* signInPage = qobject_cast<OnboardingSignInView*>(container->currentPage());
    QVERIFY(signInPage);
    signInPage->createButton()->click();
    QCOMPARE(opened.urls.size(), 1);
    QCOMPARE(opened.urls.first().path(), QStringLiteral("/signup/"));
    const auto signedUp =
        accountfixture::submitOnPage(opened.urls.first(), "new@example.com", "New User");
    QCOMPARE(signedUp.location.host(), QStringLiteral("auth"));
    // Hands the link over as the desktop would when the browser follows the redirect to the app's
    // scheme.
    app.openURLs({signedUp.location});
    QVERIFY(waitUntil([&] { return container->flow().currentStep() == Step::plans; }));
    QCOMPARE(app.rootView(), container);

    auto* plansPage = qobject_cast<OnboardingPlansView*>(container->currentPage());
    QVERIFY(plansPage);
    QVERIFY(waitUntil([&] { return !plansPage->cards().isEmpty(); }));
    OnboardingPlanCard* pro = nullptr;
    // Picked by id, so the test does not depend on the order of the cards.
    for (auto* card : plansPage->cards())
      if (card->plan().id == "pro") pro = card;
    QVERIFY(pro);
    pro->button()->click();
    QVERIFY(plansPage->isWaitingForPayment());
    // The first address was the sign-up page, so the second one is the checkout.
    QVERIFY(waitUntil([&] { return opened.urls.size() == 2; }));
    const QUrl checkout = opened.urls.last();
    QCOMPARE(checkout.path(), QStringLiteral("/checkout"));
    QCOMPARE(accountfixture::http(checkout).status, 200);
    // The session id is taken from the checkout address the app opened, which ties this payment to
    // the plan chosen above.
    const auto paid = accountfixture::http(
        accountfixture::page(env, "checkout"),
        QUrlQuery{{"session", QUrlQuery(checkout).queryItemValue("session")}, {"action", "pay"}});
    QCOMPARE(paid.location, QUrl("pictavo://payment-success"));
    app.openURLs({paid.location});
    QVERIFY(waitUntil([&] { return log.contains("✅ Payment success callback received"); }));

    // The subscription turning active ends the wait; the success callback completes again.
    QVERIFY(waitUntil([&] { return completed.count() >= 1; }));
    QVERIFY(OnboardingFlow::hasCompletedOnboarding());
    QVERIFY(waitUntil([&] { return app.rootView()->objectName() == "contentView"; }));
    auto& users = ctx.service<UserService>();
    QVERIFY(users.hasActiveSubscription());
    qint64 planCredits = 0;
    for (const Plan& plan : ctx.service<PlansService>().plans())
      if (plan.id == "pro") planCredits = plan.monthlyCredits;
    // With zero credits the final comparison would pass without showing anything.
    QVERIFY(planCredits > 0);
    // At least the plan's credits, since the balance may hold others besides. They arrive
    // separately from the subscription, hence another wait.
    QVERIFY(waitUntil([&] { return users.userCredits() >= planCredits; }));
  }
};

QTEST_MAIN(TestOnboarding)
#include "tst_onboarding.moc"
