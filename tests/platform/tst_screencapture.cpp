/*
 * Exercises screen capture by both of its routes: a fake screenshot portal on the session bus, and
 * a selector window dragged over with synthetic mouse events. A test starts a capture with a
 * context object and the callback of an Outcome, then runs the event loop until the result or the
 * closing of the window shows up. A grab hook puts a known picture in place of the real screen, so
 * sizes and colours can be checked exactly. A marker image goes on the clipboard before a test and
 * is compared after it. The real-X11 test runs this same binary again as a child process.
 */
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include "platform/ScreenCapture.h"
#include "platform/ScreenCaptureSelector.h"
#include "support/CaptureWaits.h"
#include "support/FakePortal.h"
#include "support/FakeScreenshotPortal.h"
#include "support/TestEnvironment.h"
#include "support/TestImages.h"

namespace capture = platform::ScreenCapture;

namespace {

// Collects the one result of a capture.
struct Outcome {
  std::optional<capture::Result> result;
  // Counted apart from the result, because a second report would overwrite the first and go
  // unseen.
  int calls = 0;
  capture::Callback callback() {
    // The lambda keeps a bare pointer to this Outcome, so the Outcome has to stay where it is and
    // outlive the capture.
    return [this](const capture::Result& r) {
      ++calls;
      result = r;
    };
  }
};

using capturewaits::shownSelector;

// A "screen" in two halves, at twice the screen's size (device pixels of a 2x display).
QImage twoHalves(QSize logical) {
  // For a logical 200x100 the picture is 400x200, and blue starts at device column 200, which is
  // logical column 100.
  QImage image(logical * 2, QImage::Format_RGB32);
  image.fill(Qt::red);
  for (int y = 0; y < image.height(); ++y)
    for (int x = image.width() / 2; x < image.width(); ++x) image.setPixel(x, y, qRgb(0, 0, 255));
  return image;
}

}  // namespace

class TestScreenCapture : public QObject {
  Q_OBJECT
 private slots:
  // QtTest runs this before every test function and data row, so a picture left by one row cannot
  // satisfy the check after the next.
  void init() { QGuiApplication::clipboard()->setImage(m_clipboardImage); }
  void cleanup() {
    // The hooks set below replace the real grab; an empty one here keeps a test's picture out of
    // the next test, above all the X11 one, which needs the real screen.
    capture::setScreenGrabHook({});
    // The capture never touches the clipboard, whatever its outcome.
    QCOMPARE(QGuiApplication::clipboard()->image(), m_clipboardImage);
  }

  // Runs once, ahead of the first init(), which already needs the picture.
  void initTestCase() {
    m_clipboardImage = QImage(16, 16, QImage::Format_RGB32);
    m_clipboardImage.fill(Qt::green);
  }

  void portalAnswers_data() {
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<uint>("response");
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<int>("outcome");
    QTest::newRow("image") << false << 0u << true << int(capture::Outcome::captured);
    QTest::newRow("cancelled") << false << 1u << false << int(capture::Outcome::cancelled);
    QTest::newRow("failed") << false << 2u << false << int(capture::Outcome::failed);
    // A success response that names no file must end as a failure, not as a captured null image.
    QTest::newRow("success without a file")
        << false << 0u << false << int(capture::Outcome::failed);
    // The response and the file are those of the successful row, so the failure can come from the
    // refused call alone.
    QTest::newRow("call refused") << true << 0u << true << int(capture::Outcome::failed);
  }
  void portalAnswers() {
    QFETCH(bool, refuse);
    QFETCH(uint, response);
    QFETCH(bool, withFile);
    QFETCH(int, outcome);
    if (!QDBusConnection::sessionBus().isConnected())
      QSKIP("no session bus (run through scripts/with-session)");
    FakeScreenshotPortal portal;
    QVERIFY(portal.registerOnSessionBus());
    // Asked only after the portal is registered; otherwise the selector would be the expected
    // method and the rest of the test would run against the wrong route.
    QCOMPARE(capturewaits::method(), capture::Method::portal);

    QTemporaryDir dir;
    const QString shot = dir.filePath("Screenshot.png");
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(QColor(10, 120, 200));
    QVERIFY(picture.save(shot));
    // The portal's whole answer is set before the capture starts, as the call may reach it as soon
    // as the event loop runs.
    portal.refuse = refuse;
    portal.response = response;
    if (withFile) portal.results.insert("uri", QUrl::fromLocalFile(shot).toString());

    QObject context;
    Outcome got;
    capture::capture(&context, got.callback());
    QVERIFY(!got.result);  // never inside the call
    QVERIFY(waitUntil([&] { return got.result.has_value(); }));
    // A refused call counts here too: the row expects one attempt and no retry.
    QCOMPARE(portal.calls, 1);
    QCOMPARE(portal.lastOptions.value("interactive"), QVariant(true));
    QVERIFY(!portal.lastOptions.value("handle_token").toString().isEmpty());
    QCOMPARE(int(got.result->outcome), outcome);
    if (outcome == int(capture::Outcome::captured)) {
      QCOMPARE(got.result->image.size(), QSize(30, 20));
      QCOMPARE(got.result->image.pixelColor(3, 3), QColor(10, 120, 200));
      QVERIFY(QFile::exists(shot));  // the user's screenshot file stays
    } else {
      QVERIFY(got.result->image.isNull());
    }
    // An error text is required of failures alone; the cancelled row leaves it unchecked.
    if (outcome == int(capture::Outcome::failed)) QVERIFY(!got.result->error.isEmpty());
    // One more turn of the event loop gives a second report the chance to arrive and be counted.
    QTest::qWait(0);
    QCOMPARE(got.calls, 1);
  }

