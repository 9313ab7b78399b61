/*
 * Checks how the local document store encodes, orders and keeps values, and how it answers bad
 * input. One group works on StoreCodec alone, covering decoding of foreign bytes and sort keys;
 * the others go through a store, mostly one held by a StoreFixture local to the test. Failures are
 * expected as backend::Error codes, with nothing written. The crash test starts this same
 * executable again with an environment variable set; main sees it, and commitThenDie takes the
 * place of the test run, leaving a database file for the parent to open.
 */
#include <unistd.h>

#include <QCborArray>
#include <QCborMap>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>
#include <cmath>

#include "StoreFixture.h"
#include "backend/Value.h"
#include "localbackend/StoreCodec.h"

using backend::ValueKind;
using localbackend::LocalTransaction;

// Storage of values and documents: kinds survive, paths are checked, files that are no
// database are refused, and committed data outlives the store.
class StoreValuesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void roundTripKeepsKinds_data() {
    QTest::addColumn<QVariant>("value");
    QTest::newRow("null") << backend::nullValue();
    QTest::newRow("bool") << QVariant(false);
    QTest::newRow("integer") << QVariant(qint64(1));
    QTest::newRow("int64 max") << QVariant(std::numeric_limits<qint64>::max());
    QTest::newRow("int64 min") << QVariant(std::numeric_limits<qint64>::min());
    // Paired with the integer row: 1 and 1.0 must come back as different kinds although they are
    // numerically equal.
    QTest::newRow("whole double") << QVariant(1.0);
    QTest::newRow("fraction") << QVariant(-0.1);
    QTest::newRow("huge double") << QVariant(1e300);
    QTest::newRow("empty string") << QVariant(QString());
    // The explicit length of 3 keeps the text behind the nul; without it the string would end at
    // "a".
    QTest::newRow("string with nul") << QVariant(QString::fromUtf16(u"a\0b", 3));
    QTest::newRow("unicode") << QVariant(QStringLiteral("ünï 🎨"));
    QTest::newRow("timestamp") << QVariant(utc(1767225600123));
    // One day before 1970, so the stored number is negative.
    QTest::newRow("pre-epoch timestamp") << QVariant(utc(-86400000));
    QTest::newRow("nested list") << QVariant(
        QVariantList{qint64(1), 1.0, QVariantList{QStringLiteral("x")}, QVariantMap{}});
    QTest::newRow("nested map") << QVariant(
        QVariantMap{{QStringLiteral("a"), QVariantMap{{QStringLiteral("b"), utc(5)}}},
                    {QStringLiteral("n"), backend::nullValue()}});
  }
  void roundTripKeepsKinds() {
    QFETCH(QVariant, value);
    StoreFixture f;
    QVERIFY(f.ok());
    const QVariantMap data{{QStringLiteral("v"), value}};
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("things/a"), data));
    QVERIFY_NO_ERROR(f.reopen());  // from the file, not from some cache
    std::optional<backend::Error> error;
    const backend::DocumentSnapshot snap = f.store->getDocument(QStringLiteral("things/a"), &error);
    QVERIFY(!error);
    QVERIFY(snap.exists);
    const QVariant back = snap.data.value(QStringLiteral("v"));
    // Compares names instead of enum values, so a failure prints readable kinds.
    QCOMPARE(backend::kindName(backend::kindOf(back)), backend::kindName(backend::kindOf(value)));
    QVERIFY2(backend::valuesEqual(back, value), qPrintable(back.toString()));
  }

  // Stored bytes the store did not write itself, or that were damaged: the standard date
  // forms read as timestamps, integers beyond 64 bits as doubles, and anything else (or cut
  // short) leaves the document unreadable rather than partly read.
  void decodesOnlyWhatItCanReadWhole_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QVariant>("expected");  // invalid: unreadable
    // Wraps a value as the field "v" of a one-field document, the place the test reads it back
    // from.
    auto doc = [](const QCborValue& v) {
      return QCborValue(QCborMap{{QStringLiteral("v"), v}}).toCbor();
    };
    const QDateTime when = utc(1767225600123);
    QTest::newRow("date-time text") << doc(QCborValue(when)) << QVariant(when);
    // This form counts seconds, while utc takes milliseconds: 1767225600 has to come back as
    // 1767225600000.
    QTest::newRow("epoch seconds")
        << doc(QCborValue(QCborKnownTags::UnixTime_t, 1767225600)) << QVariant(utc(1767225600000));
    // A double keeps 53 significant bits, so the expected literal is really 18446744073709551616.
    // The integer is rounded, not refused.
    QTest::newRow("unsigned beyond int64") << QByteArray::fromHex(
                                                  "a16176"
                                                  "1bffffffffffffffff")
                                           << QVariant(18446744073709551615.0);
    QTest::newRow("negative beyond int64") << QByteArray::fromHex(
                                                  "a16176"
                                                  "3bffffffffffffffff")
                                           << QVariant(-18446744073709551616.0);
    QTest::newRow("float16") << QByteArray::fromHex(
                                    "a16176"
                                    "f93e00")
                             << QVariant(1.5);
    QTest::newRow("text in chunks") << QByteArray::fromHex(
                                           "a16176"
                                           "7f"
                                           "626162"
                                           "6163"
                                           "ff")
                                    << QVariant(QStringLiteral("abc"));
    QTest::newRow("list of unknown length")
        << QByteArray::fromHex(
               "a16176"
               "9f"
               "01"
               "f6"
               "ff")
        << QVariant(QVariantList{qint64(1), backend::nullValue()});
    // Dropping the last three bytes leaves a string whose declared length runs past the end of the
    // data.
    QTest::newRow("cut short") << doc(QCborValue(QStringLiteral("a longer text"))).chopped(3)
                               << QVariant();
    QTest::newRow("not a map") << QCborValue(QCborArray{1, 2}).toCbor() << QVariant();
    // Documents are maps with string keys, so a numeric key has no place to go and the whole
    // document is refused.
    QTest::newRow("integer key") << QCborValue(QCborMap{{1, 2}}).toCbor() << QVariant();
    QTest::newRow("byte string") << doc(QCborValue(QByteArray("raw"))) << QVariant();
    QTest::newRow("unknown tag") << doc(QCborValue(QCborTag(77), 1)) << QVariant();
    QTest::newRow("bad date-time text")
        << doc(QCborValue(QCborKnownTags::DateTimeString, QStringLiteral("yesterday")))
        << QVariant();
    // A default QCborValue is "undefined", which CBOR keeps distinct from null; it must not be
    // read as a null field.
    QTest::newRow("undefined") << doc(QCborValue()) << QVariant();
    QTest::newRow("nested too deep")
        << QByteArray::fromHex("a16176") + QByteArray(2000, char(0x81)) + QByteArray::fromHex("01")
        << QVariant();
  }
  void decodesOnlyWhatItCanReadWhole() {
    QFETCH(QByteArray, bytes);
    QFETCH(QVariant, expected);
    const auto decoded = localbackend::StoreCodec::decodeDocument(bytes);
    // The invalid QVariant in the expected column stands for "no document", so this one comparison
    // covers both readable and unreadable rows. The early return below ends the unreadable ones.
    QCOMPARE(decoded.has_value(), expected.isValid());
    if (!decoded) return;
    const QVariant back = decoded->value(QStringLiteral("v"));
    QCOMPARE(backend::kindName(backend::kindOf(back)),
             backend::kindName(backend::kindOf(expected)));
    QVERIFY2(backend::valuesEqual(back, expected), qPrintable(back.toString()));
  }

  void integerAndDoubleStayApart() {
    StoreFixture f;
    QVERIFY(f.ok());
    // The number 2 in three kinds side by side; the plain int has to come back as Integer as well.
    QVERIFY_NO_ERROR(f.store->setDocument(
        QStringLiteral("things/a"),
        {{QStringLiteral("i"), 2}, {QStringLiteral("d"), 2.0}, {QStringLiteral("t"), utc(2)}}));
    const QVariantMap data = f.store->getDocument(QStringLiteral("things/a")).data;
    QCOMPARE(backend::kindOf(data[QStringLiteral("i")]), ValueKind::Integer);
    QCOMPARE(backend::kindOf(data[QStringLiteral("d")]), ValueKind::Double);
    QCOMPARE(backend::kindOf(data[QStringLiteral("t")]), ValueKind::Timestamp);
  }

  // The index orders by these keys: their byte order must be the value order.
  void sortKeysFollowValueOrder_data() {
    QTest::addColumn<QVariant>("lower");
    QTest::addColumn<QVariant>("higher");
    const auto s = [](const char* t) { return QVariant(QString::fromUtf8(t)); };
    // The rows that cross kinds fix the ranking null, bool, number, timestamp, string, list, map.
    // It holds whatever the values are: true sorts below -5, and 1e300 below the epoch.
    QTest::newRow("null < bool") << backend::nullValue() << QVariant(false);
    QTest::newRow("false < true") << QVariant(false) << QVariant(true);
    QTest::newRow("bool < number") << QVariant(true) << QVariant(qint64(-5));
    QTest::newRow("negative < positive") << QVariant(-2.5) << QVariant(qint64(1));
    // Integers and doubles share one number line for ordering, 2 < 2.5 < 3, even though an integer
    // and a double never count as equal.
    QTest::newRow("int < bigger double") << QVariant(qint64(2)) << QVariant(2.5);
    QTest::newRow("double < bigger int") << QVariant(2.5) << QVariant(qint64(3));
    // The raw bits of a negative double grow with its magnitude, so using them unchanged as a key
    // would put -1 before -1e10.
    QTest::newRow("-1e10 < -1") << QVariant(-1e10) << QVariant(-1.0);
    // NaN compares false with everything in C++, so it needs a fixed place, below all other
    // numbers, for the order to be total.
    QTest::newRow("NaN < lowest double") << QVariant(std::nan("")) << QVariant(-1e308);
    // 2^53 and 2^53 + 1 convert to the same double, so a key made from the double alone would tie
    // them.
    QTest::newRow("big ints beyond doubles")
        << QVariant(qint64(9007199254740992)) << QVariant(qint64(9007199254740993));
    QTest::newRow("int64 min < max") << QVariant(std::numeric_limits<qint64>::min())
                                     << QVariant(std::numeric_limits<qint64>::max());
    QTest::newRow("number < timestamp") << QVariant(1e300) << QVariant(utc(0));
    QTest::newRow("pre-epoch < epoch") << QVariant(utc(-1)) << QVariant(utc(0));
    QTest::newRow("timestamp < string") << QVariant(utc(1)) << s("");
    QTest::newRow("prefix first") << s("ab") << s("abc");
    // A nul inside a string must sort below U+0001 and must not be mistaken for the end of the
    // string.
    QTest::newRow("nul inside") << QVariant(QString::fromUtf16(u"a\0", 2)) << s("a\x01");
    QTest::newRow("string < list") << s("zzz") << QVariant(QVariantList{});
    QTest::newRow("shorter list") << QVariant(QVariantList{qint64(1)})
                                  << QVariant(QVariantList{qint64(1), backend::nullValue()});
    // The first differing element decides: "a" < "b" wins although the lower list is the longer
    // one.
    QTest::newRow("list element order")
        << QVariant(QVariantList{s("a"), qint64(9)}) << QVariant(QVariantList{s("b")});
    QTest::newRow("list < map") << QVariant(QVariantList{s("z")}) << QVariant(QVariantMap{});
    // The end of the empty map has to sort before any entry, so that the 5 following it is never
    // weighed against the content of the other map.
    QTest::newRow("empty map first")
        << QVariant(QVariantList{QVariantMap{}, qint64(5)})
        << QVariant(QVariantList{QVariantMap{{QString(), backend::nullValue()}}});
    // The key decides before the value does: a < b, although 2 > 1.
    QTest::newRow("map by key then value") << QVariant(QVariantMap{{s("a").toString(), qint64(2)}})
                                           << QVariant(QVariantMap{{s("b").toString(), qint64(1)}});
  }
  void sortKeysFollowValueOrder() {
    QFETCH(QVariant, lower);
    QFETCH(QVariant, higher);
    // The comparison in memory and the byte order of the keys must agree, or documents sorted by
    // one would be out of order by the other.
    QVERIFY(backend::compareValues(lower, higher) < 0);
    QVERIFY(localbackend::StoreCodec::sortKey(lower) < localbackend::StoreCodec::sortKey(higher));
  }

  void equalValuesShareAKey_data() {
    QTest::addColumn<QVariant>("a");
    QTest::addColumn<QVariant>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("int and int") << QVariant(int(7)) << QVariant(qint64(7)) << true;
    // 0.0 and -0.0 differ in their sign bit but are equal values, so the key cannot simply copy
    // the bits.
    QTest::newRow("zero and minus zero") << QVariant(0.0) << QVariant(-0.0) << true;
    // Equal as numbers but of different kinds, so neither the keys nor valuesEqual may match. A
    // filter on 1 must not find 1.0.
    QTest::newRow("int and whole double") << QVariant(qint64(1)) << QVariant(1.0) << false;
    QTest::newRow("number and string")
        << QVariant(qint64(1)) << QVariant(QStringLiteral("1")) << false;
  }
  void equalValuesShareAKey() {
    QFETCH(QVariant, a);
    QFETCH(QVariant, b);
    QFETCH(bool, same);
    // Checked in both directions: equal values give one key, and unequal values never share one.
    QCOMPARE(localbackend::StoreCodec::sortKey(a) == localbackend::StoreCodec::sortKey(b), same);
    QCOMPARE(backend::valuesEqual(a, b), same);
  }

  void invalidPathsAreRefused_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("empty") << QString();
    QTest::newRow("slash") << QStringLiteral("/");
    QTest::newRow("leading slash") << QStringLiteral("/things/a");
    QTest::newRow("trailing slash") << QStringLiteral("things/a/");
    QTest::newRow("double slash") << QStringLiteral("things//a");
    QTest::newRow("dot") << QStringLiteral("things/.");
    QTest::newRow("dot dot") << QStringLiteral("things/..");
    // Four segments, so by count this is a well-formed document path; only the rule against ".."
    // refuses it.
    QTest::newRow("dot dot inside") << QStringLiteral("users/../config/app");
    // A document path alternates collection and id, so a single segment names a collection.
    QTest::newRow("collection path") << QStringLiteral("things");
  }
  void invalidPathsAreRefused() {
    QFETCH(QString, path);
    StoreFixture f;
    QVERIFY(f.ok());
    const QVariantMap data{{QStringLiteral("x"), 1}};
    // All three calls run before the loop starts, so set, merge and delete are each held to the
    // same path rules.
    for (const auto& e : {f.store->setDocument(path, data), f.store->mergeDocument(path, data),
                          f.store->deleteDocument(path)}) {
      QVERIFY(e);
      QCOMPARE(e->code, QStringLiteral("invalid-argument"));
      QVERIFY(!e->message.isEmpty());
    }
    std::optional<backend::Error> error;
    // A read returns a snapshot in any case; exists is false, and the reason comes through the out
    // parameter.
    QVERIFY(!f.store->getDocument(path, &error).exists);
    QVERIFY(error);
    QCOMPARE(error->code, QStringLiteral("invalid-argument"));
    // A path is data, never SQL.
    QVERIFY(f.store->runQuery(inCollection(QStringLiteral("things"))).documents.isEmpty());
  }

  void queryOnInvalidCollectionIsRefused_data() {
    QTest::addColumn<QString>("collection");
    QTest::newRow("empty") << QString();
    // The reverse of the document rule: two segments name a document, which cannot be queried as a
    // collection.
    QTest::newRow("document path") << QStringLiteral("things/a");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("quote") << QStringLiteral("things' OR '1'='1/x");
  }
  void queryOnInvalidCollectionIsRefused() {
    QFETCH(QString, collection);
    StoreFixture f;
    QVERIFY(f.ok());
    std::optional<backend::Error> error;
    f.store->runQuery(inCollection(collection), &error);
    QVERIFY(error);
    QCOMPARE(error->code, QStringLiteral("invalid-argument"));
  }

  void unsupportedValueIsRefusedAndNothingWritten() {
    StoreFixture f;
    QVERIFY(f.ok());
    // QSize is a valid QVariant but none of the storable kinds, so the write is refused before a
    // document appears.
    const auto e = f.store->setDocument(QStringLiteral("things/a"),
                                        {{QStringLiteral("bad"), QVariant(QSize(1, 2))}});
    QVERIFY(e);
    QCOMPARE(e->code, QStringLiteral("invalid-argument"));
    QVERIFY(!f.store->getDocument(QStringLiteral("things/a")).exists);
  }

  void mergeReplacesTopLevelFieldsOnly() {
    StoreFixture f;
    QVERIFY(f.ok());
    const QString path = QStringLiteral("things/a");
    QVERIFY_NO_ERROR(f.store->mergeDocument(path, {{QStringLiteral("a"), 1}}));  // makes it
    QVERIFY_NO_ERROR(f.store->mergeDocument(
        path, {{QStringLiteral("b"), QVariantMap{{QStringLiteral("x"), 1}}}}));
    // Replaces b as a whole: the result holds y without x, while a, which the merge does not name,
    // stays.
    QVERIFY_NO_ERROR(f.store->mergeDocument(
        path, {{QStringLiteral("b"), QVariantMap{{QStringLiteral("y"), 2}}}}));
    const QVariantMap expected{
        {QStringLiteral("a"), qint64(1)},
        {QStringLiteral("b"), QVariantMap{{QStringLiteral("y"), qint64(2)}}}};
    QVERIFY(backend::mapsEqual(f.store->getDocument(path).data, expected));
  }

  void failedTransactionWritesNothing() {
    StoreFixture f;
    QVERIFY(f.ok());
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("things/a"), {{QStringLiteral("n"), 1}}));
    const backend::Error refusal{QStringLiteral("aborted"), QStringLiteral("no"), {}};
    const auto e =
        f.store->runTransaction([&](LocalTransaction& t) -> std::optional<backend::Error> {
          t.set(QStringLiteral("things/a"), {{QStringLiteral("n"), 2}});
          t.set(QStringLiteral("things/b"), {{QStringLiteral("n"), 3}});
          return refusal;
        });
    // The caller gets back the very error the body returned, not a general "transaction failed".
    QCOMPARE(e, std::optional<backend::Error>(refusal));
    // n is still 1, so the rollback also undid the overwrite of an existing document and not just
    // the new one.
    QCOMPARE(f.store->getDocument(QStringLiteral("things/a")).data.value(QStringLiteral("n")),
             QVariant(qint64(1)));
    QVERIFY(!f.store->getDocument(QStringLiteral("things/b")).exists);
    // The store is still usable after the rollback.
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("things/b"), {}));
  }

  void nestedWriteFailureUndoesOnlyItsPart() {
    StoreFixture f;
    QVERIFY(f.ok());
    // The explicit return type is needed because the body returns both an Error and an optional,
    // which a lambda cannot deduce. The inner error undoes things/b alone; the outer body goes on
    // and its success commits a and c.
    const auto e =
        f.store->runTransaction([&](LocalTransaction& t) -> std::optional<backend::Error> {
          if (auto e = t.set(QStringLiteral("things/a"), {})) return e;
          const auto inner =
              f.store->runTransaction([](LocalTransaction& t2) -> std::optional<backend::Error> {
                t2.set(QStringLiteral("things/b"), {});
                return backend::Error{QStringLiteral("aborted"), {}, {}};
              });
          // The inner call has to report its failure. If it passed, this error makes the outer
          // transaction fail and so the test.
          if (!inner)
            return backend::Error{QStringLiteral("internal"), QStringLiteral("inner passed"), {}};
          // A write through the store inside the body joins the transaction.
          return f.store->setDocument(QStringLiteral("things/c"), {});
        });
    QVERIFY_NO_ERROR(e);
    QVERIFY(f.store->getDocument(QStringLiteral("things/a")).exists);
    QVERIFY(!f.store->getDocument(QStringLiteral("things/b")).exists);
    QVERIFY(f.store->getDocument(QStringLiteral("things/c")).exists);
  }

  void transactionReadsItsOwnWrites() {
    StoreFixture f;
    QVERIFY(f.ok());
    QVERIFY_NO_ERROR(
        f.store->runTransaction([](LocalTransaction& t) -> std::optional<backend::Error> {
          t.set(QStringLiteral("counters/c"), {{QStringLiteral("n"), 1}});
          const auto snap = t.get(QStringLiteral("counters/c"));
          // The read inside the transaction must see the uncommitted 1, giving 2. Had it seen no
          // document, toLongLong would give 0 and the final value would be 1.
          return t.set(
              QStringLiteral("counters/c"),
              {{QStringLiteral("n"), snap.data.value(QStringLiteral("n")).toLongLong() + 1}});
        }));
    QCOMPARE(f.store->getDocument(QStringLiteral("counters/c")).data.value(QStringLiteral("n")),
             QVariant(qint64(2)));
  }

  void committedDataSurvivesReopen() {
    StoreFixture f;
    QVERIFY(f.ok());
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("things/a"), {{QStringLiteral("n"), 1}}));
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("things/b"), {{QStringLiteral("n"), 2}}));
    // Deletions have to survive the reopen just like writes.
    QVERIFY_NO_ERROR(f.store->deleteDocument(QStringLiteral("things/b")));
    QVERIFY_NO_ERROR(f.reopen());
    QCOMPARE(f.store->getDocument(QStringLiteral("things/a")).data.value(QStringLiteral("n")),
             QVariant(qint64(1)));
    QVERIFY(!f.store->getDocument(QStringLiteral("things/b")).exists);
    // The index came back too.
    QCOMPARE(
        f.store->runQuery(inCollection(QStringLiteral("things")).whereField(QStringLiteral("n"), 1))
            .documents.size(),
        1);
  }

  void garbageFileIsAnErrorNotACrash_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("text") << QByteArray("this is not a database, just some words\n").repeated(200);
    QTest::newRow("binary") << QByteArray(8192, char(0xA5));
    // A real header followed by junk pages.
    QTest::newRow("bad pages") << (QByteArray("SQLite format 3\0", 16) +
                                   QByteArray(8000, char(0x7f)));
  }
  void garbageFileIsAnErrorNotACrash() {
    QFETCH(QByteArray, bytes);
    // No StoreFixture here, because the bytes must be in place before a store first opens the
    // path.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("documents.sqlite"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes the bytes to disk before the store reads them.
    file.close();
    localbackend::LocalDocumentStore store;
    const auto e = store.open(path);
    QVERIFY(e);
    QCOMPARE(e->code, QStringLiteral("data-loss"));
    QVERIFY2(e->message.contains(path), qPrintable(e->message));
    QVERIFY(!store.isOpen());
    // After a failed open the store object can still be called, and a write reports "unavailable"
    // instead of the "data-loss" that open gave.
    QCOMPARE(store.setDocument(QStringLiteral("things/a"), {})->code,
             QStringLiteral("unavailable"));
    // The bad file is left as it was for the user to look at.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
  }

  void unreadableFolderIsAnError() {
    localbackend::LocalDocumentStore store;
    // /proc is a virtual Linux file system in which no folder can be created, not even by root, so
    // the open fails whoever runs the test.
    const auto e = store.open(QStringLiteral("/proc/no-such-folder/documents.sqlite"));
    QVERIFY(e);
    QCOMPARE(e->code, QStringLiteral("unavailable"));
    QVERIFY(!store.isOpen());
  }

  void newerSchemaIsRefused() {
    StoreFixture f;
    QVERIFY(f.ok());
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("things/a"), {}));
    // Closes the store so that the raw connection below has the file to itself.
    f.store.reset();
    {
      // The block ends the life of db before removeDatabase is called; Qt warns that a connection
      // is still in use when a QSqlDatabase copy outlives it.
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
      db.setDatabaseName(f.file());
      QVERIFY(db.open());
      // user_version is a number SQLite keeps in the file for the application's own use; the store
      // has to refuse one above what it knows.
      QVERIFY(QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version=99")));
      db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    const auto e = f.reopen();
    QVERIFY(e);
    QVERIFY2(e->message.contains(QStringLiteral("newer")), qPrintable(e->message));
  }

  void otherThreadsAreRefused() {
    StoreFixture f;
    QVERIFY(f.ok());
    std::optional<backend::Error> writeError, readError;
    // QThread::create hands ownership to the caller, hence the unique_ptr. The lambda captures by
    // reference, so the locals may be read only after wait returns.
    std::unique_ptr<QThread> thread(QThread::create([&] {
      writeError = f.store->setDocument(QStringLiteral("things/a"), {});
      f.store->getDocument(QStringLiteral("things/a"), &readError);
    }));
    thread->start();
    QVERIFY(thread->wait(5000));
    QVERIFY(writeError);
    QVERIFY(readError);
    // Read from the thread that owns the store, to show that the refused write left nothing
    // behind.
    QVERIFY(!f.store->getDocument(QStringLiteral("things/a")).exists);
  }

  void processDeathKeepsCommittedWrites() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("documents.sqlite"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // main looks for this same name, and the value is the path of the file the child writes to.
    env.insert(QStringLiteral("PICTAVO_STORE_CHILD"), file);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(10000));
    // 3 is the exit code from inside the transaction body; 2 would mean that the child never got
    // that far or got past it.
    QCOMPARE(child.exitCode(), 3);  // died inside the transaction
    localbackend::LocalDocumentStore store;
    QVERIFY_NO_ERROR(store.open(file));
    // Still 1: the child had already set n to 2 in the transaction it died in.
    QCOMPARE(store.getDocument(QStringLiteral("things/committed")).data.value(QStringLiteral("n")),
             QVariant(qint64(1)));
    // Exactly one document, so none of the 200 pending ones was committed.
    QCOMPARE(store.runQuery(inCollection(QStringLiteral("things"))).documents.size(), 1);
  }

  // Each fixture has its own file and connection, so data must not cross between stores, and
  // closing a must not take down the connection b uses.
  void severalStoresLiveAtOnce() {
    StoreFixture a, b;
    QVERIFY(a.ok() && b.ok());
    QVERIFY_NO_ERROR(a.store->setDocument(QStringLiteral("things/a"), {}));
    QVERIFY(!b.store->getDocument(QStringLiteral("things/a")).exists);
    a.store.reset();  // one going away leaves the other working
    QVERIFY_NO_ERROR(b.store->setDocument(QStringLiteral("things/b"), {}));
  }
};

