/*
 * Checks which document and collection paths a database client lets a given user read, query,
 * listen to or delete, and how its answers reach the caller. Before each test a fresh store is
 * filled with the same documents, and the client is built on that store with a callable that
 * returns the current test user. Tests switch users by changing that one shared value, and write
 * to or read from the store directly where the access rules must not interfere. Answers arrive
 * through the event loop, so a test has to wait or flush before it judges them.
 */
#include <QCoreApplication>
#include <QtTest>

#include "StoreFixture.h"
#include "localbackend/LocalDatabaseClient.h"

using backend::DocumentSnapshot;
using backend::QuerySnapshot;

namespace {
using Outcome = std::optional<backend::Error>;
}  // namespace

// The app-facing client: the access rules of the hosted backend, answers always queued.
class DatabaseClientTest : public QObject {
  Q_OBJECT

  StoreFixture* m_f = nullptr;
  // No value means signed out. The client's callable reads this member when it is called, so
  // assigning it in the middle of a test changes the user for a client that already exists.
  std::optional<QString> m_uid;
  std::unique_ptr<localbackend::LocalDatabaseClient> m_client;

  // Writes go straight to the store, past the access rules, so paths no user may touch exist too.
  // A denied row then shows a refusal rather than a missing document.
  void seed() {
    for (const char* path : {"models/flux-dev", "models/flux-dev/secret/x", "plans/pro",
                             "config/app", "config/other", "users/u1", "users/u1/generations/g1",
                             "users/u1x", "users/u2/generations/g2", "other/doc"})
      QVERIFY_NO_ERROR(
          m_f->store->setDocument(QString::fromLatin1(path), {{QStringLiteral("n"), 1}}));
  }

 private Q_SLOTS:
  // QtTest runs this before each test function and each data row, so a row that deletes a document
  // cannot affect the next one.
  void init() {
    m_f = new StoreFixture;
    QVERIFY(m_f->ok());
    m_uid.reset();
    m_client =
        std::make_unique<localbackend::LocalDatabaseClient>(*m_f->store, [this] { return m_uid; });
    seed();
  }
  void cleanup() {
    // The client was built on the fixture's store, so it is destroyed before the fixture.
    m_client.reset();
    delete m_f;
    m_f = nullptr;
  }

