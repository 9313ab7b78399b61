/*
 * Runs InputImageActions against a WorkspaceStore and checks the three ways a picture gets into a
 * session: chosen files, a screen capture and a typed address. A typical test builds a store from
 * a model with or without an image limit, starts one action, and lets a probe, a fake portal or a
 * local server answer it. Results may arrive after the call returns, so tests wait for a log line,
 * a signal or the loading flag before comparing the session's images, the log and the toast texts.
 * Each run gets a fresh environment, while the capture overrides are process-wide and have to be
 * undone afterwards.
 */
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include "DropFixture.h"
#include "platform/Browser.h"
#include "platform/Log.h"
#include "platform/ScreenCapture.h"
#include "platform/ScreenCapturePermission.h"
#include "platform/ScreenCaptureSelector.h"
#include "support/CaptureWaits.h"
#include "support/DeadServers.h"
#include "support/FakeFileChooserPortal.h"
#include "support/FakeScreenshotPortal.h"
#include "support/NoTlsServer.h"
#include "support/TestEnvironment.h"
#include "support/TestImages.h"
#include "views/generate/InputImageActions.h"
#include "workspace/WorkspaceFixture.h"
#include "workspace/WorkspaceStore.h"

using pictavo::LogCapture;

namespace {

// The position in this list is also the file number: initTestCase() writes kColors[3] to
// pick3.png. Tests recognise an added picture by its colour, so the entries must stay distinct,
// and none may be the grey that images() uses by default.
const QList<QColor> kColors = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan};

// With std::nullopt the model states no limit of its own; the tests then expect room for 4 images.
AIModel modelTaking(std::optional<qint64> maxImages) {
  AIModel::ModelParameters parameters;
  parameters.supportsInputImage = true;
  parameters.maxImages = maxImages;
  return workspacefixture::model(QStringLiteral("edit"), parameters);
}

// Gives the same 8×8 single-colour picture count times; 0 gives an empty list.
QList<InputImage> images(int count, const QColor& color = Qt::gray) {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(color);
  return QList<InputImage>(count, image);
}

// One corner pixel stands for the whole picture, which is enough for single-colour images. The
// list order is kept, so comparing the result also checks the order in which images were added.
QList<QColor> colorsOf(const QList<InputImage>& list) {
  QList<QColor> colors;
  for (const InputImage& image : list) colors.append(image.shown().pixelColor(0, 0));
  return colors;
}

// A chooser that keeps what it was asked and answers when the test says so.
struct ChooserProbe {
  // Empty until the actions open a chooser, so a test can tell whether they asked at all.
  std::optional<InputImageActions::ChooserRequest> request;
  // Called by the test with the chosen paths, or with std::nullopt for a cancelled chooser. A
  // later request overwrites it, so answer the first one before asking again.
  InputImageActions::ChooserAnswer answer;
  void install(InputImageActions& actions) {
    // The lambda holds a pointer to this probe, so the probe must not move or go away while the
    // actions can still open a chooser.
    actions.setFileChooser(
        [this](const InputImageActions::ChooserRequest& r, InputImageActions::ChooserAnswer a) {
          request = r;
          answer = std::move(a);
        });
  }
};

// The chooser's own lines, without those of the catalog and the sessions around it.
QStringList chooserLines(const LogCapture& log) {
  // All lines starting with "❌ " pass, not just the chooser's, so an unexpected error also breaks
  // the exact comparisons made with this list.
  QStringList lines;
  for (const QString& line : log.lines())
    if (line.startsWith("✅ Image loaded: ") || line.startsWith("❌ ") ||
        line.startsWith("✅ Total input images: ") || line.startsWith("🗑️ "))
      lines << line;
  return lines;
}

using capturewaits::shownSelector;

}  // namespace

// Qt Test calls init() and cleanup() around each data row as well as each plain test, which is why
// the environment is a pointer that is rebuilt. The picture files are written once and shared, so
// a test must not change them.
class TestInputActions : public QObject {
  Q_OBJECT

