/*
 * Attaches document and query listeners to a store, changes documents and checks which deliveries
 * arrive, in what order and with what content. Deliveries are queued, so nothing reaches a
 * callback until the event loop runs: the tests use waitUntil() for a delivery they expect and
 * flush() before they claim that none came. The two log structs collect what callbacks receive,
 * and their counts are the main evidence. A listener ends through its registration, its context
 * object or the store itself, and each of these ways is tested.
 */
#include <QCoreApplication>
#include <QThread>
#include <QtTest>

#include "StoreFixture.h"
#include "backend/Value.h"

using backend::DocumentSnapshot;
using backend::QuerySnapshot;

namespace {

// The callback holds a bare pointer to this log, so the log must stay in place for as long as a
// delivery can still arrive.
struct DocumentLog {
  QList<DocumentSnapshot> snapshots;
  QList<backend::Error> errors;
  // Set once and not cleared, so a single delivery on the wrong thread is remembered until the
  // test checks it.
  bool offMainThread = false;
  backend::DocumentCallback callback() {
    return
        [this](const std::optional<DocumentSnapshot>& s, const std::optional<backend::Error>& e) {
          if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offMainThread = true;
          if (s) snapshots << *s;
          if (e) errors << *e;
        };
  }
};

// Keeps the ids in result order and drops the data. A change of data alone therefore shows up as
// one more entry with the same ids.
struct QueryLog {
  QList<QStringList> results;
  QList<backend::Error> errors;
  backend::QueryCallback callback() {
    return [this](const std::optional<QuerySnapshot>& s, const std::optional<backend::Error>& e) {
      if (s) {
        QStringList ids;
        for (const auto& d : s->documents) ids << d.id;
        results << ids;
      }
      if (e) errors << *e;
    };
  }
};
}  // namespace

// Snapshot listeners: queued first delivery, one delivery per change, and silence after
// removal or after the context object is gone.
class StoreListenersTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void documentListenerFollowsTheDocument() {
    StoreFixture f;
    QVERIFY(f.ok());
    const QString path = QStringLiteral("things/a");
    DocumentLog log;
    QObject context;
    auto registration = f.store->addDocumentListener(path, &context, log.callback());
    QVERIFY(registration.isActive());
    QCOMPARE(log.snapshots.size(), 0);  // never inside the add call
    QVERIFY(waitUntil([&] { return log.snapshots.size() == 1; }));
    // A missing document is still reported: the first snapshot has exists set to false but carries
    // the id and the path.
    QVERIFY(!log.snapshots[0].exists);
    QCOMPARE(log.snapshots[0].id, QStringLiteral("a"));
    QCOMPARE(log.snapshots[0].path, path);

    QVERIFY_NO_ERROR(f.store->setDocument(path, {{QStringLiteral("n"), 1}}));
    QVERIFY(waitUntil([&] { return log.snapshots.size() == 2; }));
    QVERIFY(log.snapshots[1].exists);
    QCOMPARE(log.snapshots[1].data.value(QStringLiteral("n")), QVariant(qint64(1)));

