/*
 * Checks how plan documents become Plan values and how the service publishes the catalog and the
 * app configuration. The conversion tests call planFromDocument directly on hand-made snapshots.
 * The other tests create a TestEnvironment, write their documents to the local backend, start a
 * LogCapture and only then use PlansService::shared(), so that its startup reads meet the prepared
 * data and their log lines are captured. waitForStartupReads holds each of these tests until both
 * reads have logged an outcome, and the published values are compared after that.
 */
#include <QtTest>

#include "backend/Value.h"
#include "platform/Log.h"
#include "services/PlansService.h"
#include "support/TestEnvironment.h"

using pictavo::LogCapture;

namespace {

// Builds a document that converts as it stands, so a test can break one part of it at a time. Ids
// and links derive from the name: "Pro" gives the price ids price_Pro_m and price_Pro_y. The
// numbers are wrapped in qint64 so that the variants hold 64-bit integers and not int.
QVariantMap planData(const QString& name, qint64 order, bool active = true) {
  return QVariantMap{{"name", name},
                     {"description", name + " plan"},
                     {"monthlyCredits", qint64(100)},
                     {"monthlyPrice", qint64(10)},
                     {"yearlyPrice", qint64(8)},
                     {"monthlyPriceId", "price_" + name + "_m"},
                     {"yearlyPriceId", "price_" + name + "_y"},
                     {"monthlyPaymentLink", "https://pay.example/" + name + "/m"},
                     {"yearlyPaymentLink", "https://pay.example/" + name + "/y"},
                     {"features", QVariantList{"One", "Two"}},
                     {"active", active},
                     {"order", order}};
}

// Replaces the seeded catalog by the given documents (backend-side writes).
void setPlans(localbackend::LocalBackend& backend, const QList<QPair<QString, QVariantMap>>& docs) {
  // The seeded plans have to go first, or they would mix with the documents of the test. An empty
  // list of documents therefore leaves an empty collection. The store calls return a value that
  // tests true on failure, hence the negations.
  backend::Query all;
  all.collectionPath = "plans";
  for (const auto& doc : backend.store().runQuery(all).documents)
    QVERIFY(!backend.store().deleteDocument(doc.path));
  for (const auto& [id, data] : docs) QVERIFY(!backend.store().setDocument("plans/" + id, data));
}

// The two reads finish independently, so both must have left a line. The configuration counts as
// finished on success, on a missing document and on an error, while the plans count only once a
// fetched line appears. The log must exist before the first use of the service, or these lines are
// missed.
bool waitForStartupReads(const LogCapture& log) {
  return waitUntil([&] {
    return !log.startingWith("📦 Fetched").isEmpty() &&
           (!log.startingWith("⚙️").isEmpty() ||
            !log.startingWith("⚠️ No app config").isEmpty() ||
            !log.startingWith("❌ Error fetching app config").isEmpty());
  });
}

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows for the slot
// of the same name.
class TestPlans : public QObject {
  Q_OBJECT
 private slots:
  void planConversion_data() {
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<bool>("converts");
    const QVariantMap full = planData("Pro", 1);
    // Both helpers edit a copy of the complete document, so a row differs from a converting one
    // only in the key it names.
    auto without = [full](const QString& key) {
      QVariantMap m = full;
      m.remove(key);
      return m;
    };
    auto with = [full](const QString& key, const QVariant& value) {
      QVariantMap m = full;
      m.insert(key, value);
      return m;
    };
    QTest::newRow("complete") << full << true;
    QTest::newRow("no description") << without("description") << true;
    QTest::newRow("null description") << with("description", backend::nullValue()) << true;
    QTest::newRow("no monthly payment link") << without("monthlyPaymentLink") << false;
    // Prices must be whole numbers, whatever type holds them: 9.5 is refused, 10.0 is accepted
    // although it is a double, and the text "10" is refused.
    QTest::newRow("fractional price") << with("monthlyPrice", 9.5) << false;
    QTest::newRow("whole double price") << with("monthlyPrice", 10.0) << true;
    QTest::newRow("price as text") << with("monthlyPrice", "10") << false;
    QTest::newRow("null name") << with("name", backend::nullValue()) << false;
    QTest::newRow("feature not text") << with("features", QVariantList{"One", qint64(2)}) << false;
    // Timestamps are accepted under createdAt and updatedAt. The same kind of value under
    // launchedAt makes the conversion fail, although an unknown key with plain text, such as
    // colour, is ignored.
    QVariantMap stamped =
        with("createdAt", backend::timestampValue(QDateTime::currentDateTimeUtc()));
    stamped.insert("updatedAt", backend::timestampValue(QDateTime::currentDateTimeUtc()));
    QTest::newRow("bookkeeping timestamps") << stamped << true;
    QTest::newRow("timestamp elsewhere")
        << with("launchedAt", backend::timestampValue(QDateTime::currentDateTimeUtc())) << false;
    QTest::newRow("unknown keys ignored") << with("colour", "blue") << true;
    QTest::newRow("active as number") << with("active", qint64(1)) << false;
  }
  void planConversion() {
    QFETCH(QVariantMap, data);
    QFETCH(bool, converts);
    backend::DocumentSnapshot doc{"pro", "plans/pro", true, data};
    const auto plan = PlansService::planFromDocument(doc);
    QCOMPARE(plan.has_value(), converts);
    if (plan) {
      QCOMPARE(plan->id, QStringLiteral("pro"));
      // A description is expected exactly when the data holds text. A missing key yields an
      // invalid variant, so that row and the null row both expect none.
      QCOMPARE(plan->description.has_value(),
               data.value("description").typeId() == QMetaType::QString);
    }
  }