  TestEnvironment* m_env = nullptr;
  // The folder and its files are removed with this object, after the last test.
  QTemporaryDir m_files;

  // Files in the chooser's folder: one PNG per colour, plus a text file and an oversized PNG.
  QString file(const QString& name) const { return m_files.filePath(name); }

 private slots:
  // Each QFile closes at the end of its scope, which flushes the bytes; the files are therefore
  // complete before a test reads them. No missing.png is written, and the chooser test relies on
  // that.
  void initTestCase() {
    for (int i = 0; i < kColors.size(); ++i) {
      QFile f(file(QStringLiteral("pick%1.png").arg(i)));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(testimages::pngBytes(kColors[i]));
    }
    QFile notes(file("notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not an image");
    QFile huge(file("huge.png"));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    huge.write(testimages::oversizedPng());
  }
  void init() {
    m_env = new TestEnvironment;
    QVERIFY2(m_env->isReady(), qPrintable(m_env->errorText()));
  }
  // Also runs after a failed or skipped test, so a grab hook or permission override cannot leak
  // into the next one. The tests' stores are locals and are already gone when the environment they
  // were given is deleted.
  void cleanup() {
    platform::ScreenCapture::setScreenGrabHook({});
    platform::ScreenCapturePermission::setKindOverride(std::nullopt);
    delete m_env;
    m_env = nullptr;
  }

  // The room is the limit less the user's own images, never below 0; example images do not count
  // against it.
  void chooser_data() {
    QTest::addColumn<qint64>("maxImages");
    QTest::addColumn<int>("ownImages");
    QTest::addColumn<int>("exampleImages");
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<int>("room");
    QTest::addColumn<QList<QColor>>("added");  // colours of the chosen images that were added
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("toasts");

    const QStringList noToast;
    const QStringList four = {"pick0.png", "pick1.png", "pick2.png", "pick3.png"};
    // A limit of 3 with 1 own image leaves room for 2, so pick2 and pick3 are dropped without a
    // log line. The total of 3/3 includes the image that was there before.
    QTest::newRow("first N of the chosen files")
        << qint64(3) << 1 << 0 << four << 2 << QList<QColor>{kColors[0], kColors[1]}
        << QStringList{"✅ Image loaded: pick0.png", "✅ Image loaded: pick1.png",
                       "✅ Total input images: 3/3"}
        << noToast;
    // Three examples fill the limit of 3, yet the room is still 3. The line about clearing them
    // comes after the loaded files, because the examples give way only once there are pictures to
    // replace them.
    QTest::newRow("examples make way")
        << qint64(3) << 0 << 3 << four << 3 << QList<QColor>{kColors[0], kColors[1], kColors[2]}
        << QStringList{"✅ Image loaded: pick0.png", "✅ Image loaded: pick1.png",
                       "✅ Image loaded: pick2.png",
                       "🗑️ Cleared example inputs - user adding their own",
                       "✅ Total input images: 3/3"}
        << noToast;
    // The chooser is still asked with a room of 0, and its answer then adds and logs nothing.
    QTest::newRow("full list") << qint64(3) << 3 << 0 << four << 0 << QList<QColor>{}
                               << QStringList{} << noToast;
    // 2 − 3 would be −1; the request must carry 0.
    QTest::newRow("over the capacity, no room below 0")
        << qint64(2) << 3 << 0 << four << 0 << QList<QColor>{} << QStringList{} << noToast;
    // The room of 4 is applied to the chosen files before they are read: the first four are tried,
    // three of them fail, and pick4.png is not tried in their place, hence 1/4. At four bytes a
    // pixel, 16500×16500 takes 1,089,000,000 bytes, about 1038 MB and well over the 512 MB limit.
    QTest::newRow("unreadable and oversized files skipped")
        << qint64(4) << 0 << 0
        << QStringList{"pick0.png", "notes.txt", "huge.png", "missing.png", "pick4.png"} << 4
        << QList<QColor>{kColors[0]}
        << QStringList{"✅ Image loaded: pick0.png",
                       "❌ Failed to load image from: notes.txt",
                       "❌ Image too large: 16500×16500 pixels, more than 512 MB once decoded",
                       "❌ Failed to load image from: huge.png",
                       "❌ Failed to load image from: missing.png",
                       "✅ Total input images: 1/4"}
        // Only the image refused for its size is told in the window; the others are logged.
        << QStringList{"Failed to load image from file"};
    // Without a single loaded image there is no total line either.
    QTest::newRow("nothing readable")
        << qint64(4) << 0 << 0 << QStringList{"notes.txt"} << 4 << QList<QColor>{}
        << QStringList{"❌ Failed to load image from: notes.txt"} << noToast;
  }
  void chooser() {
    QFETCH(qint64, maxImages);
    QFETCH(int, ownImages);
    QFETCH(int, exampleImages);
    QFETCH(QStringList, chosen);
    QFETCH(int, room);
    QFETCH(QList<QColor>, added);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, toasts);

    WorkspaceStore store(m_env->context(), modelTaking(maxImages));
    ModelSession* session = store.activeSession();
    // The flag is what marks the session's images as examples, not the images themselves. No row
    // mixes examples with own images, so ownImages is ignored when there are examples.
    if (exampleImages > 0) {
      session->setInputImages(images(exampleImages));
      session->setHasExampleInputs(true);
    } else {
      session->setInputImages(images(ownImages));
    }
    // Copied before the answer, since the session's list changes with it.
    const QList<InputImage> before = session->inputImages();
    InputImageActions actions(store);
    QSignalSpy failed(&actions, &InputImageActions::loadFailed);
    ChooserProbe chooser;
    chooser.install(actions);
    actions.selectImages();
    // The request has to be there as soon as selectImages() returns; nothing is waited for here.
    QVERIFY(chooser.request);
    QCOMPARE(chooser.request->room, qsizetype(room));
    QCOMPARE(chooser.request->message, QStringLiteral("Select up to %1 image(s)").arg(room));
    QVERIFY(chooser.request->nameFilter.contains("*.heic"));

    // Captured only from here, so the lines compared below belong to the answer and not to the
    // setup.
    LogCapture log;
    QStringList paths;
    for (const QString& name : chosen) paths << file(name);
    chooser.answer(paths);
    // The answer may return before the files are read. Waiting for the number of lines and not for
    // their text lets a wrong line show up in the comparison below instead of as a bare time-out.
    if (!lines.isEmpty())
      QVERIFY(waitUntil([&] { return chooserLines(log).size() >= lines.size(); }));
    QCOMPARE(chooserLines(log), lines);
    QStringList shown;
    for (const QList<QVariant>& signal : failed) shown << signal.first().toString();
    QCOMPARE(shown, toasts);

    // Added images replace example inputs and follow the user's own.
    const bool examplesGone = exampleImages > 0 && !added.isEmpty();
    // In the first row this is grey, red, green: the image from before, then the two picked ones
    // in the order they were chosen.
    QCOMPARE(colorsOf(session->inputImages()),
             (examplesGone ? QList<QColor>{} : colorsOf(before)) + added);
  }

