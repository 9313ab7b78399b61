/*
 * Checks how backend values compare for equality and for order, and which slash-separated paths
 * pass as a collection or as a document. The table tests take their rows from the function of the
 * same name ending in _data, which Qt Test calls first, and then run once for each row. Nothing is
 * shared between the tests, so a new case is mostly a new row.
 */
#include <QtTest>
#include <cmath>
#include <limits>

#include "backend/DocumentPath.h"
#include "backend/Value.h"

using namespace backend;

class ValuesTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void kindsStayDistinct_data() {
    QTest::addColumn<QVariant>("a");
    QTest::addColumn<QVariant>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("int vs whole double") << QVariant(qint64(1)) << QVariant(1.0) << false;
    QTest::newRow("int vs digit string") << QVariant(qint64(1)) << QVariant(QStringLiteral("1")) << false;
    // The width of an integer is no kind of its own: 7 stored in 32 bits equals 7 stored in 64,
    // while the whole double 1.0 above stays apart from the integer 1.
    QTest::newRow("int32 vs int64") << QVariant(int(7)) << QVariant(qint64(7)) << true;
    QTest::newRow("null vs invalid") << nullValue() << QVariant() << true;
    QTest::newRow("null vs false") << nullValue() << QVariant(false) << false;
    QTest::newRow("timestamp vs its millis")
        << timestampValue(QDateTime::fromMSecsSinceEpoch(5, Qt::UTC))
        << QVariant(qint64(5)) << false;
    QTest::newRow("nested lists") << QVariant(QVariantList{1, QVariantList{2.5}})
                                  << QVariant(QVariantList{1, QVariantList{2.5}}) << true;
    QTest::newRow("nested map kinds differ") << QVariant(QVariantMap{{"a", qint64(2)}})
                                             << QVariant(QVariantMap{{"a", 2.0}}) << false;
  }
  void kindsStayDistinct() {
    QFETCH(QVariant, a);
    QFETCH(QVariant, b);
    QFETCH(bool, equal);
    QCOMPARE(valuesEqual(a, b), equal);
    // Asked both ways round, since a comparison that branches on the kind of its first argument
    // could pass one way only.
    QCOMPARE(valuesEqual(b, a), equal);
  }

  void ordering_data() {
    QTest::addColumn<QVariant>("lower");
    QTest::addColumn<QVariant>("higher");
    QTest::newRow("null < bool") << nullValue() << QVariant(false);
    QTest::newRow("bool < number") << QVariant(true) << QVariant(qint64(-5));
    QTest::newRow("int < double by value") << QVariant(qint64(2)) << QVariant(2.5);
    QTest::newRow("double < int by value") << QVariant(1.5) << QVariant(qint64(2));
    // The kind decides before the amount does: 1e18 is far more than 0 milliseconds, yet the
    // number sorts first.
    QTest::newRow("number < timestamp") << QVariant(1e18) << timestampValue(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    QTest::newRow("timestamp < string") << timestampValue(QDateTime::currentDateTimeUtc()) << QVariant(QStringLiteral(""));
    QTest::newRow("NaN < lowest double") << QVariant(std::nan("")) << QVariant(-1e308);
    QTest::newRow("NaN < int64 min")
        << QVariant(std::nan("")) << QVariant(std::numeric_limits<qint64>::min());
    // 9007199254740992 is 2^53. The next integer has no exact double, so comparing the two as
    // doubles would round both to the same value and call them equal.
    QTest::newRow("large ints exact") << QVariant(qint64(9007199254740992)) << QVariant(qint64(9007199254740993));
  }
  void ordering() {
    QFETCH(QVariant, lower);
    QFETCH(QVariant, higher);
    QVERIFY(compareValues(lower, higher) < 0);
    QVERIFY(compareValues(higher, lower) > 0);
  }

  // In C++ NaN == NaN is false, so both functions need a case for it. Without one, sorting and
  // matching would never find a NaN again.
  void nanEqualsItself() {
    QCOMPARE(compareValues(QVariant(std::nan("")), QVariant(std::nan(""))), 0);
    QVERIFY(valuesEqual(QVariant(std::nan("")), QVariant(std::nan(""))));
  }

  void paths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isDocument");
    QTest::addColumn<bool>("valid");
    QTest::newRow("collection") << "models" << false << true;
    QTest::newRow("document") << "users/u1" << true << true;
    QTest::newRow("nested document") << "users/u1/generations/g1" << true << true;
    QTest::newRow("empty") << "" << true << false;
    // Three segments are the right count for a collection, so only the empty one in the middle can
    // cause the refusal.
    QTest::newRow("empty segment") << "users//g" << false << false;
    QTest::newRow("leading slash") << "/users/u1" << true << false;
    QTest::newRow("trailing slash") << "users/u1/" << true << false;
    // Two segments suit a document, so here and in the next row the refusal rests on the dots
    // alone.
    QTest::newRow("dot") << "users/." << true << false;
    QTest::newRow("dot dot") << "users/.." << true << false;
    QTest::newRow("odd as document") << "users" << true << false;
    QTest::newRow("even as collection") << "users/u1" << false << false;
  }
  void paths() {
    QFETCH(QString, path);
    QFETCH(bool, isDocument);
    QFETCH(bool, valid);
    const auto error = isDocument ? DocumentPath::validateDocument(path)
                                  : DocumentPath::validateCollection(path);
    // The validators answer with an error or with nothing, so having no error means that the path
    // is valid.
    QCOMPARE(!error.has_value(), valid);
    if (error) QVERIFY(!error->message.isEmpty());
  }
};

QTEST_GUILESS_MAIN(ValuesTest)
#include "tst_values.moc"