namespace {
// The child of processDeathKeepsCommittedWrites: commits one document, then dies in the
// middle of the next transaction without any clean-up.
[[noreturn]] void commitThenDie(const QString& file) {
  // The parent opens the file after this process has died, so everything here leaves through _exit
  // with a code it can tell apart: 2 for a setup step that failed, 3 for death at the intended
  // point.
  localbackend::LocalDocumentStore store;
  if (store.open(file)) _exit(2);
  if (store.setDocument(QStringLiteral("things/committed"), {{QStringLiteral("n"), 1}})) _exit(2);
  store.runTransaction([](LocalTransaction& t) -> std::optional<backend::Error> {
    for (int i = 0; i < 200; ++i)
      t.set(QStringLiteral("things/pending%1").arg(i), {{QStringLiteral("n"), i}});
    // Overwrites the committed document too, so the parent can tell a rolled-back change from one
    // that leaked.
    t.set(QStringLiteral("things/committed"), {{QStringLiteral("n"), 2}});
    // _exit skips destructors and exit handlers, so neither the transaction nor the store gets a
    // chance to roll back or close; recovery is left to the next open.
    _exit(3);
  });
  // Reached only if runTransaction returned, which means the body did not run to its end. It also
  // keeps the noreturn promise.
  _exit(2);
}
}  // namespace

// Written by hand instead of with a QTEST macro because the child role has to be settled before
// any test runs. The application object comes first: Qt needs it to load the SQL driver plugin,
// and the crash test asks it for the path of the executable.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString child = qEnvironmentVariable("PICTAVO_STORE_CHILD");
  // Does not return, so a child never starts the tests and cannot spawn further children. An unset
  // or empty variable means a normal run.
  if (!child.isEmpty()) commitThenDie(child);
  StoreValuesTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_store_values.moc"