  void cancelledChooser() {
    WorkspaceStore store(m_env->context(), modelTaking(std::nullopt));
    InputImageActions actions(store);
    ChooserProbe chooser;
    chooser.install(actions);
    actions.selectImages();
    QCOMPARE(chooser.request->room, qsizetype(4));
    LogCapture log;
    // std::nullopt means cancelled, which is different from a list of files that could not be
    // read: it has its own log line, expected by the time the call returns.
    chooser.answer(std::nullopt);
    QCOMPARE(chooserLines(log), QStringList{"❌ No images selected"});
    QVERIFY(store.activeSession()->inputImages().isEmpty());
  }

  // Where the desktop's chooser is on the bus, Choose asks it, and what it answers comes in.
  void chooserOfTheDesktop() {
    // The fake portal has to be reachable over D-Bus, so without a bus the test is skipped and not
    // failed.
    if (!QDBusConnection::sessionBus().isConnected())
      QSKIP("no session bus (run through scripts/with-session)");
    FakeFileChooserPortal portal;
    QVERIFY(portal.registerOnSessionBus());
    // The portal answers with file URIs, not paths, so this also covers turning them into local
    // files. Two files that are not neighbours show that exactly these were taken, in this order.
    portal.uris = {QUrl::fromLocalFile(file("pick1.png")).toString(),
                   QUrl::fromLocalFile(file("pick3.png")).toString()};
    WorkspaceStore store(m_env->context(), modelTaking(std::nullopt));
    InputImageActions actions(store);
    LogCapture log;
    actions.selectImages();
    QVERIFY(waitUntil([&] { return log.contains("✅ Total input images: 2/4"); }));
    QCOMPARE(portal.calls, 1);
    QCOMPARE(portal.lastTitle, QString("Select up to 4 image(s)"));
    QCOMPARE(colorsOf(store.activeSession()->inputImages()),
             (QList<QColor>{kColors[1], kColors[3]}));
  }

