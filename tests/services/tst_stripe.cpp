/*
 * Follows checkout and customer portal requests from the payload sent to the backend up to the
 * page that is opened. In most tests a FakeCallable takes the place of the backend function,
 * records what it receives and gives the answer set by the row. StripeService handles that answer
 * and hands a link to the browser hook, which records it in place of a real browser. Log lines,
 * error text and the order of events show which path was taken. The last test uses no fake and
 * carries a payment through the local pages back into the user's credits.
 */
#include <QtTest>

#include "AccountFixture.h"
#include "platform/Browser.h"
#include "platform/Log.h"
#include "services/AuthManager.h"
#include "services/Notifications.h"
#include "services/PlansService.h"
#include "services/StripeService.h"
#include "services/UserService.h"

using namespace accountfixture;
using pictavo::LogCapture;

namespace {

// The monthly and yearly price ids differ, so a payload shows which of the two was picked.
Plan proPlan() {
  Plan p;
  p.id = "pro";
  p.name = "Pro";
  p.monthlyPriceId = "price_pro_monthly";
  p.yearlyPriceId = "price_pro_yearly";
  p.monthlyCredits = 600;
  return p;
}

// Replaces a callable of the local backend by one that records its payload and answers as told.
struct FakeCallable {
  // Empty before a call and also after a call that carried no payload; the call counter tells the
  // two apart.
  std::optional<QVariantMap> payload;
  int calls = 0;
  // The answer is copied into the handler, but the recorder is reached through its address, so
  // this object must stay in place for as long as the function can be called. A test passes either
  // data or an error and leaves the other empty.
  void install(TestEnvironment& env, const QString& name, const std::optional<QVariant>& data,
               const std::optional<backend::Error>& error) {
    env.backend().callables().add(name, [this, data, error](const localbackend::CallContext&,
                                                            const std::optional<QVariantMap>& p,
                                                            backend::CallableCallback reply) {
      ++calls;
      payload = p;
      // Answers within the call itself, after the payload is recorded, so the payload can be read
      // as soon as the service reports completion.
      reply(data, error);
    });
  }
};

}  // namespace

class TestStripe : public QObject {
  Q_OBJECT
 private:
  // Links handed to the browser hook, in order, with path and query intact.
  QList<QUrl> m_opened;
  // Holds "open" and "completion" in the order they happened, which separate counters could not
  // show.
  QStringList m_events;

 private slots:
  void init() {
    m_opened.clear();
    m_events.clear();
    // Returning true tells the service that the page was opened. The hook is set again before
    // every row, since a test may replace it with its own.
    platform::Browser::setOpenHook([this](const QUrl& url) {
      m_opened.append(url);
      m_events.append("open");
      return true;
    });
  }
  // The hook refers to this object and is stored outside it, so it is removed after each test.
  void cleanup() { platform::Browser::setOpenHook({}); }

  void checkoutPayload_data() {
    QTest::addColumn<bool>("yearly");
    QTest::addColumn<QString>("customer");
    QTest::addColumn<QVariantMap>("payload");
    // Without a customer the payload must lack stripeCustomerId altogether, not carry it as empty
    // text. The yearly rows change both the price id and the interval.
    QTest::newRow("monthly, no customer")
        << false << ""
        << QVariantMap{
               {"priceId", "price_pro_monthly"}, {"interval", "monthly"}, {"planName", "Pro"}};
    QTest::newRow("yearly, no customer")
        << true << ""
        << QVariantMap{
               {"priceId", "price_pro_yearly"}, {"interval", "yearly"}, {"planName", "Pro"}};
    QTest::newRow("yearly with customer") << true << "cus_7"
                                          << QVariantMap{{"priceId", "price_pro_yearly"},
                                                         {"interval", "yearly"},
                                                         {"planName", "Pro"},
                                                         {"stripeCustomerId", "cus_7"}};
  }
  void checkoutPayload() {
    QFETCH(bool, yearly);
    QFETCH(QString, customer);
    QFETCH(QVariantMap, payload);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // The customer id reaches the checkout through the user's subscription data. The user is
    // therefore signed in, the document is written under the same id, "u1", and the test waits
    // until the subscription is loaded. Starting the checkout earlier could send a payload without
    // the customer.
    if (!customer.isEmpty()) {
      QVERIFY(signInIdentity(env, "u1", "a@example.com"));
      QVERIFY(!env.backend().store().setDocument(
          "users/u1", {{"subscription", QVariantMap{{"stripeCustomerId", customer}}}}));
      UserService::shared().startListening("u1");
      QVERIFY(waitUntil([] { return UserService::shared().isSubscriptionLoaded(); }));
    }
    FakeCallable fake;
    fake.install(env, "createCheckoutSession",
                 QVariant(QVariantMap{{"url", "https://checkout.example/s"}}), std::nullopt);
    bool finished = false;
    StripeService::shared().startCheckout(proPlan(), yearly, [&] { finished = true; });
    QVERIFY(waitUntil([&] { return finished; }));
    // Compares the whole map, so an additional key fails the test as a wrong value does.
    QCOMPARE(fake.payload, std::optional<QVariantMap>(payload));
  }

