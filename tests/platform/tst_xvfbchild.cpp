/*
 * Checks how the text of a failed child run is put together: the failure messages picked out of
 * its output, a separator line, then the last bytes of that output. Each data row pairs raw output
 * with the reasons expected from it, and the test slot builds the full expected text from both.
 */
#include <QTest>

#include "support/XvfbChild.h"

// A window test's child may log a lot after it fails: the reason must reach the parent's report
// even when the end of the output no longer holds it.
class XvfbChildTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void failureText_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("reasons");
    // 400 lines of 31 UTF-8 bytes each make 12,400 bytes, far more than the 200 the test keeps, so
    // the tail cannot reach back to the reason.
    const QByteArray noise = QByteArray("📷 Prefetched: thumbnail.jpg\n").repeated(400);
    QTest::newRow("reason buried under later logging")
        << QByteArray(
               "PASS   : T::initTestCase()\n"
               "FAIL!  : T::f(dark) 'grid.isVisible()' returned FALSE. (no grid)\n"
               "   Loc: [/src/tst_f.cpp(42)]\n") +
               noise + "Totals: 1 passed, 1 failed\n"
        << QStringLiteral(
               "FAIL!  : T::f(dark) 'grid.isVisible()' returned FALSE. (no grid)\n"
               "   Loc: [/src/tst_f.cpp(42)]");
    // This output is under 200 bytes, so the tail is all of it and both failures appear twice in
    // the expected text. The QDEBUG line between them must stay out of the reasons.
    QTest::newRow("message over several lines, two failures")
        << QByteArray(
               "FAIL!  : T::f() Compared values are not the same\n"
               "   Actual   (a): 1\n"
               "   Expected (b): 2\n"
               "   Loc: [/src/tst_f.cpp(7)]\n"
               "QDEBUG : T::g() log\n"
               "FAIL!  : T::g() second\n"
               "   Loc: [/src/tst_f.cpp(9)]\n")
        << QStringLiteral(
               "FAIL!  : T::f() Compared values are not the same\n"
               "   Actual   (a): 1\n"
               "   Expected (b): 2\n"
               "   Loc: [/src/tst_f.cpp(7)]\n"
               "FAIL!  : T::g() second\n"
               "   Loc: [/src/tst_f.cpp(9)]");
    // With no Loc line to end the message, the log lines after it must still not be taken as part
    // of it.
    QTest::newRow("a crash has no Loc")
        << QByteArray("QFATAL : T::f() ASSERT: \"x\" in file a.cpp, line 3\n") + noise
        << QStringLiteral("QFATAL : T::f() ASSERT: \"x\" in file a.cpp, line 3");
    QTest::newRow("no reason: the end alone") << QByteArray("Segmentation fault\n") << QString();
  }
  void failureText() {
    QFETCH(QByteArray, output);
    QFETCH(QString, reasons);
    // The end of the output always follows, cut to the size asked for.
    const QString tail = QString::fromUtf8(output.right(200));
    // An empty reasons column means the separator is left out too.
    const QString expected =
        reasons.isEmpty() ? tail
                          : reasons + QStringLiteral("\n--- end of the child's output:\n") + tail;
    QCOMPARE(xvfbchild::failureText(output, 200), expected);
  }
};

QTEST_GUILESS_MAIN(XvfbChildTest)
#include "tst_xvfbchild.moc"