  // The files go to the tab where the chooser opened, even after a switch; a tab closed
  // meanwhile gets nothing.
  void chooserKeepsItsTab() {
    WorkspaceStore store(m_env->context(), modelTaking(std::nullopt));
    ModelSession* first = store.activeSession();
    InputImageActions actions(store);
    ChooserProbe chooser;
    chooser.install(actions);
    actions.selectImages();
    // The second argument makes the new tab the active one, so an answer that went to the active
    // tab would land in the wrong place.
    ModelSession* second = store.addSession(modelTaking(std::nullopt), true);
    QCOMPARE(store.activeSession(), second);
    chooser.answer(QStringList{file("pick2.png")});
    QVERIFY(waitUntil([&] { return first->inputImages().size() == 1; }));
    QVERIFY(second->inputImages().isEmpty());

    // The second tab asks, then closes before the answer.
    actions.selectImages();
    // Starts after the first pick, whose own total line would otherwise break the check below that
    // no total was logged.
    LogCapture log;
    store.closeSession(second->id());
    chooser.answer(QStringList{file("pick3.png")});
    // The file is still read although its tab is closed, which gives the test something to wait
    // for. What must be missing is the total line and any change to the first tab.
    QVERIFY(waitUntil([&] { return log.contains("✅ Image loaded: pick3.png"); }));
    QVERIFY(log.startingWith("✅ Total input images").isEmpty());
    QCOMPARE(first->inputImages().size(), 1);
  }

  void captureWithoutScreenCaptureShowsTheAlert() {
    // Makes the permission check fail whatever desktop the test runs on.
    platform::ScreenCapturePermission::setKindOverride(
        platform::ScreenCapturePermission::Kind::unavailable);
    bool grabbed = false;
    // The hook only records that it was called: the alert has to come instead of a grab, not after
    // one.
    platform::ScreenCapture::setScreenGrabHook([&grabbed] {
      grabbed = true;
      return QImage();
    });
    WorkspaceStore store(m_env->context(), modelTaking(std::nullopt));
    InputImageActions actions(store);
    QStringList alerts;
    actions.setAlert([&](const QString& title, const QString& text) { alerts << title << text; });
    LogCapture log;
    actions.captureScreen();
    QVERIFY(alerts.isEmpty());  // shown after the click has returned
    QVERIFY(waitUntil([&] { return !alerts.isEmpty(); }));
    QCOMPARE(alerts, (QStringList{"Screen Recording Permission Required",
                                  "This desktop session offers no screen capture."}));
    QVERIFY(log.contains("⚠️ Screen recording permission not granted - showing alert"));
    QVERIFY(!grabbed);
    QVERIFY(store.activeSession()->inputImages().isEmpty());
  }