  void checkoutAnswers_data() {
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("opens");
    // The link carries a query, while the expected log line ends after the host.
    QTest::newRow("https page") << QVariant(QVariantMap{
                                       {"url", "https://checkout.example/c/s1?k=secret"}})
                                << false << "✅ Opening checkout URL: https://checkout.example"
                                << "" << true;
    // Plain http is accepted for the loopback address. The next row uses the same scheme with
    // another host and is refused.
    QTest::newRow("loopback page")
        << QVariant(QVariantMap{{"url", "http://127.0.0.1:9/checkout?session=x"}}) << false
        << "✅ Opening checkout URL: http://127.0.0.1:9"
        << "" << true;
    QTest::newRow("plain http elsewhere")
        << QVariant(QVariantMap{{"url", "http://checkout.example/c"}}) << false
        << "❌ Invalid response from createCheckoutSession"
        << "Invalid response" << false;
    // A missing url, a number, text that is no link and an answer that is not a map all end in the
    // same message, and nothing is opened.
    QTest::newRow("no url") << QVariant(QVariantMap{{"id", "s1"}}) << false
                            << "❌ Invalid response from createCheckoutSession"
                            << "Invalid response" << false;
    QTest::newRow("url not text") << QVariant(QVariantMap{{"url", qint64(5)}}) << false
                                  << "❌ Invalid response from createCheckoutSession"
                                  << "Invalid response" << false;
    QTest::newRow("not a url") << QVariant(QVariantMap{{"url", "::not a url"}}) << false
                               << "❌ Invalid response from createCheckoutSession"
                               << "Invalid response" << false;
    QTest::newRow("not a map") << QVariant("https://checkout.example") << false
                               << "❌ Invalid response from createCheckoutSession"
                               << "Invalid response" << false;
    // The message of the backend error is passed on as the error text, unlike the fixed message
    // for an unusable answer.
    QTest::newRow("call fails") << QVariant() << true << "❌ Checkout session error: Price unknown"
                                << "Price unknown" << false;
  }
  void checkoutAnswers() {
    QFETCH(QVariant, data);
    QFETCH(bool, fails);
    QFETCH(QString, logLine);
    QFETCH(QString, error);
    QFETCH(bool, opens);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    FakeCallable fake;
    // Exactly one of the two arguments is filled: the data for an answer, the error for a failed
    // call.
    fake.install(env, "createCheckoutSession", fails ? std::nullopt : std::optional<QVariant>(data),
                 fails ? std::optional<backend::Error>({"invalid-argument", "Price unknown", {}})
                       : std::nullopt);
    LogCapture log;
    int completions = 0;
    StripeService::shared().startCheckout(proPlan(), false, [&] {
      ++completions;
      m_events.append("completion");
    });
    QCOMPARE(completions, 0);  // returns at once
    QVERIFY(waitUntil([&] { return completions > 0; }));
    // Lets the event loop run a little longer, so that a second completion would be counted before
    // the check for exactly one.
    QTest::qWait(20);
    QCOMPARE(completions, 1);
    QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
    QCOMPARE(StripeService::shared().errorText(), error);
    // The caller's completion comes before the page is opened, and in the failing rows it is the
    // only event.
    QCOMPARE(m_events, (opens ? QStringList{"completion", "open"} : QStringList{"completion"}));
    // Never the session's path or query in the log.
    for (const QString& line : log.lines())
      QVERIFY(!line.contains("secret") && !line.contains("session="));
  }