  void documentIdWinsOverDataId() {
    QVariantMap data = planData("Pro", 1);
    // The id must come from the snapshot, so a field called id inside the data cannot rename the
    // plan.
    data.insert("id", "forged");
    const auto plan = PlansService::planFromDocument({"pro", "plans/pro", true, data});
    QVERIFY(plan);
    QCOMPARE(plan->id, QStringLiteral("pro"));
    QCOMPARE(plan->features, (QList<QString>{"One", "Two"}));
  }

  void publishesActivePlansByOrder() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // Only three of the five may appear: "c" is inactive and "e" has nothing but a name, so it
    // does not convert. Hidden has order 0 and would come first if the active flag were ignored.
    setPlans(env.backend(), {{"a", planData("Second", 2)},
                             {"b", planData("FirstB", 1)},
                             {"c", planData("Hidden", 0, false)},
                             {"d", planData("FirstD", 1)},
                             {"e", QVariantMap{{"name", "Broken"}}}});
    LogCapture log;
    auto& service = PlansService::shared();
    // The spy is attached after the service exists and still expects both changes, so loading must
    // not begin before shared() returns.
    QSignalSpy loading(&service, &PlansService::isLoadingChanged);
    QVERIFY(waitForStartupReads(log));
    QStringList names;
    for (const Plan& p : service.plans()) names << p.name;
    // Equal orders keep the order the read returned (document id order here).
    QCOMPARE(names, (QStringList{"FirstB", "FirstD", "Second"}));
    // The logged count is taken after filtering: 3, not the 5 stored documents.
    QVERIFY(log.contains("📦 Fetched 3 plans from Firestore"));
    QCOMPARE(loading.size(), 2);
    QCOMPARE(loading.at(0).at(0).toBool(), true);
    QCOMPARE(service.isLoading(), false);
  }

  void emptyCatalog() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    setPlans(env.backend(), {});
    LogCapture log;
    auto& service = PlansService::shared();
    QVERIFY(waitForStartupReads(log));
    QVERIFY(service.plans().isEmpty());
    // An empty catalog still has to log its count, since that line is what ends the wait above.
    QVERIFY(log.contains("📦 Fetched 0 plans from Firestore"));
  }

  void seededCatalogAndConfiguration() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    LogCapture log;
    auto& service = PlansService::shared();
    QVERIFY(waitForStartupReads(log));
    QCOMPARE(service.plans().size(), 3);
    for (const Plan& p : service.plans()) {
      QVERIFY(!p.monthlyPriceId.isEmpty());
      QVERIFY(!p.yearlyPriceId.isEmpty());
    }
    QVERIFY(log.contains("⚙️ Fetched app config"));
    QVERIFY(service.appConfig() && service.appConfig()->freeCredits);
    QCOMPARE(service.appConfig()->freeCredits->amount, 50);
    // The local backend points the configured portal link at its own page.
    QCOMPARE(service.customerPortalURL(),
             std::optional<QString>(env.backend().siteBaseUrl().toString() + "portal"));
  }

  void configuration_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("portal");
    const QVariantMap stripe{{"customerPortalUrl", "https://billing.example/p"}};
    QTest::newRow("stripe only") << true << QVariantMap{{"stripe", stripe}}
                                 << "⚙️ Fetched app config"
                                 << "https://billing.example/p";
    QTest::newRow("no stripe part")
        << true
        << QVariantMap{{"freeCredits", QVariantMap{{"enabled", true},
                                                   {"amount", qint64(5)},
                                                   {"deviceLimitEnabled", false}}}}
        << "⚙️ Fetched app config"
        << "";
    // deviceLimitEnabled is missing here. One incomplete part rejects the whole configuration, so
    // the portal link is absent too, although the stripe part is valid.
    QTest::newRow("incomplete free credits")
        << true
        << QVariantMap{{"stripe", stripe},
                       {"freeCredits", QVariantMap{{"enabled", true}, {"amount", qint64(5)}}}}
        << "❌ Error fetching app config: "
        << "";
    QTest::newRow("missing document") << false << QVariantMap() << "⚠️ No app config found"
                                      << "";
  }
  void configuration() {
    QFETCH(bool, exists);
    QFETCH(QVariantMap, data);
    QFETCH(QString, logLine);
    QFETCH(QString, portal);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // The environment starts with a configuration of its own, so the row without a document has to
    // delete it.
    if (exists)
      QVERIFY(!env.backend().store().setDocument("config/app", data));
    else
      QVERIFY(!env.backend().store().deleteDocument("config/app"));
    LogCapture log;
    auto& service = PlansService::shared();
    QCOMPARE(service.customerPortalURL(), std::nullopt);  // nothing before the read
    QVERIFY(waitForStartupReads(log));
    // Compared by prefix, because the error row gives only the start of its line.
    QVERIFY2(!log.startingWith(logLine).isEmpty(), qPrintable(log.lines().join('\n')));
    QCOMPARE(service.customerPortalURL().value_or(QString()), portal);
  }
};

QTEST_MAIN(TestPlans)
#include "tst_plans.moc"