  // A capture replaces the example inputs and lands in the tab where it started; a cancelled
  // one adds nothing, not even the image on the clipboard.
  void captureAddsToItsTab() {
    // Gets past the permission check, so that the capture itself is tested.
    platform::ScreenCapturePermission::setKindOverride(
        platform::ScreenCapturePermission::Kind::notNeeded);
    // Every pixel of the fake screen is magenta, so any selected part is recognisable whatever its
    // position.
    platform::ScreenCapture::setScreenGrabHook([] {
      QImage screen(QGuiApplication::primaryScreen()->geometry().size(), QImage::Format_RGB32);
      screen.fill(Qt::magenta);
      return screen;
    });
    // Green differs from both the fake screen and the grey examples, so a picture taken from the
    // clipboard by mistake would show.
    QImage onClipboard(12, 12, QImage::Format_RGB32);
    onClipboard.fill(Qt::green);
    QGuiApplication::clipboard()->setImage(onClipboard);

    WorkspaceStore store(m_env->context(), modelTaking(std::nullopt));
    ModelSession* first = store.activeSession();
    // With these two kept, the capture would bring the total to 3; the expected total of 1 shows
    // that they were replaced.
    first->setInputImages(images(2));
    first->setHasExampleInputs(true);
    InputImageActions actions(store);
    LogCapture log;
    actions.captureScreen();
    ScreenCaptureSelector* selector = capturewaits::waitForSelector();
    QVERIFY(selector);
    // The tab is switched while the selector is open, so the capture has to remember where it
    // started.
    ModelSession* second = store.addSession(modelTaking(std::nullopt), true);
    // From 10,10 to 50,40 the selection is 40 wide and 30 high, the size checked below.
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(selector, QPoint(50, 40));
    QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(50, 40));
    QVERIFY(waitUntil([&] { return log.contains("✅ Screen capture added. Total: 1"); }));
    QCOMPARE(colorsOf(first->inputImages()), QList<QColor>{QColor(Qt::magenta)});
    QCOMPARE(first->inputImages().first().size(), QSize(40, 30));
    QVERIFY(second->inputImages().isEmpty());