  // Each row lists the complete log of one request. The link from the answer is used first. If the
  // call fails or the answer has no usable link, the configured one is tried, and if that is
  // missing too, nothing is opened.
  void portalAnswers_data() {
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QStringList>("logLines");
    QTest::addColumn<QString>("opened");
    const QVariant good = QVariantMap{{"url", "https://billing.example/p/s1"}};
    QTest::newRow("portal page") << good << false << ""
                                 << QStringList{"✅ Opening portal URL: https://billing.example"}
                                 << "https://billing.example/p/s1";
    QTest::newRow("fails, no configuration")
        << QVariant() << true << ""
        << QStringList{"⚠️ Portal API error, using fallback: No customer",
                       "⚠️ No portal URL configured"}
        << "";
    QTest::newRow("fails, configured link")
        << QVariant() << true << "https://billing.example/config"
        << QStringList{"⚠️ Portal API error, using fallback: No customer",
                       "🔗 Opening config portal URL: https://billing.example"}
        << "https://billing.example/config";
    QTest::newRow("no url, configured link")
        << QVariant(QVariantMap{}) << false << "https://billing.example/config"
        << QStringList{"⚠️ Invalid response, using fallback portal",
                       "🔗 Opening config portal URL: https://billing.example"}
        << "https://billing.example/config";
    // A configured link with the ftp scheme is treated as if none were configured, so the answer's
    // missing url has no fallback.
    QTest::newRow("configured link not https")
        << QVariant(QVariantMap{}) << false << "ftp://billing.example/config"
        << QStringList{"⚠️ Invalid response, using fallback portal",
                       "⚠️ No portal URL configured"}
        << "";
  }
  void portalAnswers() {
    QFETCH(QVariant, data);
    QFETCH(bool, fails);
    QFETCH(QString, configured);
    QFETCH(QStringList, logLines);
    QFETCH(QString, opened);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // Removing the document makes the configuration absent, which the rows without a fallback
    // need.
    if (configured.isEmpty())
      QVERIFY(!env.backend().store().deleteDocument("config/app"));
    else
      QVERIFY(!env.backend().store().setDocument(
          "config/app", {{"stripe", QVariantMap{{"customerPortalUrl", configured}}}}));
    LogCapture log;
    auto& plans = PlansService::shared();
    // The fallback depends on the configuration, so the request must not start before that read
    // has ended. It ends with a value, or with the line for a missing document, since the value
    // then stays empty.
    QVERIFY(waitUntil([&] {
      return plans.appConfig().has_value() || log.contains("⚠️ No app config found");
    }));
    FakeCallable fake;
    fake.install(env, "createPortalSession", fails ? std::nullopt : std::optional<QVariant>(data),
                 fails ? std::optional<backend::Error>({"failed-precondition", "No customer", {}})
                       : std::nullopt);
    // The lines logged so far belong to the startup reads. They would spoil the comparison with
    // the full list of expected lines.
    log.clear();
    int completions = 0;
    StripeService::shared().openCustomerPortal([&] { ++completions; });
    QVERIFY(waitUntil([&] { return completions > 0; }));
    QCOMPARE(fake.payload, std::nullopt);  // the portal call carries no payload
    QCOMPARE(log.lines(), logLines);
    // The browser receives the full link, including the path that the log leaves out.
    QCOMPARE(m_opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
  }

  // What the caller is told once the answer is handled, with and without a browser.
  void outcomeOfARequest_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("browser");
    QTest::addColumn<QString>("failure");  // "-" for none
    QTest::addColumn<QString>("logLine");
    const QString noBrowser = StripeService::browserFailure;
    QTest::newRow("checkout opens") << "checkout" << true << "-"
                                    << "✅ Opening checkout URL: https://pages.example";
    QTest::newRow("checkout, no browser")
        << "checkout" << false << noBrowser
        << "❌ The browser could not be opened for https://pages.example";
    // The browser is unavailable in this row too, but the caller is told the backend's message:
    // the request fails before a page could be opened.
    QTest::newRow("checkout fails") << "checkout error" << false << "Price unknown"
                                    << "❌ Checkout session error: Price unknown";
    QTest::newRow("portal opens") << "portal" << true << "-"
                                  << "✅ Opening portal URL: https://pages.example";
    QTest::newRow("portal, no browser")
        << "portal" << false << noBrowser
        << "❌ The browser could not be opened for https://pages.example";
    // The call fails, and then the fallback page cannot be opened either. The caller is told about
    // the browser, and the host in the log shows that the configured link was the one tried.
    QTest::newRow("fallback portal, no browser")
        << "portal error" << false << noBrowser
        << "❌ The browser could not be opened for https://billing.example";
  }
  void outcomeOfARequest() {
    QFETCH(QString, request);
    QFETCH(bool, browser);
    QFETCH(QString, failure);
    QFETCH(QString, logLine);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QVERIFY(!env.backend().store().setDocument(
        "config/app",
        {{"stripe", QVariantMap{{"customerPortalUrl", "https://billing.example/c"}}}}));
    auto& plans = PlansService::shared();
    plans.fetchAppConfig({});
    // The configured link must be known before the request, or the "portal error" row would have
    // no fallback to try.
    QVERIFY(waitUntil([&] { return plans.customerPortalURL().has_value(); }));
    // Replaces the hook from init, so that the row decides whether opening succeeds. The flag is
    // copied because the hook outlives this function's locals until cleanup.
    platform::Browser::setOpenHook([this, browser](const QUrl& url) {
      m_opened.append(url);
      return browser;
    });
    // The request text holds two choices. "portal error" starts with portal and ends with error,
    // so it selects the portal function and a failing answer, while "checkout" selects the other
    // function and a good answer.
    const bool portal = request.startsWith("portal");
    const bool fails = request.endsWith("error");
    FakeCallable fake;
    fake.install(
        env, portal ? "createPortalSession" : "createCheckoutSession",
        fails ? std::nullopt
              : std::optional<QVariant>(QVariantMap{{"url", "https://pages.example/s"}}),
        fails ? std::optional<backend::Error>({"internal", "Price unknown", {}}) : std::nullopt);
    LogCapture log;
    int outcomes = 0;
    std::optional<QString> told;
    // An empty value means success; otherwise it holds the text for the user.
    auto outcome = [&](const std::optional<QString>& f) {
      ++outcomes;
      told = f;
    };
    bool finished = false;
    if (portal)
      StripeService::shared().openCustomerPortal([&] { finished = true; }, outcome);
    else
      StripeService::shared().startCheckout(
          proPlan(), false, [&] { finished = true; }, outcome);
    // Waits for the outcome and not for the completion. The completion must already have happened
    // by then, which the next check confirms without waiting again.
    QVERIFY(waitUntil([&] { return outcomes > 0; }));
    QVERIFY(finished);
    QCOMPARE(outcomes, 1);
    QCOMPARE(told, failure == "-" ? std::nullopt : std::optional<QString>(failure));
    QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
    // The service's own error text is compared for checkouts only. It must agree with what the
    // caller was told and be empty after a success.
    if (!portal) QCOMPARE(StripeService::shared().errorText(), failure == "-" ? "" : failure);
  }

