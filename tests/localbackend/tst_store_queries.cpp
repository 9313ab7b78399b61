/*
 * Checks what the local document store returns for collection queries, by writing small data sets
 * and comparing the ids that come back. Each test function, and each data row of one, gets its own
 * StoreFixture, built in init and dropped in cleanup, so no row sees another's documents. Tests
 * write through put or a transaction, build a Query from inCollection and read it through run; the
 * refusal tests call runQuery directly because they need the error itself. The order under test is
 * field value first, then id, and a cursor is a place in that order.
 */
#include <QtTest>

#include "StoreFixture.h"
#include "backend/Value.h"

using backend::Query;

namespace {
// Reduces a snapshot to its ids in result order, so that one QCOMPARE covers membership and order
// together.
QStringList ids(const backend::QuerySnapshot& snapshot) {
  QStringList out;
  for (const auto& d : snapshot.documents) out << d.id;
  return out;
}
}  // namespace

// Queries: ordering with id tie-breaks, the kind-exact filter, limits and start-after paging.
class StoreQueriesTest : public QObject {
  Q_OBJECT

  StoreFixture* m_f = nullptr;

  // By default a failing QVERIFY2 returns from put, not from the test that called it: the test is
  // recorded as failed but its next lines still run. The conditional keeps e from being
  // dereferenced when the write succeeded.
  void put(const QString& path, const QVariantMap& data) {
    const auto e = m_f->store->setDocument(path, data);
    QVERIFY2(!e, e ? qPrintable(e->message) : "");
  }
  backend::QuerySnapshot run(const Query& q) {
    std::optional<backend::Error> error;
    const backend::QuerySnapshot result = m_f->store->runQuery(q, &error);
    if (error) qWarning("query failed: %s", qPrintable(error->message));
    return result;
  }

 private Q_SLOTS:
  void init() {
    m_f = new StoreFixture;
    QVERIFY(m_f->ok());
  }
  void cleanup() {
    delete m_f;
    m_f = nullptr;
  }

  void orderingBreaksTiesById_data() {
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("expected");
    // Ties go by id in the direction of the ordering; the string sorts after every timestamp.
    QTest::newRow("ascending") << false << QStringList{"b", "d", "a", "c", "e", "g"};
    // The exact reverse of the ascending row, ties included: a and c share 2000 and come out as c,
    // a.
    QTest::newRow("descending") << true << QStringList{"g", "e", "c", "a", "d", "b"};
  }
  void orderingBreaksTiesById() {
    QFETCH(bool, descending);
    QFETCH(QStringList, expected);
    const QString t = QStringLiteral("createdAt");
    put(QStringLiteral("things/d"), {{t, utc(1000)}});
    put(QStringLiteral("things/a"), {{t, utc(2000)}});
    put(QStringLiteral("things/c"), {{t, utc(2000)}});
    put(QStringLiteral("things/b"), {{t, utc(1000)}});
    put(QStringLiteral("things/e"), {{t, utc(3000)}});
    put(QStringLiteral("things/f"), {{QStringLiteral("other"), 1}});  // no createdAt: left out
    put(QStringLiteral("things/g"), {{t, QStringLiteral("x")}});
    // Both outsiders carry utc(1), earlier than any timestamp in "things", so a query that matched
    // by path prefix would show them first in ascending order.
    put(QStringLiteral("things/a/sub/z"), {{t, utc(1)}});  // a sub-collection, not "things"
    put(QStringLiteral("thingsX/y"), {{t, utc(1)}});
    const auto result = run(inCollection(QStringLiteral("things")).order(t, descending));
    QCOMPARE(ids(result), expected);
    QCOMPARE(result.documents.first().path, QStringLiteral("things/") + expected.first());
    QVERIFY(result.documents.first().exists);
    QCOMPARE(ids(run(inCollection(QStringLiteral("things")).order(t, descending).limited(2))),
             expected.mid(0, 2));
  }

  void withoutOrderingGoesById() {
    // Written out of id order, so insertion order cannot pass for id order.
    for (const char* id : {"m", "b", "z", "a"}) put(QStringLiteral("things/") + id, {});
    const Query q = inCollection(QStringLiteral("things"));
    QCOMPARE(ids(run(q)), (QStringList{"a", "b", "m", "z"}));
    const backend::DocumentSnapshot cursor = m_f->store->getDocument(QStringLiteral("things/b"));
    // With no ordering the cursor's id alone is the position: after b comes m, and the limit cuts
    // off z.
    QCOMPARE(ids(run(q.startingAfter(cursor).limited(1))), QStringList{"m"});
    // A limit of zero means no documents, not "no limit".
    QCOMPARE(ids(run(q.limited(0))), QStringList{});
  }