  void accessRules_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("uid");        // empty: signed out
    QTest::addColumn<QString>("operation");  // read (document), query (collection), delete
    QTest::addColumn<QString>("expected");   // empty: allowed, else the error code
    const QString denied = QStringLiteral("permission-denied");
    const QString invalid = QStringLiteral("invalid-argument");
    auto row = [](const char* name, const char* path, const char* uid, const char* op,
                  QString code) {
      QTest::newRow(name) << QString::fromLatin1(path) << QString::fromLatin1(uid)
                          << QString::fromLatin1(op) << code;
    };
    row("catalog query, signed out", "models", "", "query", {});
    row("catalog document, signed out", "models/flux-dev", "", "read", {});
    row("plans query, signed in", "plans", "u1", "query", {});
    row("plan document", "plans/pro", "", "read", {});
    row("config/app, signed out", "config/app", "", "read", {});
    row("other config document", "config/other", "u1", "read", denied);
    row("config collection", "config", "", "query", denied);
    // Read access to models/flux-dev does not extend to documents nested below it.
    row("below a catalog document", "models/flux-dev/secret/x", "u1", "read", denied);
    row("delete a model", "models/flux-dev", "u1", "delete", denied);
    row("delete config/app", "config/app", "", "delete", denied);
    row("own user document", "users/u1", "u1", "read", {});
    row("own generations", "users/u1/generations", "u1", "query", {});
    row("own generation", "users/u1/generations/g1", "u1", "read", {});
    row("delete own generation", "users/u1/generations/g1", "u1", "delete", {});
    row("delete own user document", "users/u1", "u1", "delete", {});
    row("someone else's user document", "users/u1", "u2", "read", denied);
    row("someone else's generations", "users/u2/generations", "u1", "query", denied);
    row("delete someone else's generation", "users/u2/generations/g2", "u1", "delete", denied);
    row("user document, signed out", "users/u1", "", "read", denied);
    row("generations, signed out", "users/u1/generations", "", "query", denied);
    // users/u1x begins with the text users/u1, so comparing by string prefix would let u1 in. The
    // uid has to match a whole path segment.
    row("uid prefix is not the uid", "users/u1x", "u1", "read", denied);
    row("all users", "users", "u1", "query", denied);
    row("unknown collection", "other/doc", "u1", "read", denied);
    // This path starts with the user's own folder but names another one once resolved. It is
    // expected to fail as malformed, not as denied.
    row("dot dot into another user", "users/u1/../u2", "u1", "read", invalid);
    row("dot dot delete", "users/u1/generations/..", "u1", "delete", invalid);
    row("empty path", "", "u1", "read", invalid);
  }
  void accessRules() {
    QFETCH(QString, path);
    QFETCH(QString, uid);
    QFETCH(QString, operation);
    QFETCH(QString, expected);
    // The table writes signed out as an empty string, while the client expects no value at all, so
    // the member is left unset for those rows.
    if (!uid.isEmpty()) m_uid = uid;

    QList<Outcome> outcomes;  // one per call below
    int answers = 0;
    QObject context;
    // Taken before the operation, because the check on deletion at the end only means something if
    // there was a document to delete.
    const bool existed = m_f->store->getDocument(path).exists;
    backend::ListenerRegistration registration;
    if (operation == QLatin1String("read")) {
      auto cb = [&](const std::optional<DocumentSnapshot>& s, const Outcome& e) {
        ++answers;
        outcomes << e;
        // A failing QVERIFY returns from this lambda only. The outcome is recorded before it, so
        // the wait below still ends.
        if (!e) QVERIFY(s && s->exists);
      };
      m_client->getDocument(path, &context, cb);
      // The one-time read and the listener share a callback, so both have to reach the same
      // verdict for the path.
      registration = m_client->addDocumentListener(path, &context, cb);
    } else if (operation == QLatin1String("query")) {
      auto cb = [&](const std::optional<QuerySnapshot>& s, const Outcome& e) {
        ++answers;
        outcomes << e;
        if (!e) QVERIFY(s && !s->documents.isEmpty());
      };
      m_client->getDocuments(inCollection(path), &context, cb);
      registration = m_client->addQueryListener(inCollection(path), &context, cb);
    } else {
      m_client->deleteDocument(path, &context, [&](const Outcome& e) {
        ++answers;
        // A delete answers once; adding its outcome twice lets all three operations share the wait
        // for two entries.
        outcomes << e << e;
      });
    }
    // The event loop has not run since the calls, so a nonzero count would mean that a callback
    // ran inside the call itself.
    QCOMPARE(answers, 0);  // always queued
    QVERIFY(waitUntil([&] { return outcomes.size() == 2; }));
    for (const Outcome& e : outcomes) {
      QCOMPARE(e ? e->code : QString(), expected);
      if (e) QVERIFY(!e->message.isEmpty());
    }
    if (operation == QLatin1String("delete") && existed)
      QCOMPARE(m_f->store->getDocument(path).exists, !expected.isEmpty());
    registration.remove();
  }

  void refusedListenerErrsOnceThenNothing() {
    int errors = 0, snapshots = 0;
    auto registration = m_client->addDocumentListener(QStringLiteral("users/u1"), nullptr,
                                                      [&](const auto& s, const auto& e) {
                                                        if (e) ++errors;
                                                        if (s) ++snapshots;
                                                      });
    QVERIFY(waitUntil([&] { return errors == 1; }));
    // Written after the refusal while still signed out; a listener that had stayed registered
    // could report this change.
    QVERIFY_NO_ERROR(
        m_f->store->setDocument(QStringLiteral("users/u1"), {{QStringLiteral("n"), 2}}));
    m_uid = QStringLiteral("u1");  // signing in later does not revive it
    QVERIFY_NO_ERROR(
        m_f->store->setDocument(QStringLiteral("users/u1"), {{QStringLiteral("n"), 3}}));
    flush();
    QCOMPARE(errors, 1);
    QCOMPARE(snapshots, 0);
    registration.remove();
  }

  // Signing out only changes what the callable returns, and nothing notifies the client. The
  // writes that follow give it occasion to notice: g4 and g5 must add no result and together cause
  // a single error.
  void signingOutEndsAUserListener() {
    m_uid = QStringLiteral("u1");
    QList<Outcome> errors;
    QList<QStringList> results;
    auto registration =
        m_client->addQueryListener(inCollection(QStringLiteral("users/u1/generations")), nullptr,
                                   [&](const std::optional<QuerySnapshot>& s, const Outcome& e) {
                                     if (e) errors << e;
                                     if (s) {
                                       QStringList ids;
                                       for (const auto& d : s->documents) ids << d.id;
                                       results << ids;
                                     }
                                   });
    QVERIFY(waitUntil([&] { return results.size() == 1; }));
    QCOMPARE(results[0], QStringList{"g1"});
    QVERIFY_NO_ERROR(m_f->store->setDocument(QStringLiteral("users/u1/generations/g3"), {}));
    QVERIFY(waitUntil([&] { return results.size() == 2; }));
    m_uid.reset();
    QVERIFY_NO_ERROR(m_f->store->setDocument(QStringLiteral("users/u1/generations/g4"), {}));
    QVERIFY_NO_ERROR(m_f->store->setDocument(QStringLiteral("users/u1/generations/g5"), {}));
    flush();
    QCOMPARE(results.size(), 2);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0]->code, QStringLiteral("permission-denied"));
    QVERIFY(!registration.isActive());
  }

  void removedRefusalIsNotDelivered() {
    int calls = 0;
    auto registration = m_client->addDocumentListener(QStringLiteral("other/doc"), nullptr,
                                                      [&](const auto&, const auto&) { ++calls; });
    // Removed before the event loop runs, so a refusal already queued has to be dropped.
    registration.remove();
    flush();
    QCOMPARE(calls, 0);
  }

  void deadContextGetsNoAnswer() {
    m_uid = QStringLiteral("u1");
    int calls = 0;
    auto* context = new QObject;
    m_client->getDocument(QStringLiteral("users/u1"), context,
                          [&](const auto&, const auto&) { ++calls; });
    m_client->getDocuments(inCollection(QStringLiteral("models")), context,
                           [&](const auto&, const auto&) { ++calls; });
    m_client->deleteDocument(QStringLiteral("users/u1/generations/g1"), context,
                             [&](const auto&) { ++calls; });
    // This path is refused, which covers the error answer as well as the successful ones above.
    m_client->getDocument(QStringLiteral("other/doc"), context,
                          [&](const auto&, const auto&) { ++calls; });
    // The context dies while the four answers are still pending, and none may be delivered
    // afterwards.
    delete context;
    flush();
    QCOMPARE(calls, 0);
    // The delete itself was made; only its answer had nowhere to go.
    QVERIFY(!m_f->store->getDocument(QStringLiteral("users/u1/generations/g1")).exists);
  }

  void emptyCallbacksAreHarmless() {
    m_uid = QStringLiteral("u1");
    auto a = m_client->addDocumentListener(QStringLiteral("users/u1"), nullptr, {});
    auto b = m_client->addQueryListener(inCollection(QStringLiteral("models")), nullptr, {});
    // Registered on the store itself, so its handling of an empty callback is covered too, without
    // the client in between.
    auto c = m_f->store->addDocumentListener(QStringLiteral("users/u1"), nullptr, {});
    m_client->getDocument(QStringLiteral("users/u1"), nullptr, {});
    // A refused query, so the error path also meets an empty callback.
    m_client->getDocuments(inCollection(QStringLiteral("other")), nullptr, {});
    m_client->deleteDocument(QStringLiteral("users/u1/generations/g1"), nullptr, {});
    // Changes the document that a and c listen to, so they have something to deliver after
    // registration.
    QVERIFY_NO_ERROR(m_f->store->setDocument(QStringLiteral("users/u1"), {}));
    flush();
    QVERIFY(!m_f->store->getDocument(QStringLiteral("users/u1/generations/g1")).exists);
    a.remove();
    b.remove();
    c.remove();
  }

  // users/u3 is not among the seeded documents. Its owner gets a snapshot with exists false, and
  // the id still comes from the last path segment.
  void missingOwnDocumentArrivesAsNotExisting() {
    m_uid = QStringLiteral("u3");
    std::optional<DocumentSnapshot> snapshot;
    m_client->getDocument(
        QStringLiteral("users/u3"), nullptr,
        [&](const std::optional<DocumentSnapshot>& s, const Outcome&) { snapshot = s; });
    QVERIFY(waitUntil([&] { return snapshot.has_value(); }));
    QVERIFY(!snapshot->exists);
    QCOMPARE(snapshot->id, QStringLiteral("u3"));
  }
};

// Runs the tests under a QCoreApplication, which provides the event loop for queued answers
// without needing a display.
QTEST_GUILESS_MAIN(DatabaseClientTest)
#include "tst_database_client.moc"
