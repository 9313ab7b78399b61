/*
 * Checks how UserService turns a user document into credits, a generation count and a
 * subscription, first by plain parsing and then through a live listener on a test backend. The two
 * table-driven tests need no backend, as they hand maps straight to creditsOf and
 * SubscriptionInfo::fromValue. The listener tests each build their own TestEnvironment but share
 * the one UserService::shared() object, so state left by one test meets the next unless
 * startListening clears it. Updates arrive through the event loop, so these tests wait for a
 * condition before they compare values.
 */
#include <QtTest>

#include "AccountFixture.h"
#include "platform/Log.h"
#include "services/UserService.h"

using pictavo::LogCapture;

class TestUser : public QObject {
  Q_OBJECT
 private slots:
  void credits_data() {
    QTest::addColumn<QVariantMap>("document");
    QTest::addColumn<qint64>("credits");
    auto sources = [](const QVariantMap& m) { return QVariantMap{{"credits", m}}; };
    auto amount = [](const QVariant& v) { return QVariantMap{{"amount", v}}; };
    // The fixture gives the bare map of sources, without the outer "credits" key, so credits()
    // wraps this row before parsing: 50 + 0 + 20 = 70.
    QTest::newRow("three sources") << accountfixture::credits(50, 0, 20) << qint64(70);
    QTest::newRow("purchase only") << sources({{"purchase", amount(qint64(5))}}) << qint64(5);
    // A fractional amount is dropped whole, not cut down: 2.5 adds 0 and the purchase adds 1.
    // Truncating would give 3. The 10.0 row shows that a double still counts when it has no
    // fraction.
    QTest::newRow("fractional promo")
        << sources({{"promo", amount(2.5)}, {"purchase", amount(qint64(1))}}) << qint64(1);
    QTest::newRow("amount as text") << sources({{"promo", amount("10")}}) << qint64(0);
    QTest::newRow("whole double") << sources({{"promo", amount(10.0)}}) << qint64(10);
    // Negative amounts enter the sum unclamped: -3 + 5 = 2.
    QTest::newRow("negative") << sources({{"promo", amount(qint64(-3))},
                                          {"purchase", amount(qint64(5))}})
                              << qint64(2);
    QTest::newRow("source not a map") << sources({{"promo", qint64(40)}}) << qint64(0);
    QTest::newRow("credits not a map") << QVariantMap{{"credits", qint64(40)}} << qint64(0);
    QTest::newRow("no credits") << QVariantMap() << qint64(0);
    QTest::newRow("unknown source") << sources({{"bonus", amount(qint64(9))}}) << qint64(0);
  }
  void credits() {
    QFETCH(QVariantMap, document);
    QFETCH(qint64, credits);
    // The table names the whole document's "credits" map where a row gives only sources.
    const QVariantMap doc = document.contains("credits") || document.isEmpty()
                                ? document
                                : QVariantMap{{"credits", document}};
    QCOMPARE(UserService::creditsOf(doc), credits);
  }

  void subscription_data() {
    QTest::addColumn<QVariant>("subscription");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("hasEnd");
    const QDateTime end = QDateTime(QDate(2027, 1, 31), QTime(12, 0), Qt::UTC);
    QTest::newRow("active with plan")
        << QVariant(QVariantMap{{"plan", "Pro"}, {"status", "active"}, {"currentPeriodEnd", end}})
        << true << true;
    // An active status is not enough without a plan, and the next row shows that the status must
    // match in case too.
    QTest::newRow("active without plan")
        << QVariant(QVariantMap{{"status", "active"}}) << false << false;
    QTest::newRow("status in capitals")
        << QVariant(QVariantMap{{"plan", "Pro"}, {"status", "Active"}}) << false << false;
    // An end of the wrong type is left out without spoiling the rest: plan and status still make
    // the subscription active, while currentPeriodEnd stays empty.
    QTest::newRow("end as number")
        << QVariant(
               QVariantMap{{"plan", "Pro"}, {"status", "active"}, {"currentPeriodEnd", qint64(5)}})
        << true << false;
    QTest::newRow("not a map") << QVariant("active") << false << false;
  }
  void subscription() {
    QFETCH(QVariant, subscription);
    QFETCH(bool, active);
    QFETCH(bool, hasEnd);
    const SubscriptionInfo info = SubscriptionInfo::fromValue(subscription);
    QCOMPARE(UserService::hasActiveSubscription(info), active);
    QCOMPARE(info.currentPeriodEnd.has_value(), hasEnd);
  }