  void filterKeepsKindsApart_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("expected");
    // int and qint64 are one kind, so both integer documents match; the document holding 1.0 must
    // not.
    QTest::newRow("integer") << QVariant(1) << QStringList{"int", "int2"};
    QTest::newRow("double") << QVariant(1.0) << QStringList{"double"};
    QTest::newRow("string") << QVariant(QStringLiteral("1")) << QStringList{"string"};
    QTest::newRow("bool") << QVariant(true) << QStringList{"bool"};
    QTest::newRow("null") << backend::nullValue() << QStringList{"null"};
    QTest::newRow("list") << QVariant(QVariantList{1, 2}) << QStringList{"list"};
    QTest::newRow("no match") << QVariant(2) << QStringList{};
  }
  void filterKeepsKindsApart() {
    QFETCH(QVariant, value);
    QFETCH(QStringList, expected);
    const QString n = QStringLiteral("n");
    put(QStringLiteral("things/int"), {{n, 1}});
    put(QStringLiteral("things/int2"), {{n, qint64(1)}, {QStringLiteral("x"), 0}});
    put(QStringLiteral("things/double"), {{n, 1.0}});
    put(QStringLiteral("things/string"), {{n, QStringLiteral("1")}});
    put(QStringLiteral("things/bool"), {{n, true}});
    put(QStringLiteral("things/null"), {{n, backend::nullValue()}});
    put(QStringLiteral("things/list"), {{n, QVariantList{1, 2}}});
    // Has no field n at all. The null row expects only the document that stores a null, so a
    // missing field is not the same as null.
    put(QStringLiteral("things/none"), {});
    put(QStringLiteral("others/int"), {{n, 1}});
    QCOMPARE(ids(run(inCollection(QStringLiteral("things")).whereField(n, value))), expected);
  }

  void filterAndOrderOnOneField() {
    put(QStringLiteral("things/b"), {{QStringLiteral("n"), 1}});
    put(QStringLiteral("things/a"), {{QStringLiteral("n"), 1}});
    put(QStringLiteral("things/c"), {{QStringLiteral("n"), 2}});
    const Query q = inCollection(QStringLiteral("things")).whereField(QStringLiteral("n"), 1);
    // The filter leaves a single value of n, so the id alone decides the order, and the direction
    // flag has to reverse the ids too.
    QCOMPARE(ids(run(q.order(QStringLiteral("n")))), (QStringList{"a", "b"}));
    QCOMPARE(ids(run(q.order(QStringLiteral("n"), true))), (QStringList{"b", "a"}));
    const auto a = m_f->store->getDocument(QStringLiteral("things/a"));
    QCOMPARE(ids(run(q.order(QStringLiteral("n")).startingAfter(a))), QStringList{"b"});
  }

  void filterFollowsLaterWrites() {
    const QString uid = QStringLiteral("uid");
    put(QStringLiteral("things/a"), {{uid, QStringLiteral("u1")}});
    put(QStringLiteral("things/a"), {{uid, QStringLiteral("u2")}});  // replaces the index entry
    put(QStringLiteral("things/b"), {{uid, QStringLiteral("u1")}});
    QVERIFY_NO_ERROR(m_f->store->deleteDocument(QStringLiteral("things/b")));
    const Query q = inCollection(QStringLiteral("things"));
    // u1 was held by a before its overwrite and by b before its deletion; an index entry left over
    // from either would show up here.
    QCOMPARE(ids(run(q.whereField(uid, QStringLiteral("u1")))), QStringList{});
    QCOMPARE(ids(run(q.whereField(uid, QStringLiteral("u2")))), QStringList{"a"});
    // Ordering without a filter reads every uid entry, so a stale one would appear as a second a
    // or as b.
    QCOMPARE(ids(run(q.order(uid))), QStringList{"a"});
  }

  // Paging through documents with many equal timestamps never skips or repeats one.
  void startAfterPagesThroughEverything_data() {
    // The page sizes cover different endings: 120 by 7 gives 17 full pages and one of 1, 60 by 5
    // gives 12 full pages and then an empty one, and 60 by 50 gives 50 and 10.
    QTest::addColumn<bool>("descending");
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<int>("pageSize");
    QTest::newRow("ascending") << false << false << 7;
    QTest::newRow("descending") << true << false << 7;
    QTest::newRow("filtered ascending") << false << true << 5;
    QTest::newRow("filtered descending") << true << true << 50;
  }
  void startAfterPagesThroughEverything() {
    QFETCH(bool, descending);
    QFETCH(bool, filtered);
    QFETCH(int, pageSize);
    const QString t = QStringLiteral("createdAt"), owner = QStringLiteral("userId");
    // 37 and 120 have no common factor, so i * 37 % 120 hits each id from g000 to g119 once, in
    // scattered order (i = 1 gives g037, i = 4 gives g028). Only three timestamps occur, 40
    // documents each, so page ends fall inside runs of ties. Odd i belongs to u1, which makes 60.
    QVERIFY_NO_ERROR(m_f->store->runTransaction([&](localbackend::LocalTransaction& tx) {
      std::optional<backend::Error> e;
      for (int i = 0; i < 120 && !e; ++i)
        e = tx.set(QStringLiteral("generations/g%1").arg((i * 37) % 120, 3, 10, QLatin1Char('0')),
                   {{t, utc(1000 * (i % 3))},
                    {owner, i % 2 ? QStringLiteral("u1") : QStringLiteral("u2")}});
      return e;
    }));
    Query q = inCollection(QStringLiteral("generations")).order(t, descending);
    if (filtered) q = q.whereField(owner, QStringLiteral("u1"));
    const QStringList all = ids(run(q));
    QCOMPARE(all.size(), filtered ? 60 : 120);
    QStringList paged;
    Query page = q.limited(pageSize);
    // The bound ends the loop if a cursor ever fails to advance; the comparison after it then
    // reports the repeats.
    for (int guard = 0; guard < 200; ++guard) {
      const auto result = run(page);
      paged += ids(result);
      // A short page is the last one. Leaving here also means last() below is never called on an
      // empty result.
      if (result.documents.size() < pageSize) break;
      // Starts again from q, so each page carries only the newest cursor.
      page = q.limited(pageSize).startingAfter(result.documents.last());
    }
    QCOMPARE(paged, all);
    // And the full list is in order: by time, then by id, both in the query's direction.
    const auto docs = run(q).documents;
    for (qsizetype i = 1; i < docs.size(); ++i) {
      int c = backend::compareValues(docs[i - 1].data[t], docs[i].data[t]);
      // Ids are unique within a collection, so this never yields 0 and the check below can be
      // strict.
      if (c == 0) c = docs[i - 1].id < docs[i].id ? -1 : 1;
      QVERIFY2(descending ? c > 0 : c < 0, qPrintable(docs[i].id));
    }
  }

  void cursorNeedsTheOrderedField() {
    put(QStringLiteral("things/a"), {{QStringLiteral("n"), 1}});
    // The cursor has no n in its data, so it has no position in an ordering by n.
    const backend::DocumentSnapshot cursor{
        QStringLiteral("x"), QStringLiteral("things/x"), true, {}};
    std::optional<backend::Error> error;
    m_f->store->runQuery(
        inCollection(QStringLiteral("things")).order(QStringLiteral("n")).startingAfter(cursor),
        &error);
    QVERIFY(error);
    QCOMPARE(error->code, QStringLiteral("invalid-argument"));
    // The refused query leaves nothing behind for the next one of its shape.
    put(QStringLiteral("things/b"), {{QStringLiteral("n"), 2}});
    const backend::DocumentSnapshot first{
        QStringLiteral("a"), QStringLiteral("things/a"), true, {{QStringLiteral("n"), 1}}};
    QCOMPARE(ids(run(inCollection(QStringLiteral("things"))
                         .order(QStringLiteral("n"))
                         .startingAfter(first))),
             QStringList{"b"});
  }

  // A cursor need not be a stored document: it is a position.
  void cursorFromAnyPosition() {
    for (int i = 0; i < 5; ++i)
      put(QStringLiteral("things/d%1").arg(i), {{QStringLiteral("n"), i}});
    // Same n as d2, but "d2x" sorts after "d2", so the position lies between d2 and d3. Ascending
    // continues with d3; descending starts at d2, which has the equal n and the smaller id.
    const backend::DocumentSnapshot cursor{
        QStringLiteral("d2x"), QStringLiteral("things/d2x"), true, {{QStringLiteral("n"), 2}}};
    const Query q = inCollection(QStringLiteral("things")).order(QStringLiteral("n"));
    QCOMPARE(ids(run(q.startingAfter(cursor))), (QStringList{"d3", "d4"}));
    QCOMPARE(ids(run(inCollection(QStringLiteral("things"))
                         .order(QStringLiteral("n"), true)
                         .startingAfter(cursor))),
             (QStringList{"d2", "d1", "d0"}));
  }

  void negativeLimitIsRefused() {
    std::optional<backend::Error> error;
    // The collection is empty, so the refusal comes from the limit itself and not from any stored
    // data.
    m_f->store->runQuery(inCollection(QStringLiteral("things")).limited(-1), &error);
    QVERIFY(error);
    QCOMPARE(error->code, QStringLiteral("invalid-argument"));
  }
};

// Runs with a QCoreApplication, so no display is needed. The moc include that follows is required
// because the Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(StoreQueriesTest)
#include "tst_store_queries.moc"