  void checkoutRoundTripThroughTheLocalPages() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // The account is created through the local sign-in page. Its id is taken from the query of the
    // redirect, and the app then signs in and listens under that same id.
    const HttpResult signedUp = submitSignIn(env, true, "round@example.com", "Round Trip");
    const QString uid = QUrlQuery(signedUp.location).queryItemValue("uid");
    QVERIFY(signInIdentity(env, uid, "round@example.com"));
    auto& users = UserService::shared();
    users.startListening(uid);
    QVERIFY(waitUntil([&] { return users.isSubscriptionLoaded(); }));
    // This is the balance before the purchase, on which the final sum builds.
    QCOMPARE(users.userCredits(), 50);
    auto& plans = PlansService::shared();
    QVERIFY(waitUntil([&] { return !plans.plans().isEmpty() && plans.appConfig(); }));
    // Copied, so the name and credits stay fixed for the later checks even if the service
    // publishes a new list.
    const Plan starter = plans.plans().first();

    // Attached before the payment, because the notification is expected once and would otherwise
    // be missed.
    QSignalSpy posted(&env.context().notifications(), &NotificationCenter::posted);
    bool finished = false;
    StripeService::shared().startCheckout(starter, false, [&] { finished = true; });
    // The page is opened after the completion, so finished must already be true once the link has
    // arrived.
    QVERIFY(waitUntil([&] { return m_opened.size() == 1; }));
    QVERIFY(finished);
    const QUrl checkout = m_opened.first();
    QVERIFY(http(checkout).body.contains(starter.name.toUtf8()));
    // Plays the user's part on the page: the session id from the opened link goes back together
    // with the pay action. The answer is a 303 redirect whose target is the link that returns to
    // the app.
    const HttpResult paid = http(
        page(env, "checkout"),
        QUrlQuery{{"session", QUrlQuery(checkout).queryItemValue("session")}, {"action", "pay"}});
    QCOMPARE(paid.status, 303);
    // Handing over the redirect target stands for the return from the browser. The notification is
    // checked at once, while the subscription needs a wait.
    AuthManager::shared().handleURL(paid.location);
    QCOMPARE(posted.size(), 1);
    QCOMPARE(posted.first().first().toString(), Notifications::paymentSuccess);
    QVERIFY(waitUntil([&] { return users.hasActiveSubscription(); }));
    QCOMPARE(users.subscriptionPlan(), std::optional<QString>(starter.name));
    // The plan's monthly credits are added to the 50 already there and do not replace them.
    QCOMPARE(users.userCredits(), 50 + starter.monthlyCredits);

    // The portal opens the local page for this customer.
    m_opened.clear();
    // An empty completion is passed, so the opened link is the only sign that the request has
    // finished. The list was cleared so that the checkout link cannot satisfy the wait.
    StripeService::shared().openCustomerPortal({});
    QVERIFY(waitUntil([&] { return m_opened.size() == 1; }));
    QCOMPARE(m_opened.first().path(), QStringLiteral("/portal"));
    QCOMPARE(http(m_opened.first()).status, 200);
  }
};

QTEST_MAIN(TestStripe)
#include "tst_stripe.moc"
