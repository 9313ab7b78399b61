/*
 * Pins down how version strings are compared, as a table of pairs with expected results. The
 * result is -1 when the first version is higher, 1 when the second is higher and 0 when they are
 * equal. Strings are split at dots, pieces that do not read as a 64-bit whole number are dropped,
 * and the shorter list is filled up with zeros.
 */
#include <QtTest>

#include "models/Versions.h"

class VersionsTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void compareVersions_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("result");
    QTest::newRow("missing place counts as 0") << "1.0"
                                               << "1.0.0" << 0;
    // As numbers 2 is below 10, so the second is higher; as text "1.10" would sort first.
    QTest::newRow("numbers, not text") << "1.2"
                                       << "1.10" << 1;
    QTest::newRow("first higher") << "2.0"
                                  << "1.9.9" << -1;
    QTest::newRow("empty vs zeros") << ""
                                    << "0.0" << 0;
    QTest::newRow("empty vs 0.1") << ""
                                  << "0.1" << 1;
    QTest::newRow("both empty") << ""
                                << "" << 0;
    QTest::newRow("suffix piece dropped") << "1.2.3-beta"
                                          << "1.2" << 0;
    // "build2" does not read, so the 1 after it becomes the first place and equals 1.0.
    QTest::newRow("prefixed piece dropped, rest moves up") << "build2.1"
                                                           << "1.0" << 0;
    // A signed piece reads: -1 is below the 0 that fills the missing place, so plain "1" is
    // higher.
    QTest::newRow("negative piece") << "1.-1"
                                    << "1" << 1;
    QTest::newRow("plus sign") << "+3"
                               << "3.0" << 0;
    QTest::newRow("empty pieces dropped") << "1..2"
                                          << "1.2" << 0;
    QTest::newRow("leading zeros") << "007"
                                   << "7" << 0;
    QTest::newRow("beyond 64 bits dropped") << "1.12345678901234567890"
                                            << "1" << 0;
    // These two differ by 1 at the top of the range, a gap that would vanish if the pieces went
    // through a double.
    QTest::newRow("64-bit maximum reads") << "9223372036854775807"
                                          << "9223372036854775806" << -1;
    QTest::newRow("spaces do not read") << "1. 2"
                                        << "1" << 0;
    // The lone "-" is dropped and 5 moves up to second place, which gives 1.5.
    QTest::newRow("sign alone does not read") << "1.-.5"
                                              << "1.5" << 0;
    QTest::newRow("non-ASCII digits do not read") << "1.٣"
                                                  << "1" << 0;
    QTest::newRow("app version below minimum") << "9.0.0"
                                               << "1.0.0" << -1;
    QTest::newRow("app version above minimum") << "0.9"
                                               << "1.0.0" << 1;
  }
  void compareVersions() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, result);
    // The leading :: reaches the free function, which the test slot of the same name hides inside
    // this class.
    QCOMPARE(::compareVersions(first, second), result);
    // Swapping the arguments must flip the sign, so each row covers both directions.
    QCOMPARE(::compareVersions(second, first), -result);
  }
};

QTEST_GUILESS_MAIN(VersionsTest)
#include "tst_versions.moc"