    // Same data again, or a neighbour changing: nothing to tell.
    QVERIFY_NO_ERROR(f.store->setDocument(path, {{QStringLiteral("n"), 1}}));
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("things/b"), {{QStringLiteral("n"), 1}}));
    // This path starts with the watched one, things/a, but names another document, so a match by
    // prefix would wrongly report it.
    QVERIFY_NO_ERROR(f.store->setDocument(path + QStringLiteral("/sub/c"), {}));
    // But integer 1 becoming double 1.0 is a change.
    QVERIFY_NO_ERROR(f.store->setDocument(path, {{QStringLiteral("n"), 1.0}}));
    // The change to 1.0 and this removal are queued together and must still arrive as two
    // snapshots, not be folded into the last state.
    QVERIFY_NO_ERROR(f.store->deleteDocument(path));
    flush();
    // Four in all: missing, n = 1, n = 1.0, deleted. The three writes in between add nothing.
    QCOMPARE(log.snapshots.size(), 4);
    QCOMPARE(backend::kindOf(log.snapshots[2].data.value(QStringLiteral("n"))),
             backend::ValueKind::Double);
    QVERIFY(!log.snapshots[3].exists);
    QVERIFY(log.snapshots[3].data.isEmpty());
    QVERIFY(log.errors.isEmpty());
    QVERIFY(!log.offMainThread);
    registration.remove();
  }

  void removeSilencesAQueuedDelivery_data() {
    QTest::addColumn<bool>("afterFirst");
    QTest::newRow("first snapshot queued") << false;
    QTest::newRow("change queued") << true;
  }
  void removeSilencesAQueuedDelivery() {
    QFETCH(bool, afterFirst);
    StoreFixture f;
    QVERIFY(f.ok());
    DocumentLog log;
    // With a null context the registration alone decides how long the listener lives.
    auto registration =
        f.store->addDocumentListener(QStringLiteral("things/a"), nullptr, log.callback());
    // Waiting here empties the queue, so the write below queues a change. Without the wait, the
    // first snapshot itself is still queued when remove() is called.
    if (afterFirst) QVERIFY(waitUntil([&] { return log.snapshots.size() == 1; }));
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("things/a"), {}));  // queues a delivery
    const auto copy = registration;  // copies share the registration
    registration.remove();
    QVERIFY(!copy.isActive());
    // A write after the removal must stay silent as well, not just the delivery that was already
    // queued.
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("things/a"), {{QStringLiteral("n"), 2}}));
    flush();
    // The one snapshot allowed is the one that arrived before the removal.
    QCOMPARE(log.snapshots.size(), afterFirst ? 1 : 0);
    registration.remove();  // twice is harmless
  }

  void deadContextMeansNoCallback() {
    StoreFixture f;
    QVERIFY(f.ok());
    DocumentLog docLog;
    QueryLog queryLog;
    auto* context = new QObject;
    auto a = f.store->addDocumentListener(QStringLiteral("things/a"), context, docLog.callback());
    auto b = f.store->addQueryListener(inCollection(QStringLiteral("things")), context,
                                       queryLog.callback());
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("things/a"), {}));
    // The event loop has not run since the listeners were added, so even their first snapshots are
    // still undelivered here.
    delete context;  // with deliveries queued
    flush();
    // Checks the other half: a write made after the context has gone must not queue a new call.
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("things/a"), {{QStringLiteral("n"), 1}}));
    flush();
    QVERIFY(docLog.snapshots.isEmpty());
    QVERIFY(queryLog.results.isEmpty());
    // The registrations outlive their context, and removing them now must do no harm.
    a.remove();
    b.remove();
  }

  // A listener left behind by a destroyed context is dropped with its callback at once, not
  // kept until its document is written again.
  void deadContextReleasesTheListener_data() {
    QTest::addColumn<bool>("query");
    QTest::newRow("document") << false;
    QTest::newRow("query") << true;
  }
  void deadContextReleasesTheListener() {
    QFETCH(bool, query);
    StoreFixture f;
    QVERIFY(f.ok());
    // Watches the callback's lifetime from outside: it expires when the last copy of the callback
    // is destroyed.
    std::weak_ptr<int> watch;
    auto* context = new QObject;
    backend::ListenerRegistration registration;
    {
      // Both token and ignore end with this block, which leaves the callback copy held for the
      // listener as the sole owner.
      auto token = std::make_shared<int>(0);  // owned by the callback alone
      watch = token;
      const auto ignore = [token](const auto&, const auto&) {};
      registration =
          query ? f.store->addQueryListener(inCollection(QStringLiteral("things")), context, ignore)
                : f.store->addDocumentListener(QStringLiteral("things/a"), context, ignore);
    }
    flush();
    QVERIFY(!watch.expired());  // a live listener keeps its callback
    delete context;
    // No document is written between the deletion and the check, so the release cannot depend on a
    // later write.
    flush();
    QVERIFY(watch.expired());
    registration.remove();  // still harmless
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("things/a"), {}));
    flush();
  }

  // The query lists the two newest documents of user u1. A write counts as news only if it alters
  // that list or the data of a document in it.
  void queryListenerTellsOnlyChangesOfItsResult() {
    StoreFixture f;
    QVERIFY(f.ok());
    const QString owner = QStringLiteral("userId"), t = QStringLiteral("createdAt");
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("generations/a"),
                                          {{owner, QStringLiteral("u1")}, {t, utc(1)}}));
    QueryLog log;
    QObject context;
    auto registration = f.store->addQueryListener(inCollection(QStringLiteral("generations"))
                                                      .whereField(owner, QStringLiteral("u1"))
                                                      .order(t, true)
                                                      .limited(2),
                                                  &context, log.callback());
    QVERIFY(waitUntil([&] { return log.results.size() == 1; }));
    QCOMPARE(log.results[0], QStringList{"a"});

    // QVERIFY2 inside a lambda returns from the lambda alone. A failure is still recorded, but the
    // test goes on to the next step.
    auto expectNothing = [&](const char* what) {
      flush();
      QVERIFY2(log.results.size() == 1, what);
    };
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("other/b"),
                                          {{owner, QStringLiteral("u1")}, {t, utc(2)}}));
    expectNothing("another collection");
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("generations/b"),
                                          {{owner, QStringLiteral("u2")}, {t, utc(2)}}));
    expectNothing("a document the filter leaves out");
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("generations/a"),
                                          {{owner, QStringLiteral("u1")}, {t, utc(1)}}));
    expectNothing("the same data written again");

    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("generations/c"),
                                          {{owner, QStringLiteral("u1")}, {t, utc(3)}}));
    QVERIFY(waitUntil([&] { return log.results.size() == 2; }));
    // Newest first: c at time 3 comes before a at time 1.
    QCOMPARE(log.results[1], (QStringList{"c", "a"}));
    // At time 0, d would sort third after c and a, so the limit of 2 keeps it out and nothing is
    // delivered.
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("generations/d"),
                                          {{owner, QStringLiteral("u1")}, {t, utc(0)}}));
    flush();
    QCOMPARE(log.results.size(), 2);  // beyond the limit
    // Data of a listed document changing is a change, even when the order is not.
    QVERIFY_NO_ERROR(f.store->mergeDocument(QStringLiteral("generations/a"),
                                            {{QStringLiteral("status"), QStringLiteral("done")}}));
    // Removing c frees a place, and d, left out until now, moves up behind a.
    QVERIFY_NO_ERROR(f.store->deleteDocument(QStringLiteral("generations/c")));
    flush();
    // Two from before, one for the merge into a, which repeats the ids c and a, and one for the
    // removal of c.
    QCOMPARE(log.results.size(), 4);
    QCOMPARE(log.results[3], (QStringList{"a", "d"}));
    QVERIFY(log.errors.isEmpty());
    registration.remove();
  }

  // The first result is the empty collection. The transaction then makes four changes, and the
  // listener must see one result, not the steps in between.
  void transactionTellsOnceWithTheFinalState() {
    StoreFixture f;
    QVERIFY(f.ok());
    QueryLog log;
    auto registration =
        f.store->addQueryListener(inCollection(QStringLiteral("things")), nullptr, log.callback());
    QVERIFY(waitUntil([&] { return log.results.size() == 1; }));
    QVERIFY_NO_ERROR(f.store->runTransaction(
        [](localbackend::LocalTransaction& t) -> std::optional<backend::Error> {
          // b is written and removed within the same transaction, so it must not appear in any
          // result.
          for (const char* id : {"a", "b", "c"}) t.set(QStringLiteral("things/") + id, {});
          return t.remove(QStringLiteral("things/b"));
        }));
    // A failed transaction tells nobody.
    f.store->runTransaction([](localbackend::LocalTransaction& t) -> std::optional<backend::Error> {
      t.set(QStringLiteral("things/z"), {});
      // Returning an error makes the transaction fail, and its write of z is undone.
      return backend::Error{QStringLiteral("aborted"), {}, {}};
    });
    flush();
    // The empty first result and the committed one; the failed transaction adds nothing.
    QCOMPARE(log.results.size(), 2);
    QCOMPARE(log.results[1], (QStringList{"a", "c"}));
    registration.remove();
  }

  // A listener attached inside a transaction sees its writes; after a rollback it is told again.
  void listenerAttachedInARolledBackTransaction() {
    StoreFixture f;
    QVERIFY(f.ok());
    DocumentLog log;
    backend::ListenerRegistration registration;
    f.store->runTransaction(
        [&](localbackend::LocalTransaction& t) -> std::optional<backend::Error> {
          // The write comes before the listener is added, so the listener starts from a state that
          // the rollback will take away.
          t.set(QStringLiteral("things/a"), {{QStringLiteral("n"), 1}});
          registration =
              f.store->addDocumentListener(QStringLiteral("things/a"), nullptr, log.callback());
          return backend::Error{QStringLiteral("aborted"), {}, {}};
        });
    flush();
    QVERIFY(!log.snapshots.isEmpty());
    // Only the last snapshot is pinned down, because an earlier one may show the document as it
    // was inside the transaction. What counts is that the listener ends on the true state.
    QVERIFY(!log.snapshots.last().exists);
    registration.remove();
  }

  void callbacksMayWriteAndRemove() {
    StoreFixture f;
    QVERIFY(f.ok());
    DocumentLog mirrorLog;
    auto mirror = f.store->addDocumentListener(QStringLiteral("things/mirror"), nullptr,
                                               mirrorLog.callback());
    int calls = 0;
    // Declared before it is assigned because the callback captures it by reference. That works
    // since the first delivery is queued and cannot run before the assignment is done.
    backend::ListenerRegistration source;
    source = f.store->addDocumentListener(
        QStringLiteral("things/source"), nullptr,
        [&](const std::optional<DocumentSnapshot>& s, const std::optional<backend::Error>&) {
          ++calls;
          // The first call reports the missing document and stops here, which leaves the listener
          // attached for the write below.
          if (!s || !s->exists) return;
          f.store->setDocument(QStringLiteral("things/mirror"), s->data);  // re-enters the store
          source.remove();
        });
    QVERIFY(waitUntil([&] { return calls == 1; }));
    QVERIFY_NO_ERROR(
        f.store->setDocument(QStringLiteral("things/source"), {{QStringLiteral("n"), 5}}));
    // The mirror's own first snapshot may come earlier and show it missing, so the wait is for one
    // that exists.
    QVERIFY(waitUntil(
        [&] { return !mirrorLog.snapshots.isEmpty() && mirrorLog.snapshots.last().exists; }));
    // The source listener removed itself during its second call, so this write must not reach it:
    // calls stays at 2 and the mirror keeps 5.
    QVERIFY_NO_ERROR(
        f.store->setDocument(QStringLiteral("things/source"), {{QStringLiteral("n"), 6}}));
    flush();
    QCOMPARE(calls, 2);
    QCOMPARE(mirrorLog.snapshots.last().data.value(QStringLiteral("n")), QVariant(qint64(5)));
    mirror.remove();
  }

  void badListenerGetsOneError() {
    StoreFixture f;
    QVERIFY(f.ok());
    DocumentLog docLog;
    QueryLog queryLog;
    // Two kinds of bad target: a path with a parent segment, and a query whose collection path,
    // things/x, is really that of a document.
    auto a =
        f.store->addDocumentListener(QStringLiteral("things/../a"), nullptr, docLog.callback());
    auto b = f.store->addQueryListener(inCollection(QStringLiteral("things/x")), nullptr,
                                       queryLog.callback());
    // Errors are queued like snapshots and do not arrive inside the add call.
    QCOMPARE(docLog.errors.size(), 0);
    flush();
    // Writing the very path the bad query named must neither bring the listener to life nor repeat
    // its error.
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("things/x"), {}));
    flush();
    QCOMPARE(docLog.errors.size(), 1);
    QCOMPARE(docLog.errors[0].code, QStringLiteral("invalid-argument"));
    QCOMPARE(queryLog.errors.size(), 1);
    QVERIFY(docLog.snapshots.isEmpty() && queryLog.results.isEmpty());
  }

  void registrationOutlivesTheStore() {
    backend::ListenerRegistration registration;
    DocumentLog log;
    {
      StoreFixture f;
      QVERIFY(f.ok());
      registration =
          f.store->addDocumentListener(QStringLiteral("things/a"), nullptr, log.callback());
    }
    // The store was destroyed with the first snapshot still queued, and that delivery must be
    // dropped.
    flush();
    // The registration now refers to a store that no longer exists, and remove() has to cope with
    // that.
    registration.remove();
    QVERIFY(log.snapshots.isEmpty());
  }
};

QTEST_GUILESS_MAIN(StoreListenersTest)
#include "tst_store_listeners.moc"