  // A portal that runs without a screenshot interface (settings alone, say) cannot capture:
  // the selector does, as with no portal at all.
  void portalWithoutScreenshotsLeavesItToTheSelector_data() {
    QTest::addColumn<bool>("settingsPortal");
    QTest::newRow("no portal") << false;
    QTest::newRow("settings only") << true;
  }
  void portalWithoutScreenshotsLeavesItToTheSelector() {
    QFETCH(bool, settingsPortal);
    // Stays empty in the first row, so nothing is registered on the bus there and no session bus
    // is needed.
    std::optional<FakePortal> portal;
    if (settingsPortal) {
      if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("no session bus (run through scripts/with-session)");
      portal.emplace();
      QVERIFY(portal->registerOnSessionBus());
    }
    // The screen's size is copied into the hook when it is set; the picture it returns is twice
    // that in each direction.
    capture::setScreenGrabHook(
        [size = QGuiApplication::primaryScreen()->geometry().size()] { return twoHalves(size); });
    QCOMPARE(capturewaits::method(), capture::Method::regionSelector);
    QObject context;
    Outcome got;
    capture::capture(&context, got.callback());
    QVERIFY(!shownSelector());  // never inside the call
    ScreenCaptureSelector* selector = capturewaits::waitForSelector();
    QVERIFY(selector);
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(selector, QPoint(30, 20));
    QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(30, 20));
    QVERIFY(waitUntil([&] { return got.result.has_value(); }));
    QCOMPARE(int(got.result->outcome), int(capture::Outcome::captured));
    // The drag from (10, 10) to (30, 20) spans 20x10 logical pixels, which is 40x20 in the
    // double-size grab.
    QCOMPARE(got.result->image.size(), QSize(40, 20));
    // Capturing must not read the settings portal at all, even when it is there.
    if (portal) QCOMPARE(portal->reads, 0);
  }

  // Without a portal the screen is frozen and the user drags the rectangle to keep.
  void selectorKeepsTheDraggedRectangle() {
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    capture::setScreenGrabHook([size = screen->geometry().size()] { return twoHalves(size); });
    QCOMPARE(capturewaits::method(), capture::Method::regionSelector);
    QObject context;
    Outcome got;
    capture::capture(&context, got.callback());
    ScreenCaptureSelector* selector = capturewaits::waitForSelector();
    QVERIFY(selector);
    QVERIFY(QTest::qWaitForWindowExposed(selector));
    // The selector covers the screen, so positions in the window below are also logical positions
    // on the screen.
    QCOMPARE(selector->size(), screen->geometry().size());

    // A rectangle in the left (red) half, dragged from bottom right to top left.
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(110, 70));
    // From (110, 70) the selection is 50x30 after this move and 100x50 after the next; the test
    // checks only the last, with its top left corner put in order although the drag ran backwards.
    QTest::mouseMove(selector, QPoint(60, 40));
    QTest::mouseMove(selector, QPoint(10, 20));
    QCOMPARE(selector->selection(), QRect(10, 20, 100, 50));
    QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(10, 20));
    QVERIFY(waitUntil([&] { return got.result.has_value(); }));
    QCOMPARE(int(got.result->outcome), int(capture::Outcome::captured));
    // Twice the logical size: the grab's own pixels, not a scaled-down copy.
    QCOMPARE(got.result->image.size(), QSize(200, 100));
    // The two opposite corners show that the crop has no offset. Its column 199 is column 219 of
    // the grab, still red while the screen is wider than 219 logical pixels.
    QCOMPARE(got.result->image.pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(got.result->image.pixelColor(199, 99), QColor(Qt::red));
    // The window may outlive the report by a few events, hence a wait instead of a direct check.
    QVERIFY(waitUntil([] { return shownSelector() == nullptr; }));
  }

  void selectorCancels_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("escape") << "escape";
    QTest::newRow("click without a drag") << "click";
    QTest::newRow("window closed") << "close";
  }
  void selectorCancels() {
    QFETCH(QString, how);
    // The picture's size need not match the screen here, since no pixel of it is kept.
    capture::setScreenGrabHook([] { return twoHalves(QSize(200, 100)); });
    QObject context;
    Outcome got;
    capture::capture(&context, got.callback());
    ScreenCaptureSelector* selector = capturewaits::waitForSelector();
    QVERIFY(selector);
    if (how == "escape") {
      // The button is still down when Escape comes, so a selection already begun has to be dropped
      // as well.
      QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(5, 5));
      QTest::mouseMove(selector, QPoint(50, 50));
      QTest::keyClick(selector, Qt::Key_Escape);
    } else if (how == "click") {
      // Press and release on one point leave nothing to keep, which counts as cancelling and not
      // as an empty capture.
      QTest::mouseClick(selector, Qt::LeftButton, {}, QPoint(40, 40));
    } else {
      selector->close();
    }
    QVERIFY(waitUntil([&] { return got.result.has_value(); }));
    QCOMPARE(int(got.result->outcome), int(capture::Outcome::cancelled));
    QVERIFY(got.result->image.isNull());
    QVERIFY(waitUntil([] { return shownSelector() == nullptr; }));
    QTest::qWait(0);
    // Cancelling also closes the window, and the two together must still give a single report.
    QCOMPARE(got.calls, 1);
  }

  // On a real X display: the grab is the screen as it was, windows included. The offscreen
  // test runs itself again on an Xvfb display of its own.
  void selectorOnARealX11Screen() {
    if (QGuiApplication::platformName() != "xcb") {
      const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
      if (xvfb.isEmpty()) QSKIP("no xvfb-run: no X display to be had");
      QProcess child;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      // This also ends the recursion: the child runs on xcb, so it passes over this branch and
      // does the real test.
      env.insert("QT_QPA_PLATFORM", "xcb");
      child.setProcessEnvironment(env);
      child.setProcessChannelMode(QProcess::MergedChannels);
      // The option -a picks a free display number and -s hands the screen's size to Xvfb; the last
      // argument limits the child to this one test.
      child.start(xvfb, {"-a", "-s", "-screen 0 640x480x24",
                         QCoreApplication::applicationFilePath(), "selectorOnARealX11Screen"});
      QVERIFY(child.waitForFinished(120000));
      const QByteArray output = child.readAll();
      // A skipped test exits with 0 and would pass for a success here, so the child's output is
      // searched before its exit code is judged.
      if (output.contains("SKIP   : TestScreenCapture::selectorOnARealX11Screen()"))
        QSKIP("the X display could not be used");
      if (output.contains("Xvfb failed to start")) QSKIP("no X display could be started");
      QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
               output.constData());
      return;
    }
    QWidget window(nullptr, Qt::FramelessWindowHint);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(250, 160, 0));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    // Covers x 100 to 299 and y 100 to 249, so the probe at (150, 150) and the drag from (120,
    // 120) to (220, 200) fall inside it.
    window.setGeometry(100, 100, 200, 150);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) QSKIP("the X display shows no window");
    QScreen* screen = QGuiApplication::primaryScreen();
    // An exposed window may not have its colour on the display yet, so the screen itself is polled
    // until the grab shows it.
    const bool painted = waitUntil([&] {
      return screen->grabWindow(0).toImage().pixelColor(150, 150) == QColor(250, 160, 0);
    });
    if (!painted) QSKIP("the X display's contents cannot be grabbed");
    QCOMPARE(capturewaits::method(), capture::Method::regionSelector);

    QObject context;
    Outcome got;
    capture::capture(&context, got.callback());
    ScreenCaptureSelector* selector = capturewaits::waitForSelector();
    QVERIFY(selector);
    QVERIFY(QTest::qWaitForWindowExposed(selector));
    // Drag points are chosen on the screen but sent in window coordinates; subtracting the origin
    // holds even if the selector does not start at (0, 0).
    const QPoint origin = selector->mapToGlobal(QPoint(0, 0));
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(120, 120) - origin);
    QTest::mouseMove(selector, QPoint(220, 200) - origin);
    QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(220, 200) - origin);
    QVERIFY(waitUntil([&] { return got.result.has_value(); }));
    QCOMPARE(int(got.result->outcome), int(capture::Outcome::captured));
    // The drag spans 220 - 120 = 100 by 200 - 120 = 80, here at one device pixel per logical
    // pixel.
    QCOMPARE(got.result->image.size(), QSize(100, 80));
    QCOMPARE(got.result->image.pixelColor(0, 0), QColor(250, 160, 0));
    QCOMPARE(got.result->image.pixelColor(99, 79), QColor(250, 160, 0));
  }

  // A capture whose requester went away meanwhile reports to nobody.
  void goneContextGetsNothing() {
    capture::setScreenGrabHook([] { return twoHalves(QSize(200, 100)); });
    auto context = std::make_unique<QObject>();
    Outcome got;
    capture::capture(context.get(), got.callback());
    ScreenCaptureSelector* selector = capturewaits::waitForSelector();
    QVERIFY(selector);
    // Destroyed while the selector is still open, so the drag that follows finishes a capture with
    // no one to report to.
    context.reset();
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(60, 60));
    QVERIFY(waitUntil([] { return shownSelector() == nullptr; }));
    QTest::qWait(0);
    QCOMPARE(got.calls, 0);
  }

 private:
  QImage m_clipboardImage;
};

QTEST_MAIN(TestScreenCapture)
#include "tst_screencapture.moc"