    // The cancelled capture starts in the tab that already holds one image, so an image added by
    // mistake would make it two.
    store.selectSession(first);
    log.clear();
    actions.captureScreen();
    selector = capturewaits::waitForSelector();
    QVERIFY(selector);
    QTest::keyClick(selector, Qt::Key_Escape);
    QVERIFY(waitUntil([&] { return log.contains("📸 Screen capture cancelled"); }));
    QCOMPARE(first->inputImages().size(), 1);
    // Cancelling must also leave the clipboard as it was.
    QCOMPARE(QGuiApplication::clipboard()->image(), onClipboard);
  }

  // A capture that fails says why in the screen's toast and adds nothing.
  void captureFailureSaysSo_data() {
    // Each row makes the capture fail at a different point, and the toast has to name that cause
    // and not just say that it failed.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("toast");
    QTest::newRow("screen not grabbed") << "grab"
                                        << "Screen capture failed: the screen could not be grabbed";
    QTest::newRow("no capture on this desktop")
        << "none"
        << "Screen capture failed: this desktop offers no screen capture";
    QTest::newRow("portal fails")
        << "portal"
        << "Screen capture failed: the desktop portal could not take the screenshot";
    QTest::newRow("portal refuses")
        << "refused"
        << "Screen capture failed: the desktop portal refused the screenshot (Screenshots are not "
           "allowed)";
  }
  void captureFailureSaysSo() {
    QFETCH(QString, how);
    QFETCH(QString, toast);
    // Without this the permission check could end the capture with an alert before it reaches the
    // failure under test.
    platform::ScreenCapturePermission::setKindOverride(
        platform::ScreenCapturePermission::Kind::notNeeded);
    if (how == "grab") platform::ScreenCapture::setScreenGrabHook([] { return QImage(); });
    // Built only for the two portal rows. Being declared out here, it lives until the end of the
    // test and can still answer after captureScreen() has returned.
    std::optional<FakeScreenshotPortal> portal;
    if (how == "portal" || how == "refused") {
      if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("no session bus (run through scripts/with-session)");
      portal.emplace();
      QVERIFY(portal->registerOnSessionBus());
      // The two portal rows part here: one has the request itself refused, the other gets an
      // answer with code 2, which has to end in a failure toast and not pass as a silent cancel.
      portal->refuse = how == "refused";
      portal->response = 2;
    }
    WorkspaceStore store(m_env->context(), modelTaking(std::nullopt));
    InputImageActions actions(store);
    QSignalSpy failures(&actions, &InputImageActions::loadFailed);
    LogCapture log;
    actions.captureScreen();
    QVERIFY(waitUntil([&] { return !failures.isEmpty(); }));
    // Leaves a second toast time to turn up, so that the count of 1 means something.
    QTest::qWait(20);
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.first().first().toString(), toast);
    QCOMPARE(log.startingWith("❌ Screen capture error: ").size(), 1);
    QVERIFY(store.activeSession()->inputImages().isEmpty());
  }

  // Every failure of a typed address says so in a toast, with the cause where the user can act
  // on it; the whole cause goes to the log.
  void typedURL_data() {
    // "%1" stands for the test server's image folder, "%2" for a server without TLS under https,
    // "%3" for a closed loopback port, "%4" for a host no resolver finds, "%5" for a server that
    // takes the connection and never answers
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("added");
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<QString>("toast");  // "" for none
    const QString failed = QStringLiteral("Failed to load image from URL");
    // The spaces before and the tab after the address must be ignored, as they are when an address
    // is pasted carelessly.
    QTest::newRow("image") << "  %1photo.png\t" << true << "✅ URL image added. Total: 1"
                           << "";
    QTest::newRow("HTML page") << "%1page" << false << "❌ Invalid image data from URL"
                               << failed + ": the address is not an image";
    QTest::newRow("empty answer") << "%1empty.png" << false << "❌ Invalid image data from URL"
                                  << failed + ": the address is not an image";
    QTest::newRow("404") << "%1gone.png" << false << "❌ Download error: HTTP status 404"
                         << failed + ": the address was not found";
    // The status goes to the log only; the toast stays general, since the user can do nothing
    // about it.
    QTest::newRow("server error") << "%1broken.png" << false << "❌ Download error: HTTP status 500"
                                  << failed;
    // The log line is the same as for a page that is no image, but the toast must tell the two
    // apart.
    QTest::newRow("too big to decode") << "%1huge.png" << false << "❌ Invalid image data from URL"
                                       << failed + ": the image is too large";
    // The file exists and is a readable PNG, so only the refusal of its scheme can make this row
    // fail to load.
    QTest::newRow("file URL never read")
        << QUrl::fromLocalFile(QDir(m_files.path()).filePath("pick0.png")).toString() << false
        << "❌ Download error: Refusing to fetch file URL: only https, or http on loopback"
        << failed + ": only https addresses can be loaded";
    QTest::newRow("other scheme")
        << "ftp://127.0.0.1/photo.png" << false
        << "❌ Download error: Refusing to fetch ftp URL: only https, or http on loopback"
        << failed + ": only https addresses can be loaded";
    // The server answers the TLS handshake in plain HTTP; the cause is the network library's
    // own text.
    QTest::newRow("secure connection fails") << "%2photo.png" << false << "❌ Download error: *"
                                             << failed + ": the secure connection failed";
    QTest::newRow("connection refused") << "%3photo.png" << false << "❌ Download error: *"
                                        << failed + ": the server could not be reached";
    QTest::newRow("host not found") << "%4photo.png" << false << "❌ Download error: *"
                                    << failed + ": the address's host was not found";
    // The 0.5 s in the line comes from the 500 ms that typedURL() sets for this row; change both
    // together.
    QTest::newRow("no answer") << "%5photo.png" << false
                               << "❌ Download error: The server sent nothing for 0.5 s"
                               << failed + ": the server did not answer in time";
  }
  // All servers are started for every row, whichever one the row's address names. The filled-in
  // text is kept to the end, because a failed load must leave exactly that text in the field.
  void typedURL() {
    QFETCH(QString, typed);
    QFETCH(bool, added);
    QFETCH(QString, lastLine);  // ending in "*": the line's start
    QFETCH(QString, toast);
    workspacefixture::ImageServer server(*m_env);
    server.serveImage("photo.png", Qt::blue);
    server.serve("page", "<html><body>Not an image</body></html>", 200, "text/html");
    server.serve("empty.png", QByteArray());
    server.serve("broken.png", "<html>Internal error</html>", 500, "text/html");
    server.serve("huge.png", testimages::oversizedPng());
    NoTlsServer noTls;
    deadservers::SilentServer silent;
    QString text = typed;
    text.replace("%1", server.url(QString()));
    text.replace("%2", noTls.url());
    text.replace("%3", deadservers::closedPortUrl());
    text.replace("%4", deadservers::unknownHostUrl());
    text.replace("%5", silent.url());

    WorkspaceStore store(m_env->context(), modelTaking(std::nullopt));
    ModelSession* session = store.activeSession();
    session->setImageURL(text);
    InputImageActions actions(store);
    // Only the row with the silent server gets the short time-out, so a slow machine does not make
    // the others fail with it.
    if (typed.contains("%5")) actions.setURLTimeoutMs(500);
    QSignalSpy loading(&actions, &InputImageActions::isLoadingURLImageChanged);
    QSignalSpy failures(&actions, &InputImageActions::loadFailed);
    LogCapture log;
    actions.loadImageFromURL();
    // The flag is up when the call returns, which makes it sound to wait for it to go down.
    QVERIFY(actions.isLoadingURLImage());
    QVERIFY(waitUntil([&] { return !actions.isLoadingURLImage(); }));
    // Once up and once down: a load that failed must not toggle it again.
    QCOMPARE(loading.count(), 2);
    // "❌ Download error: *" accepts whatever follows the colon, for causes whose wording is not
    // ours. Without the star the whole line has to match.
    const bool prefix = lastLine.endsWith('*');
    const QString expected = prefix ? lastLine.chopped(1) : lastLine;
    const auto matches = [&](const QString& line) {
      return prefix ? line.startsWith(expected) : line == expected;
    };
    // Waits separately from the flag, so the test does not depend on which of the two comes first.
    QVERIFY(waitUntil([&] { return !log.lines().isEmpty() && matches(log.lines().last()); }));
    QCOMPARE(session->inputImages().size(), added ? 1 : 0);
    // Success clears the field; a failure keeps the text, so the user can correct it.
    QCOMPARE(session->imageURL(), added ? QString() : text);
    if (added) QCOMPARE(session->inputImages().first().shown().pixelColor(0, 0), QColor(Qt::blue));
    QStringList toasts;
    for (const QList<QVariant>& failure : failures) toasts << failure.first().toString();
    QCOMPARE(toasts, toast.isEmpty() ? QStringList{} : QStringList{toast});
  }

  // Puts private parts in two places of the address, the user info and the query, and expects
  // neither in the log.
  void typedURLLogsNoSecrets() {
    workspacefixture::ImageServer server(*m_env);
    server.serveImage("photo.png", Qt::blue);
    QUrl url(server.url("photo.png?token=secret"));
    url.setUserInfo("ada:hunter2");
    WorkspaceStore store(m_env->context(), modelTaking(std::nullopt));
    store.activeSession()->setImageURL(url.toString());
    InputImageActions actions(store);
    LogCapture log;
    actions.loadImageFromURL();
    QVERIFY(waitUntil([&] { return !actions.isLoadingURLImage(); }));
    // The expected line is built from the address without those parts, and there must be exactly
    // one such line.
    QCOMPARE(log.startingWith("🌐 Loading image from URL: "),
             QStringList{"🌐 Loading image from URL: " +
                         platform::Browser::loggableAddress(QUrl(server.url("photo.png")))});
    // Looks through everything captured, not just the line about loading, since any other message
    // could repeat the address.
    for (const QString& line : log.lines()) {
      QVERIFY2(!line.contains("secret") && !line.contains("hunter2"), qPrintable(line));
    }
  }

  // Nothing is fetched; a text that is no address says so, blank space says nothing.
  void invalidTypedText_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("toasts");
    QTest::newRow("spaces only") << "   " << QStringList{};
    const QStringList notValid{"Failed to load image from URL: the address is not valid"};
    QTest::newRow("not a URL") << " not a url " << notValid;
    // A relative reference is no address, whatever it looks like.
    QTest::newRow("a word") << "cat" << notValid;
    QTest::newRow("no scheme") << "photo.png" << notValid;
    // This one has a scheme, and still fails because no host follows it.
    QTest::newRow("no host") << "https:photo.png" << notValid;
  }
  void invalidTypedText() {
    QFETCH(QString, typed);
    QFETCH(QStringList, toasts);
    WorkspaceStore store(m_env->context(), modelTaking(std::nullopt));
    store.activeSession()->setImageURL(typed);
    InputImageActions actions(store);
    QSignalSpy loading(&actions, &InputImageActions::isLoadingURLImageChanged);
    QSignalSpy failures(&actions, &InputImageActions::loadFailed);
    LogCapture log;
    actions.loadImageFromURL();
    // The line carries the text as typed, spaces included, and appears even for blank text that
    // raises no toast. Nothing is waited for: the text is judged before the call returns.
    QCOMPARE(log.startingWith("❌ "), QStringList{"❌ Invalid URL: " + typed});
    QVERIFY(log.startingWith("🌐 ").isEmpty());
    // The loading flag must not even flicker, since no load begins.
    QCOMPARE(loading.count(), 0);
    QCOMPARE(store.activeSession()->imageURL(), typed);
    QStringList shown;
    for (const QList<QVariant>& failure : failures) shown << failure.first().toString();
    QCOMPARE(shown, toasts);
  }

  // A server that sends one byte a second restarts the transfer time-out with each: the overall
  // deadline ends the load, the user is told, and the typed text stays.
  void tricklingServerMeetsTheDeadline() {
    dropfixture::TrickleServer server;
    QVERIFY(server.isListening());
    WorkspaceStore store(m_env->context(), modelTaking(std::nullopt));
    const QString url = server.url("slow.png").toString();
    store.activeSession()->setImageURL(url);
    InputImageActions actions(store);
    // At one byte a second, data has begun to arrive when 1.5 s are over, so it is the deadline
    // and not silence that has to end the load.
    actions.setURLDeadlineMs(1500);
    QSignalSpy failed(&actions, &InputImageActions::loadFailed);
    LogCapture log;
    actions.loadImageFromURL();
    // Far longer than the deadline, so a busy machine does not fail the test; a load that never
    // ends still does.
    QVERIFY(waitUntil([&] { return !actions.isLoadingURLImage(); }, 15000));
    QCOMPARE(log.startingWith("❌ Download error: "),
             QStringList{"❌ Download error: The download did not finish within 1.5 s"});
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(), QString("Failed to load image from URL"));
    QCOMPARE(store.activeSession()->imageURL(), url);
    QVERIFY(store.activeSession()->inputImages().isEmpty());
  }

  // A server that never answers: the time-out ends the load and the flag goes back.
  void silentServerTimesOut() {
    deadservers::SilentServer server;
    QVERIFY(server.isListening());
    WorkspaceStore store(m_env->context(), modelTaking(std::nullopt));
    const QString url = server.url() + QStringLiteral("slow.png");
    store.activeSession()->setImageURL(url);
    InputImageActions actions(store);
    // Becomes the "0.2 s" in the expected line.
    actions.setURLTimeoutMs(200);
    LogCapture log;
    actions.loadImageFromURL();
    QVERIFY(actions.isLoadingURLImage());
    QVERIFY(waitUntil([&] { return !actions.isLoadingURLImage(); }, 20000));
    // Qt's own time-out reads as a time-out, not as "Operation canceled".
    QCOMPARE(log.startingWith("❌ Download error: "),
             QStringList{"❌ Download error: The server sent nothing for 0.2 s"});
    QCOMPARE(store.activeSession()->imageURL(), url);
    QVERIFY(store.activeSession()->inputImages().isEmpty());
  }
};

// Qt Test runs the private slots in the order they are declared. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestInputActions)
#include "tst_inputactions.moc"