  void listensToTheUserDocument() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QVERIFY(accountfixture::signInIdentity(env, "u1", "ada@example.com"));
    auto& store = env.backend().store();
    const QDateTime end = QDateTime(QDate(2027, 1, 31), QTime(12, 0), Qt::UTC);
    QVERIFY(!store.setDocument(
        "users/u1",
        {{"credits", accountfixture::credits(50, 0, 20)},
         {"totalGenerations", qint64(7)},
         {"subscription", QVariantMap{{"plan", "Pro"},
                                      {"status", "active"},
                                      {"stripeCustomerId", "cus_1"},
                                      {"interval", "monthly"},
                                      {"currentPeriodEnd", backend::timestampValue(end)}}}}));
    LogCapture log;
    auto& users = UserService::shared();
    users.startListening("u1");
    // The loaded flag turns true once the document's values are applied, so comparing earlier
    // could still see the reset ones.
    QVERIFY(waitUntil([&] { return users.isSubscriptionLoaded(); }));
    QCOMPARE(users.userCredits(), 70);
    QCOMPARE(users.totalGenerations(), 7);
    QCOMPARE(users.subscriptionPlan(), std::optional<QString>("Pro"));
    QCOMPARE(users.subscriptionInfo().stripeCustomerId, std::optional<QString>("cus_1"));
    QCOMPARE(users.subscriptionInfo().currentPeriodEnd, std::optional<QDateTime>(end));
    QVERIFY(users.hasActiveSubscription());
    // The whole list is compared, so order and count matter. The stop line follows the start line
    // even on this first start, because startListening ends any earlier listening before it
    // attaches the new one.
    QCOMPARE(log.lines(),
             (QStringList{"👂 Starting to listen to user credits for: u1",
                          "🛑 Stopped listening to user credits", "💰 User credits updated: 70",
                          "📊 Total generations: 7", "🎫 Subscription: Pro (active)"}));

    // A backend change arrives without asking.
    QVERIFY(!store.mergeDocument("users/u1", {{"credits", accountfixture::credits(0, 0, 3)}}));
    QVERIFY(waitUntil([&] { return users.userCredits() == 3; }));

    // Stopping resets at once.
    users.stopListening();
    QCOMPARE(users.userCredits(), 0);
    QCOMPARE(users.isSubscriptionLoaded(), false);
    QCOMPARE(users.subscriptionInfo(), SubscriptionInfo());
    QVERIFY(!store.mergeDocument("users/u1", {{"credits", accountfixture::credits(9, 0, 0)}}));
    QTest::qWait(0);
    // Passes only if the wait runs out: a listener still attached would bring the credits to 9
    // within the 200 ms.
    QVERIFY(!waitUntil([&] { return users.userCredits() != 0; }, 200));
  }

  void missingDocumentAndRestart() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QVERIFY(accountfixture::signInIdentity(env, "u2", "bo@example.com"));
    LogCapture log;
    auto& users = UserService::shared();
    users.startListening("u2");
    // A missing document changes no value a test could wait for, so the log line is the sign that
    // the listener has answered.
    QVERIFY(waitUntil([&] { return log.contains("⚠️ User document doesn't exist yet"); }));
    QCOMPARE(users.isSubscriptionLoaded(), false);
    QCOMPARE(users.userCredits(), 0);

    // Starting again replaces the listener: one document change, one update.
    users.startListening("u2");
    // Cleared after the restart and before the write, so the count below covers only what this one
    // change causes.
    log.clear();
    QVERIFY(!env.backend().store().setDocument("users/u2", {{"totalGenerations", qint64(1)}}));
    QVERIFY(waitUntil([&] { return users.isSubscriptionLoaded(); }));
    // Gives a second update time to arrive. Without the pause, a leftover first listener could log
    // after the count and go unnoticed. The document has no credits, yet one credits line is still
    // expected.
    QTest::qWait(50);
    QCOMPARE(log.startingWith("💰 User credits updated: ").size(), 1);
    QCOMPARE(users.subscriptionInfo(), SubscriptionInfo());  // no subscription, still loaded
  }

  void listenerErrorChangesNothing() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // Signed out, the access rules refuse the document.
    LogCapture log;
    auto& users = UserService::shared();
    users.startListening("someone");
    QVERIFY(waitUntil(
        [&] { return !log.startingWith("❌ Error listening to user document: ").isEmpty(); }));
    // Qt Test runs slots in declaration order and the test before leaves the shared service
    // loaded, so in a full run this also checks that startListening reset the flag.
    QCOMPARE(users.isSubscriptionLoaded(), false);
  }
};

QTEST_MAIN(TestUser)
#include "tst_user.moc"
