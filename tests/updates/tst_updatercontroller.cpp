/*
 * Tests the update controller in two settings: over a fake updater whose feed answers, driver
 * calls and timers are played by hand, and over the app's own updater reading a signed feed from a
 * loopback server. A typical test builds a rig, makes a controller from it, releases the queued
 * first check, supplies an answer and drains the event loop before it looks at properties, because
 * results can arrive in blocks posted to the main thread. Other tests take the updater's part by
 * calling the silent user driver directly, then watch the state, progress, error text and replies.
 * The last test swaps the process-wide sender of the unified log and puts it back.
 */
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "LoopbackServer.h"
#include "UpdateFakes.h"
#include "UpdateFixture.h"
#include "platform/Log.h"
#include "platform/UnifiedLog.h"
#include "support/TestEnvironment.h"
#include "updates/SilentUserDriver.h"
#include "updates/Updater.h"
#include "updates/UpdaterController.h"

using updatefakes::ControllerRig;
using Choice = UpdateChoice;
using Feed = UpdateFeed::Result;

namespace {

// Builds a successful answer with one item. The version stays 1.4.2 whatever the build, so
// outcomes depend on the build numbers alone. The log tests spell out both the version and the 812
// characters, so changing either breaks their expected text.
Feed feedOf(qint64 build, qint64 minimum, const QString& version = QStringLiteral("1.4.2")) {
  Feed feed;
  feed.status = UpdateFeed::Status::Ok;
  feed.characters = 812;
  feed.item.displayVersion = version;
  feed.item.build = build;
  feed.item.minimumBuild = minimum;
  feed.item.notesURL = QUrl(QStringLiteral("https://updates.example.com/notes/1.4.2.html"));
  return feed;
}

// Lets every block posted to the main thread run.
void drain() {
  // Repeats the pass so that a block posted by an earlier block gets its turn too. It does not
  // wait for time to pass, so tests with real network traffic use waitUntil first.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Runs the first check and answers it with feed.
void check(ControllerRig& rig, const Feed& feed) {
  // The delayed check is what asks for the feed, so it has to run before there is a request to
  // answer. The controller must already exist, since making it queues that check.
  rig.scheduler.runAll();
  rig.updater->answerFeed(feed);
  drain();
}

// Counts whole pieces, not code units: a piece may be an emoji sequence or a letter with its
// accent. Zero times gives an empty string.
QString repeated(const QString& piece, int times) {
  QString out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The app's own updater over a temporary executable, its feed on a loopback server.
struct LoopbackRig {
  // The body runs after every member is constructed, so the temporary folder exists when the file
  // is written. The file carries the same build number that options() later gives the host, which
  // keeps the two in agreement.
  explicit LoopbackRig(qint64 running) : running(running) {
    QFile exe(dir.filePath(QStringLiteral("pictavo")));
    if (exe.open(QIODevice::WriteOnly)) exe.write(fixture::binaryOfBuild(running));
    exe.close();
    // A newly created file is not executable, so the owner's execute permission is added after the
    // content is written.
    exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // A constructor cannot return a failure, so tests ask here whether the temporary folder was made
  // before they publish anything.
  bool ready() const { return dir.isValid(); }

  // Serves a signed feed of one item; its bytes.
  QByteArray publish(qint64 build, qint64 minimum) {
    UpdateItem item;
    // The version follows the build: build 120 is shown as 1.120, the text that realFeed expects.
    item.displayVersion = QStringLiteral("1.%1").arg(build);
    item.build = build;
    item.minimumBuild = minimum;
    item.notesURL = server.url(QStringLiteral("/notes.html"));
    item.platform = UpdateFeed::platform();
    item.archiveURL = server.url(QStringLiteral("/pictavo.tar.gz"));
    // The signature covers these exact bytes, so one array is served, signed and returned.
    // Building the XML a second time for signing would risk a mismatch. A test can later replace
    // the feed or its signature alone, and the other stays as set here.
    const QByteArray feed = fixture::feedXml(fixture::itemXml(item));
    server.set(QStringLiteral("/feed.xml"), {200, feed, "application/xml"});
    server.set(QStringLiteral("/feed.xml.sig"), {200, key.sign(feed).toBase64(), "text/plain"});
    return feed;
  }

  // Takes the controller's own options for a host and replaces just two of them: the schedule, so
  // that the first check waits until the test releases it, and the termination, so that an install
  // could not end the test process.
  UpdaterController::Options options() {
    UpdateHost host;
    host.executablePath = dir.filePath(QStringLiteral("pictavo"));
    host.buildNumber = running;
    host.feedURL = server.url(QStringLiteral("/feed.xml"));
    host.publicKey = key.publicBase64();
    host.stagingFolder = dir.filePath(QStringLiteral("data"));
    // Needed because the feed, the notes and the archive all have addresses on the loopback
    // server.
    host.allowLoopbackHttp = true;
    // This zero is not the delay of the controller's first check: realFeed still finds that check
    // queued at 2000 ms.
    host.startCheckDelay = std::chrono::milliseconds(0);
    UpdaterController::Options options = UpdaterController::optionsFor(host);
    options.schedule = scheduler.scheduler();
    options.terminate = [] {};
    return options;
  }

  // The options hand out a scheduler taken from this rig, so a test declares the rig before its
  // controller. The controller is then destroyed first.
  qint64 running;
  QTemporaryDir dir;
  fixture::SigningKey key;
  LoopbackServer server;
  updatefakes::FakeScheduler scheduler;
};

}  // namespace

// A slot ending in _data supplies rows, and the slot of the same name runs once for each row.
// Tests that need a rig build their own, so no controller state passes from one test to the next.
class TestUpdaterController : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs once before the tests and points the standard writable locations at test folders, away
  // from the user's own files.
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  // The rows pin the rule and its order. A running build below a positive minimum is forced,
  // whatever the latest is: 117 with minimum 118 is forced even when the latest is 100. Otherwise
  // an update is available only if the latest is higher than the running build. The two outcomes
  // never hold together in a row.
  void checkOutcomes_data() {
    QTest::addColumn<qint64>("current");
    QTest::addColumn<qint64>("latest");
    QTest::addColumn<qint64>("minimum");
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("forced");
    QTest::newRow("equal to the minimum, older than the latest")
        << 118LL << 120LL << 118LL << true << false;
    QTest::newRow("below the minimum") << 117LL << 120LL << 118LL << false << true;
    QTest::newRow("below a minimum above the latest") << 117LL << 100LL << 118LL << false << true;
    QTest::newRow("no minimum") << 117LL << 120LL << 0LL << true << false;
    // A minimum of zero or less sets no floor, so -5 acts like 0 and 117 against 120 is merely
    // available.
    QTest::newRow("negative minimum") << 117LL << 120LL << -5LL << true << false;
    QTest::newRow("newer than the latest: no downgrade") << 120LL << 119LL << 0LL << false << false;
    QTest::newRow("the latest itself") << 120LL << 120LL << 0LL << false << false;
    // An unknown running build counts as 0, which is below a minimum of 1 and so forces the
    // update. With no minimum, the next row, the same 0 against 120 is an ordinary available
    // update.
    QTest::newRow("running build unknown, positive minimum")
        << 0LL << 120LL << 1LL << false << true;
    QTest::newRow("running build unknown, no minimum") << 0LL << 120LL << 0LL << true << false;
    QTest::newRow("latest unknown") << 118LL << 0LL << 0LL << false << false;
  }

  void checkOutcomes() {
    QFETCH(qint64, current);
    QFETCH(qint64, latest);
    QFETCH(qint64, minimum);
    QFETCH(bool, available);
    QFETCH(bool, forced);
    ControllerRig rig;
    rig.currentBuild = current;
    auto controller = rig.make();
    check(rig, feedOf(latest, minimum));
    QCOMPARE(controller->updateAvailable(), available);
    QCOMPARE(controller->forceUpdateRequired(), forced);
    // The version is published with either outcome, never when up to date.
    QCOMPARE(controller->updateVersion(),
             available || forced ? QStringLiteral("1.4.2") : QString());
    // Release notes are fetched only for an available update.
    QCOMPARE(rig.updater->fetches.size(), available ? 1 : 0);
    // The notes request, where there is one, has not been answered yet, so the text is empty even
    // for an available update.
    QVERIFY(controller->releaseNotes().isEmpty());
  }

  // Making the controller queues one entry and reads nothing. Running it reads the feed once and
  // leaves the queue empty, so the check does not queue itself again.
  void firstCheckRunsOnceTwoSecondsAfterStart() {
    ControllerRig rig;
    auto controller = rig.make();
    QCOMPARE(rig.scheduler.entries.size(), 1);
    QCOMPARE(rig.scheduler.entries.first().ms, 2000);
    QVERIFY(rig.updater->feedReads.isEmpty());
    QCOMPARE(rig.scheduler.runAll(), 1);
    QCOMPARE(rig.updater->feedReads, QList<QUrl>{rig.updater->feed});
    QVERIFY(rig.scheduler.entries.isEmpty());
  }

  // With a living controller runAll reports 1 entry run. Once the controller is destroyed before
  // the delay ends it must report 0.
  void firstCheckSkippedWhenControllerIsGone() {
    ControllerRig rig;
    auto controller = rig.make();
    controller.reset();
    QCOMPARE(rig.scheduler.runAll(), 0);
  }

  // One run leaves two records in different forms. The debug text puts a newline before each line
  // and shortens builds to b119, while the log lines start with an emoji and write build 119.
  // Running 120 against a latest of 119 ends as up to date.
  void debugLogOfAnUpToDateRun() {
    ControllerRig rig;
    rig.currentBuild = 120;
    // Capture starts before the controller is made, because the first expected line is logged
    // while it is being built.
    pictavo::LogCapture log;
    auto controller = rig.make();
    check(rig, feedOf(119, 0));
    QCOMPARE(controller->debugLog(),
             QStringLiteral("\nUpdaterController init\ncheckForUpdatesInBackground called\n"
                            "Fetching: https://updates.example.com/appcast.xml\n"
                            "Got XML: 812 chars\nLatest: 1.4.2 (b119), Current: b120\nUp to date"));
    QCOMPARE(log.lines(),
             QStringList({QStringLiteral("🚀 UpdaterController init"),
                          QStringLiteral("🔍 checkForUpdatesInBackground called"),
                          QStringLiteral("📡 Fetching: https://updates.example.com/appcast.xml"),
                          QStringLiteral("📄 Got XML: 812 chars"),
                          QStringLiteral("📊 Latest: 1.4.2 (build 119), Current: build 120"),
                          QStringLiteral("✅ Up to date")}));
  }

  // 117 is below the minimum of 118, so the update is forced. The log line names the minimum, not
  // the latest build of 120, and the debug text carries no numbers.
  void forcedOutcomeLogsItsBuilds() {
    ControllerRig rig;
    rig.currentBuild = 117;
    pictavo::LogCapture log;
    auto controller = rig.make();
    check(rig, feedOf(120, 118));
    QVERIFY(
        log.contains(QStringLiteral("⚠️ Force update required! Current: 117, Minimum: 118")));
    QVERIFY(controller->debugLog().endsWith(QStringLiteral("\nFORCE UPDATE REQUIRED!")));
  }

  void failedFeedPublishesNothing_data() {
    QTest::addColumn<bool>("withFeedURL");
    QTest::newRow("reader error") << true;
    QTest::newRow("no feed URL") << false;
  }

  void failedFeedPublishesNothing() {
    QFETCH(bool, withFeedURL);
    ControllerRig rig;
    pictavo::LogCapture log;
    auto controller = rig.make();
    // Cleared after the controller is made but before the check runs. The test thus requires the
    // address to be looked up when the check runs, not remembered from construction.
    if (!withFeedURL) rig.updater->feed = QUrl();
    QSignalSpy available(controller.get(), &UpdaterController::updateAvailableChanged);
    QSignalSpy forced(controller.get(), &UpdaterController::forceUpdateRequiredChanged);
    QSignalSpy version(controller.get(), &UpdaterController::updateVersionChanged);
    rig.scheduler.runAll();
    Feed failed;
    failed.status = UpdateFeed::Status::NetworkError;
    failed.error = QStringLiteral("The feed's signature does not match");
    // In the row without an address no read is waiting, and this answer must change nothing.
    rig.updater->answerFeed(failed);
    drain();
    // Counts cannot be negative, so a sum of zero proves that none of the three signals was sent.
    QCOMPARE(available.size() + forced.size() + version.size(), 0);
    if (withFeedURL) {
      QVERIFY(log.contains(QStringLiteral("❌ Network error: The feed's signature does not match")));
      QVERIFY(controller->debugLog().endsWith(
          QStringLiteral("\nERROR: The feed's signature does not match")));
    } else {
      QVERIFY(rig.updater->feedReads.isEmpty());
      QVERIFY(log.contains(QStringLiteral("❌ No feed URL")));
      QVERIFY(controller->debugLog().endsWith(QStringLiteral("\nERROR: No feed URL")));
    }
    // A background check's failure is the log's business, not the user's.
    QVERIFY(controller->lastError().isEmpty());
  }

  // A start error is logged before the init line and shown to the user with advice added. It does
  // not stop the background check: 117 against 120 is still reported as available, although
  // canCheckForUpdates is false.
  void failedStartIsShownAndTheCheckStillRuns() {
    ControllerRig rig;
    rig.startError = QStringLiteral("Updates are managed by your package manager");
    rig.canCheck = false;
    pictavo::LogCapture log;
    auto controller = rig.make();
    // value() gives an empty string for a missing line, so a log that is too short fails the
    // comparison instead of reading past the end of the list.
    QCOMPARE(log.lines().value(0),
             QStringLiteral("❌ Failed to start updater: Updates are managed by your package "
                            "manager"));
    QCOMPARE(log.lines().value(1), QStringLiteral("🚀 UpdaterController init"));
    QCOMPARE(controller->lastError(),
             QStringLiteral("Updates are managed by your package manager. Install the new version "
                            "with it."));
    QVERIFY(!controller->canCheckForUpdates());
    rig.currentBuild = 117;
    check(rig, feedOf(120, 0));
    QVERIFY(controller->updateAvailable());
  }

  // An updater that did not start answers no check: starting an update says why at once and
  // enters no busy state.
  void startThatCannotInstall_data() {
    // The shown text is the start error, a full stop and advice that depends on the cause: the
    // package manager installs the new version in one case, the user by hand in the other.
    QTest::addColumn<QString>("startError");
    QTest::addColumn<QString>("shown");
    QTest::newRow("package manager")
        << "Updates are managed by your package manager"
        << "Updates are managed by your package manager. Install the new version with it.";
    QTest::newRow("build without a feed")
        << "Updates are off in this build"
        << "Updates are off in this build. Install the new version by hand.";
  }
  void startThatCannotInstall() {
    QFETCH(QString, startError);
    QFETCH(QString, shown);
    ControllerRig rig;
    rig.startError = startError;
    auto controller = rig.make();
    QVERIFY(!controller->canInstall());
    QCOMPARE(controller->lastError(), shown);
    QSignalSpy states(controller.get(), &UpdaterController::updateStateChanged);
    QSignalSpy updating(controller.get(), &UpdaterController::isUpdatingChanged);
    controller->startUpdate();
    drain();
    QCOMPARE(controller->updateState(), UpdateState::idle);
    QVERIFY(!controller->isUpdating());
    QCOMPARE(states.count() + updating.count(), 0);
    QCOMPARE(rig.updater->userChecks, 0);
    // A normal startUpdate clears the last error. Here the reason must survive, as it is all the
    // user gets to see.
    QCOMPARE(controller->lastError(), shown);
  }

  // The download's cancel action reaches the controller while the download runs, and only then.
  void downloadCancel_data() {
    // The second column counts how often the cancel action runs. The three other ends take the
    // action away, so a later cancel finds nothing to call.
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("cancels");
    QTest::newRow("cancelled") << "cancel" << 1;
    QTest::newRow("extraction starts") << "extract" << 0;
    QTest::newRow("updater error") << "error" << 0;
    QTest::newRow("dismissal") << "dismiss" << 0;
  }
  void downloadCancel() {
    QFETCH(QString, end);
    QFETCH(int, cancels);
    ControllerRig rig;
    auto controller = rig.make();
    SilentUserDriver* driver = controller->userDriver();
    QVERIFY(!controller->canCancelUpdate());
    controller->startUpdate();
    int cancelled = 0;
    // The action re-enters the driver: cancelUpdate calls it, and it dismisses the installation
    // before it returns. The controller has to withstand losing its cancel action while that
    // action is still running.
    driver->downloadStarted([&] {
      ++cancelled;
      // The updater ends the attempt from inside its action.
      driver->dismissInstallation();
    });
    drain();
    QVERIFY(controller->canCancelUpdate());
    if (end == QLatin1String("cancel")) controller->cancelUpdate();
    if (end == QLatin1String("extract")) driver->extractionStarted();
    if (end == QLatin1String("error")) driver->updaterError(QStringLiteral("lost"), [] {});
    if (end == QLatin1String("dismiss")) driver->dismissInstallation();
    drain();
    QVERIFY(!controller->canCancelUpdate());
    // A cancel after the end must do nothing: the count stays 1 if the download was cancelled and
    // 0 for the other ends.
    controller->cancelUpdate();
    QCOMPARE(cancelled, cancels);
    if (end == QLatin1String("cancel")) {
      QCOMPARE(controller->updateState(), UpdateState::idle);
      QVERIFY(!controller->isUpdating());
    }
  }

  // There is no drain here, because the property must follow the updater at once. The spy is
  // attached after construction, so it counts the two later changes and not the starting value.
  void canCheckFollowsTheUpdater() {
    ControllerRig rig;
    rig.canCheck = false;
    auto controller = rig.make();
    QVERIFY(!controller->canCheckForUpdates());
    QSignalSpy changes(controller.get(), &UpdaterController::canCheckForUpdatesChanged);
    rig.updater->setCanCheck(true);
    QVERIFY(controller->canCheckForUpdates());
    rig.updater->setCanCheck(false);
    QVERIFY(!controller->canCheckForUpdates());
    QCOMPARE(changes.size(), 2);
  }

  // All of this must hold as soon as startUpdate returns, without a drain: busy flag, checking
  // state, one user check, and the error of the previous attempt gone.
  void startUpdateAsksForAUserCheck() {
    ControllerRig rig;
    auto controller = rig.make();
    controller->setLastError(QStringLiteral("No update found"));
    controller->startUpdate();
    QVERIFY(controller->isUpdating());
    QCOMPARE(controller->updateState(), UpdateState::checking);
    QCOMPARE(rig.updater->userChecks, 1);
    QVERIFY(controller->lastError().isEmpty());
  }

  // Cleaning removes tags, collapses each run of white space to one space, trims the ends, and
  // then keeps at most 500 characters. The three dots are added on top of the limit, so a cut text
  // is 503 characters long. A character here is a grapheme, not a code unit.
  void releaseNotesCleaning_data() {
    const QString family = QStringLiteral("👨‍👩‍👧");  // one grapheme, five code points
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("notes");
    QTest::newRow("500 characters stay whole")
        << repeated(QStringLiteral("a"), 500) << repeated(QStringLiteral("a"), 500);
    QTest::newRow("501 characters are cut")
        << repeated(QStringLiteral("a"), 501) << repeated(QStringLiteral("a"), 500) + "...";
    // Nothing takes a tag's place, so bold, a closing tag and er join into bolder. The space
    // before it comes from the text itself.
    QTest::newRow("tags leave no space")
        << QStringLiteral("<p>New <b>bold</b>er</p>") << QStringLiteral("New bolder");
    QTest::newRow("white space collapses")
        << QStringLiteral("  one \n\n two\t\tthree  ") << QStringLiteral("one two three");
    // Word breaks of other scripts and typography are white space too.
    QTest::newRow("no-break spaces")
        << QStringLiteral("\u00a0New\u00a0\u00a0build\u00a0") << QStringLiteral("New build");
    QTest::newRow("other Unicode spaces")
        << QStringLiteral("a\u2009b\u3000c\u202fd\u2003e") << QStringLiteral("a b c d e");
    QTest::newRow("Unicode line breaks") << QStringLiteral("one\u2028two\u2029three\u0085four")
                                         << QStringLiteral("one two three four");
    // One family takes 8 code units in a QString: three surrogate pairs and two joiners. 500 of
    // them are 4000 units but still 500 characters, so nothing is cut.
    QTest::newRow("500 emoji stay whole") << repeated(family, 500) << repeated(family, 500);
    // The 499 letters and the family make exactly 500 characters. The b is number 501 and gives
    // way to the dots.
    QTest::newRow("an emoji at the cut stays whole")
        << repeated(QStringLiteral("a"), 499) + family + "b"
        << repeated(QStringLiteral("a"), 499) + family + "...";
    // Each pair is two code units and one character. Of 501 pairs, 500 stay, which is 1000 units.
    // A cut at 500 units would keep only 250 letters.
    QTest::newRow("an accent stays with its letter")
        << repeated(QStringLiteral("e\u0301"), 501)
        << repeated(QStringLiteral("e\u0301"), 500) + "...";
  }

  void releaseNotesCleaning() {
    QFETCH(QString, page);
    QFETCH(QString, notes);
    QCOMPARE(UpdaterController::cleanReleaseNotes(page), notes);
  }

  // The requested column says whether the address may be fetched at all. https is accepted, plain
  // http only on loopback, and a file address not at all. Where it is false, the body and fetchOk
  // are never used.
  void releaseNotesFetched_data() {
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("fetchOk");
    QTest::addColumn<bool>("requested");
    QTest::addColumn<QString>("notes");
    // The newline between the two elements supplies the space after new, and the three spaces
    // before previews shrink to one.
    const QByteArray page = "<h1>What's new</h1>\n<p>Faster   previews</p>";
    QTest::newRow("https") << QUrl(QStringLiteral("https://updates.example.com/n.html")) << page
                           << true << true << QStringLiteral("What's new Faster previews");
    QTest::newRow("loopback http under tests")
        << QUrl(QStringLiteral("http://127.0.0.1:9/n.html")) << page << true << true
        << QStringLiteral("What's new Faster previews");
    QTest::newRow("plain http elsewhere") << QUrl(QStringLiteral("http://updates.example.com/n"))
                                          << page << true << false << QString();
    QTest::newRow("a file") << QUrl(QStringLiteral("file:///etc/passwd")) << page << true << false
                            << QString();
    // The byte 0xff never occurs in UTF-8. Such a page gives no notes at all, rather than text
    // with replacement characters.
    QTest::newRow("not UTF-8") << QUrl(QStringLiteral("https://updates.example.com/n.html"))
                               << QByteArray("\xff\xfe\xfa") << true << true << QString();
    QTest::newRow("failed fetch") << QUrl(QStringLiteral("https://updates.example.com/n.html"))
                                  << QByteArray() << false << true << QString();
  }

  void releaseNotesFetched() {
    QFETCH(QUrl, url);
    QFETCH(QByteArray, body);
    QFETCH(bool, fetchOk);
    QFETCH(bool, requested);
    QFETCH(QString, notes);
    ControllerRig rig;
    rig.currentBuild = 100;
    auto controller = rig.make();
    Feed feed = feedOf(120, 0);
    feed.item.notesURL = url;
    check(rig, feed);
    QVERIFY(controller->updateAvailable());
    // A refused address leaves no fetch to answer, so the test ends here. The update itself has
    // already been seen as available.
    if (!requested) {
      QVERIFY(rig.updater->fetches.isEmpty());
      return;
    }
    QCOMPARE(rig.updater->fetches, QList<QUrl>{url});
    // No value stands for a failed fetch, which is different from a page that arrived empty.
    rig.updater->answerFetch(fetchOk ? std::optional<QByteArray>(body) : std::nullopt);
    drain();
    QCOMPARE(controller->releaseNotes(), notes);
  }

  // Against the app's own updater and a loopback server.

  void realFeed_data() {
    // Every row reads a feed that names build 120, so running 120 is up to date and running 100 is
    // behind. An expected line that ends in a space is a prefix, because the rest of an error is
    // the reader's own wording.
    QTest::addColumn<int>("feedStatus");
    QTest::addColumn<bool>("signedByOther");
    QTest::addColumn<qint64>("running");
    QTest::addColumn<QString>("lastDebugLine");
    QTest::addColumn<bool>("available");
    QTest::newRow("up to date") << 200 << false << 120LL << QStringLiteral("Up to date") << false;
    QTest::newRow("available, with notes")
        << 200 << false << 100LL << QStringLiteral("UPDATE AVAILABLE!") << true;
    QTest::newRow("server error") << 500 << false << 100LL << QStringLiteral("ERROR: ") << false;
    QTest::newRow("bad signature") << 200 << true << 100LL << QStringLiteral("ERROR: ") << false;
  }

  void realFeed() {
    QFETCH(int, feedStatus);
    QFETCH(bool, signedByOther);
    QFETCH(qint64, running);
    QFETCH(QString, lastDebugLine);
    QFETCH(bool, available);
    LoopbackRig rig(running);
    QVERIFY(rig.ready());
    const QByteArray feed = rig.publish(120, 0);
    // Comes after publish() so that it replaces the good answer. The signature of the real feed
    // stays in place.
    if (feedStatus != 200) rig.server.set(QStringLiteral("/feed.xml"), {feedStatus, "oops"});
    // A fresh key signs the same bytes. The signature is well formed but does not belong to the
    // public key given to the host.
    if (signedByOther)
      rig.server.set(QStringLiteral("/feed.xml.sig"),
                     {200, fixture::SigningKey().sign(feed).toBase64(), "text/plain"});
    // publish() names this address in the item but serves nothing there.
    rig.server.set(QStringLiteral("/notes.html"),
                   {200, "<h1>Pictavo 1.120</h1>\n<p>Sharper   previews</p>", "text/html"});
    auto controller = std::make_unique<UpdaterController>(rig.options());
    QCOMPARE(rig.scheduler.entries.size(), 1);
    QCOMPARE(rig.scheduler.entries.first().ms, 2000);
    QVERIFY(rig.server.requests(QStringLiteral("/feed.xml")) == 0);
    rig.scheduler.runAll();
    // Each debug line begins with a newline. Four of them mean the init, called and Fetching lines
    // plus the first line that the answer caused.
    QVERIFY(waitUntil([&] { return controller->debugLog().count(QLatin1Char('\n')) >= 4; }));
    // That fourth line may be just the size of the XML, with the verdict still to come, so this
    // waits for one of the lines that close a run.
    QVERIFY(waitUntil([&] {
      return controller->debugLog().contains(QStringLiteral("ERROR: ")) ||
             controller->debugLog().contains(QStringLiteral("Up to date")) ||
             controller->debugLog().contains(QStringLiteral("UPDATE AVAILABLE!"));
    }));
    drain();
    const QStringList lines = controller->debugLog().split(QLatin1Char('\n'));
    // A failure's line carries the reader's own sentence after "ERROR: ".
    if (lastDebugLine.endsWith(QLatin1Char(' ')))
      QVERIFY2(lines.last().startsWith(lastDebugLine), qPrintable(lines.last()));
    else
      QCOMPARE(lines.last(), lastDebugLine);
    // The size in the log counts decoded characters, so the expected number comes from the text
    // and not from the byte array. The two would differ for a feed with non-ASCII content.
    if (running == 120)
      QCOMPARE(controller->debugLog(),
               QStringLiteral("\nUpdaterController init\ncheckForUpdatesInBackground called\n"
                              "Fetching: %1\nGot XML: %2 chars\n"
                              "Latest: 1.120 (b120), Current: b120\nUp to date")
                   .arg(rig.server.url(QStringLiteral("/feed.xml")).toString())
                   .arg(QString::fromUtf8(feed).size()));
    QCOMPARE(controller->updateAvailable(), available);
    QVERIFY(!controller->forceUpdateRequired());
    QCOMPARE(controller->updateVersion(), available ? QStringLiteral("1.120") : QString());
    if (available) {
      // The notes come from a second request that starts after the update is announced, so they
      // need a wait of their own.
      QVERIFY(waitUntil([&] { return !controller->releaseNotes().isEmpty(); }));
      QCOMPARE(controller->releaseNotes(), QStringLiteral("Pictavo 1.120 Sharper previews"));
    }
  }

  void controllerGoneBeforeTheFeedAnswers() {
    LoopbackRig rig(100);
    QVERIFY(rig.ready());
    const QByteArray feed = rig.publish(120, 0);
    // The server holds the feed half sent while the controller goes.
    rig.server.set(QStringLiteral("/feed.xml"), {200, feed, "application/xml", true, -1, 10});
    auto controller = std::make_unique<UpdaterController>(rig.options());
    rig.scheduler.runAll();
    // Makes sure the request has reached the server. Otherwise the controller could go before
    // anything was in flight, and the test would prove nothing.
    QVERIFY(waitUntil([&] { return rig.server.requests(QStringLiteral("/feed.xml")) == 1; }));
    // Started just before the controller goes, so it holds only what is logged during or after its
    // destruction.
    pictavo::LogCapture log;
    controller.reset();
    drain();
    // The request went with its controller: no answer is logged, nothing is left to crash on.
    QVERIFY(log.startingWith(QStringLiteral("📄")).isEmpty());
    QVERIFY(log.startingWith(QStringLiteral("❌")).isEmpty());
  }

  // The driver.

  void permissionIsAnsweredWithoutAWindow() {
    // The reply must come before requestPermission returns, as nothing is drained. The optional
    // separates no answer from an answer of two false values. The expected pair allows automatic
    // checks and refuses the system profile.
    SilentUserDriver driver;
    std::optional<std::pair<bool, bool>> answer;
    driver.requestPermission([&](UpdatePermission permission) {
      answer = {permission.automaticChecks, permission.sendSystemProfile};
    });
    QCOMPARE(answer, std::make_optional(std::pair{true, false}));
  }

  // An update is installed only if the user started the attempt. One found on a schedule, or by a
  // driver without a controller, is dismissed, so nothing installs unasked.
  void foundUpdate_data() {
    QTest::addColumn<bool>("withController");
    QTest::addColumn<bool>("updating");
    QTest::addColumn<int>("choice");
    QTest::newRow("started by the user") << true << true << int(Choice::Install);
    QTest::newRow("found on the updater's own schedule") << true << false << int(Choice::Dismiss);
    QTest::newRow("controller gone") << false << false << int(Choice::Dismiss);
  }

  void foundUpdate() {
    QFETCH(bool, withController);
    QFETCH(bool, updating);
    QFETCH(int, choice);
    ControllerRig rig;
    auto controller = rig.make();
    drain();
    SilentUserDriver* driver = controller->userDriver();
    if (updating) controller->startUpdate();
    // A driver that was never given a controller plays the one whose controller is gone. The real
    // controller stays alive so that the spy can show it is left untouched.
    std::unique_ptr<SilentUserDriver> orphan;
    if (!withController) {
      orphan = std::make_unique<SilentUserDriver>();
      driver = orphan.get();
    }
    QSignalSpy state(controller.get(), &UpdaterController::updateStateChanged);
    pictavo::LogCapture log;
    QList<Choice> answers;
    UpdateItem item;
    item.displayVersion = QStringLiteral("1.5.0");
    driver->updateFound(item, {}, [&](Choice c) { answers.append(c); });
    QCOMPARE(log.lines(), QStringList{QStringLiteral("📦 Update found: 1.5.0")});
    QCOMPARE(answers, QList<Choice>{Choice(choice)});
    // True in every row, the dismissed ones included, so this flag does not tell that a download
    // was agreed to.
    QVERIFY(driver->hasDownloadReply());
    drain();
    if (updating) {
      QCOMPARE(controller->updateState(), UpdateState::downloading);
    } else {
      QCOMPARE(state.size(), 0);
      QCOMPARE(controller->updateState(), UpdateState::idle);
    }
  }

  // Progress is the sum of the chunks over the announced size: 2.5 of 10 million gives 0.25, and
  // the second chunk makes it 0.5. An announced size of 0 gives 0 instead of a division by zero.
  // The result is not capped: 150 of 100 gives 1.5.
  void downloadProgress_data() {
    QTest::addColumn<quint64>("expected");
    QTest::addColumn<QList<quint64>>("chunks");
    QTest::addColumn<QList<double>>("progress");
    QTest::newRow("two quarters") << quint64(10'000'000) << QList<quint64>{2'500'000, 2'500'000}
                                  << QList<double>{0.25, 0.5};
    QTest::newRow("no size announced")
        << quint64(0) << QList<quint64>{100, 200} << QList<double>{0, 0};
    QTest::newRow("more than announced")
        << quint64(100) << QList<quint64>{150} << QList<double>{1.5};
  }

  void downloadProgress() {
    QFETCH(quint64, expected);
    QFETCH(QList<quint64>, chunks);
    QFETCH(QList<double>, progress);
    ControllerRig rig;
    auto controller = rig.make();
    SilentUserDriver* driver = controller->userDriver();
    controller->startUpdate();
    driver->downloadStarted({});
    driver->expectedContentLength(expected);
    drain();
    QCOMPARE(controller->updateState(), UpdateState::downloading);
    QList<double> seen;
    for (quint64 chunk : chunks) {
      driver->dataReceived(chunk);
      // Drained after each chunk, so that every intermediate value is seen and not just the last.
      drain();
      seen.append(controller->downloadProgress());
    }
    QCOMPARE(seen, progress);
  }

  // The first attempt stops at 4 of 10 million bytes. If that count were kept, the second would
  // open at 0.4 and finish at 1.4 instead of going from 0 to 1.
  void secondDownloadStartsFromZero() {
    ControllerRig rig;
    auto controller = rig.make();
    SilentUserDriver* driver = controller->userDriver();
    controller->startUpdate();
    driver->downloadStarted({});
    driver->expectedContentLength(10'000'000);
    driver->dataReceived(4'000'000);
    bool acknowledged = false;
    driver->updaterError(QStringLiteral("The network connection was lost."),
                         [&] { acknowledged = true; });
    QVERIFY(acknowledged);
    drain();
    QCOMPARE(controller->updateState(), UpdateState::idle);
    QCOMPARE(controller->lastError(), QStringLiteral("The network connection was lost."));
    // An error resets the state but not the busy flag, which waits for the dismissal. Even so, the
    // next startUpdate must be accepted and must clear the error.
    QVERIFY(controller->isUpdating());
    controller->startUpdate();
    QVERIFY(controller->lastError().isEmpty());
    driver->downloadStarted({});
    driver->expectedContentLength(10'000'000);
    drain();
    QCOMPARE(controller->downloadProgress(), 0.0);
    driver->dataReceived(10'000'000);
    drain();
    QCOMPARE(controller->downloadProgress(), 1.0);
  }

  void extractionAndInstall() {
    ControllerRig rig;
    auto controller = rig.make();
    // Drops the queued first check, so that the entries counted below come from the installing
    // calls alone.
    rig.scheduler.entries.clear();
    SilentUserDriver* driver = controller->userDriver();
    controller->startUpdate();
    pictavo::LogCapture log;
    driver->extractionStarted();
    driver->extractionProgress(0.4);
    drain();
    QCOMPARE(controller->updateState(), UpdateState::extracting);
    // Extraction reports through the same property as the download, so 0.4 here is a share of the
    // extraction.
    QCOMPARE(controller->downloadProgress(), 0.4);
    QList<Choice> answers;
    driver->readyToInstall([&](Choice c) { answers.append(c); });
    QCOMPARE(answers, QList<Choice>{Choice::Install});
    drain();
    QCOMPARE(controller->updateState(), UpdateState::readyToInstall);
    // With true the app has already ended and nothing is queued. With false the driver asks for
    // termination in 500 ms.
    driver->installing(true, {});
    QVERIFY(rig.scheduler.entries.isEmpty());
    driver->installing(false, {});
    QCOMPARE(rig.scheduler.entries.size(), 1);
    QCOMPARE(rig.scheduler.entries.first().ms, 500);
    drain();
    QCOMPARE(controller->updateState(), UpdateState::installing);
    // The drain has published the installing state, but termination waits for the scheduler. The
    // counter moves only when runAll releases it.
    QCOMPARE(rig.terminations, 0);
    rig.scheduler.runAll();
    QCOMPARE(rig.terminations, 1);
    bool acknowledged = false;
    driver->installedAndRelaunched(true, [&] { acknowledged = true; });
    QVERIFY(acknowledged);
    // The capture began after startUpdate, so these are the driver's lines only. Extraction
    // progress adds none, while both installing calls are logged.
    QCOMPARE(log.lines(),
             QStringList({QStringLiteral("📂 Extracting..."), QStringLiteral("✅ Ready to install"),
                          QStringLiteral("🔄 Installing... (terminated: true)"),
                          QStringLiteral("🔄 Installing... (terminated: false)"),
                          QStringLiteral("🎉 Update installed!")}));
  }

  // Finding nothing sets the message and acknowledges at once, but the attempt stays busy in its
  // checking state. The dismissal that follows is what returns it to idle.
  void userCheckThatFindsNothing() {
    ControllerRig rig;
    auto controller = rig.make();
    SilentUserDriver* driver = controller->userDriver();
    controller->startUpdate();
    bool acknowledged = false;
    driver->updateNotFound(QStringLiteral("You're up to date!"), [&] { acknowledged = true; });
    QVERIFY(acknowledged);
    drain();
    QCOMPARE(controller->updateState(), UpdateState::checking);
    QVERIFY(controller->isUpdating());
    QCOMPARE(controller->lastError(), QStringLiteral("You're up to date!"));
    driver->dismissInstallation();
    drain();
    QCOMPARE(controller->updateState(), UpdateState::idle);
    QVERIFY(!controller->isUpdating());
  }

  void driverWithoutItsControllerStillAnswers() {
    auto driver = std::make_unique<SilentUserDriver>();
    int acknowledgements = 0;
    QList<Choice> answers;
    {
      ControllerRig rig;
      auto controller = rig.make();
      driver->setController(controller.get());
      // Not drained before the block closes, so work posted for the controller may still be
      // waiting when it is gone. The drain at the end gives such work its chance to run.
      driver->downloadStarted({});
    }
    // Each call carries a reply that the updater waits for, so the driver must answer without a
    // controller too: two acknowledgements and one Install.
    driver->updateNotFound(QStringLiteral("none"), [&] { ++acknowledgements; });
    driver->updaterError(QStringLiteral("failed"), [&] { ++acknowledgements; });
    driver->readyToInstall([&](Choice c) { answers.append(c); });
    driver->dismissInstallation();
    drain();
    QCOMPARE(acknowledgements, 2);
    QCOMPARE(answers, QList<Choice>{Choice::Install});
  }

  // The unified log.

  void journalFields_data() {
    // The priorities are the syslog levels, 6 for information and 3 for errors. The second message
    // holds percent signs that must arrive as written and not be taken as a format.
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("priority");
    QTest::newRow("info") << false << QStringLiteral("🚀 UpdaterController init")
                          << QByteArray("PRIORITY=6");
    QTest::newRow("error with a format sign")
        << true << QStringLiteral("❌ Update error: 100% %s %n") << QByteArray("PRIORITY=3");
  }

  void journalFields() {
    QFETCH(bool, error);
    QFETCH(QString, message);
    QFETCH(QByteArray, priority);
    QList<QList<QByteArray>> sent;
    // The sender is static, so it serves every user of the log in the process, and this one holds
    // a reference to a local list.
    pictavo::UnifiedLog::setSender([&](const QList<QByteArray>& fields) { sent.append(fields); });
    pictavo::LogCapture console;
    const pictavo::UnifiedLog& log = pictavo::UnifiedLog::updater();
    error ? log.error(message) : log.info(message);
    // Restored before the comparisons, because a failing QCOMPARE returns from the function at
    // once. The sender would then keep a reference to a list that no longer exists.
    pictavo::UnifiedLog::setSender({});
    QCOMPARE(sent.size(), 1);
    // Compared as a list, so the order of the fields counts as well as their content.
    QCOMPARE(sent.first(),
             QList<QByteArray>({"MESSAGE=" + message.toUtf8(), priority,
                                "PICTAVO_SUBSYSTEM=com.pictavo.app", "PICTAVO_CATEGORY=updater"}));
    QCOMPARE(console.lines(), QStringList{message});
  }
};

// Creates an application object without a GUI, enough for the event loop and usable without a
// display. The moc output is included after it because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TestUpdaterController)
#include "tst_updatercontroller.moc"
