// The update layer end to end against a loopback server, on real files: a key made at run time,
// a release signed by the release script, installed over a copy of a small executable.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "LoopbackServer.h"
#include "UpdateFixture.h"
#include "platform/Log.h"
#include "support/FullDisk.h"
#include "updates/BuildInfo.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateInstall.h"
#include "updates/UpdateSignature.h"
#include "updates/Updater.h"

namespace {

// Records every callback by its number and answers as a silent driver does: install.
struct RecordingDriver : IUserDriver {
  // Callback numbers in order of arrival, held as text so that a whole run compares with one
  // QStringList. A number goes in before any hook or reply runs, so what a reply sets off at once
  // is listed after it.
  QStringList calls;
  QString lastError;
  UpdateItem found;
  UpdateCheckState foundState;
  // expected is overwritten by callback 9, while received adds up the chunks of callback 10, so
  // the two are equal once a download is complete.
  quint64 expected = 0, received = 0;
  // Both answers are no unless a test changes them, so a run whose settings hold no earlier answer
  // records 1 and then stays quiet until the test asks for a check.
  UpdatePermission permission{false, false};
  // What readyToInstall answers. Dismiss lets a test go through download and unpacking and still
  // end with the installed build in place.
  UpdateChoice readyChoice = UpdateChoice::Install;
  // Optional hooks, run inside callbacks 3, 10 and 11. The updater is on the call stack at that
  // moment, so a hook that deletes it has to put the deletion off to the event loop, as the tests
  // do with a zero timer.
  std::function<void()> onFound, onData, onExtract;
  // Filled in by downloadStarted, so a test may call it only once 8 has been recorded. slowServers
  // does so after the first data has arrived, which is later than that.
  UpdateAction cancelDownload;

  // The reply is given within the call, so the question is already answered when start() returns
  // to the test.
  void requestPermission(UpdatePermissionReply reply) override {
    calls << QStringLiteral("1");
    reply(permission);
  }
  void userInitiatedCheckStarted(UpdateAction) override { calls << QStringLiteral("2"); }
  // Only a check the user asked for is answered, with Install. For a background find the reply is
  // dropped, which is how backgroundFindWaitsForTheUser gets an offer left open. onFound runs
  // before the reply, so a test can change the disk after the update was found and before its
  // installation is agreed to.
  void updateFound(const UpdateItem& item, const UpdateCheckState& state,
                   UpdateChoiceReply reply) override {
    calls << QStringLiteral("3");
    found = item;
    foundState = state;
    if (onFound) onFound();
    if (state.userInitiated) reply(UpdateChoice::Install);
  }
  void releaseNotesDownloaded(const QByteArray&) override { calls << QStringLiteral("4"); }
  void releaseNotesFailed(const QString&) override { calls << QStringLiteral("5"); }
  void updateNotFound(const QString&, UpdateAction ack) override {
    calls << QStringLiteral("6");
    ack();
  }
  void updaterError(const QString& error, UpdateAction ack) override {
    calls << QStringLiteral("7");
    lastError = error;
    ack();
  }
  void downloadStarted(UpdateAction cancel) override {
    calls << QStringLiteral("8");
    cancelDownload = cancel;
  }
  void expectedContentLength(quint64 bytes) override {
    calls << QStringLiteral("9");
    expected = bytes;
  }
  // bytes is the size of one chunk and not a running total, hence the addition. onData runs after
  // it, so a hook sees the new sum.
  void dataReceived(quint64 bytes) override {
    calls << QStringLiteral("10");
    received += bytes;
    if (onData) onData();
  }
  void extractionStarted() override {
    calls << QStringLiteral("11");
    if (onExtract) onExtract();
  }
  void extractionProgress(double) override { calls << QStringLiteral("12"); }
  void readyToInstall(UpdateChoiceReply reply) override {
    calls << QStringLiteral("13");
    reply(readyChoice);
  }
  void installing(bool, UpdateAction) override { calls << QStringLiteral("14"); }
  void installedAndRelaunched(bool, UpdateAction ack) override {
    calls << QStringLiteral("15");
    ack();
  }
  void dismissInstallation() override { calls << QStringLiteral("16"); }

  // The condition the tests wait on. A run that fails, finds nothing or is dismissed closes with
  // 16, and one that installs stops at 14 without a 16, so both have to count as an end.
  bool ended() const { return calls.contains(QStringLiteral("16")) || calls.contains("14"); }
  // The calls with repeated progress reports folded into one.
  QStringList steps() const {
    QStringList out;
    // Only neighbouring 10s and 12s are folded; a repeat of another number stays visible, so a
    // callback made twice by mistake still fails the comparison. For example 8, 9, 10, 10, 11, 12,
    // 12, 13 becomes 8, 9, 10, 11, 12, 13 here and 8, 9, 10, 11, 13 after the 12s are taken out.
    for (const QString& c : calls)
      if (out.isEmpty() || out.last() != c || (c != "10" && c != "12")) out << c;
    out.removeAll(QStringLiteral("12"));  // extraction of a tiny file may report no progress
    return out;
  }
};

// A missing file and an empty one both read as empty bytes. The process id tests use this to wait
// for a file that may not exist yet, and signReleaseRefusals to compare a feed that may never have
// been written.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole file and reports a short write as failure. The file is closed before its mode
// is set, because Linux refuses to execute a file that is still open for writing and several of
// these files are run right afterwards. The default mode has no execute bit, so executables must
// pass kExecutable.
bool writeFile(const QString& path, const QByteArray& data,
               QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
    return false;
  f.close();
  return f.setPermissions(permissions);
}

// Mode 0755. mainPath also uses it as a mask, to check that the installed build has all of these
// bits.
const QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                       QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                       QFile::ExeOther;

// Deadlines short enough for a test, whatever the size.
const UpdateNetwork::Deadline kShortDeadline{1500, qint64(1) << 40};

// The process is gone, or dead and waiting for its parent to reap it.
bool processEnded(qint64 pid) {
  // The kernel removes /proc/PID once a process has been reaped, so a file that cannot be opened
  // means it is gone. A killed child nobody has reaped yet still has its entry, with state Z, and
  // counts as ended too.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray line = stat.readAll();
  // The line reads "123 (sh) Z ...", and the name in brackets may itself hold spaces or brackets,
  // so the state is counted from the last one. Here that bracket is at index 7 and the state at 7
  // + 2 = 9.
  return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// A build whose "--build-number" never answers: it notes its process id and sleeps.
QByteArray hangingBinary(const QString& pidFile) {
  // exec puts sleep in the shell's place under the same process id, so the id in the file is that
  // of the process which hangs. Without exec, killing the shell would leave sleep running as a
  // process the tests know nothing of. The path stands in single quotes and so must not contain
  // one.
  return "#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 60\n";
}

// Every file below a folder (staging must end empty).
QStringList filesBelow(const QString& folder) {
  QStringList out;
  // Hidden and special files count, empty folders do not, and a folder that was never created
  // gives an empty list. A test may therefore check staging even when the run stopped before
  // anything was staged.
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  return out;
}

}  // namespace

// Most tests take the same road: publish() puts a signed feed and archive on the server, host()
// describes an installed build 1, an Updater runs against a RecordingDriver until ended(), and
// then the recorded numbers, the executable and the staging folder are compared. The order of the
// slots matters, since Qt Test runs them as declared and a finished installation leaves a mark in
// the process.
class TestUpdater : public QObject {
  Q_OBJECT
 private:
  // Made once with the test object and used by all tests: host() hands out its public half and
  // publish() signs with it. A fault that needs a wrong key makes a second SigningKey on the spot.
  fixture::SigningKey m_key;
  // Folder and server are new for each test, so no file, served reply or request count carries
  // over to the next one.
  std::unique_ptr<QTemporaryDir> m_dir;
  std::unique_ptr<LoopbackServer> m_server;
  QString m_exe, m_data;
  // The bytes init() wrote to m_exe, kept to prove later that the executable was not changed.
  QByteArray m_installed;

  // Valid only between init() and cleanup(), as it reads the paths and the server's address. Build
  // 1 is older than the build 2 most tests publish. Plain http on loopback has to be allowed
  // because the test server speaks nothing else, and the zero delay lets a background check that
  // is due begin as soon as the event loop runs.
  UpdateHost host(qint64 build = 1) const {
    UpdateHost h;
    h.executablePath = m_exe;
    h.buildNumber = build;
    h.feedURL = m_server->url(QStringLiteral("/feed.xml"));
    h.publicKey = m_key.publicBase64();
    h.stagingFolder = m_data;
    h.allowLoopbackHttp = true;
    h.startCheckDelay = std::chrono::milliseconds(0);
    return h;
  }

  // Serves a feed with one item for the archive; edit changes the item before it is signed.
  void publish(const QByteArray& archive, qint64 build,
               const std::function<void(UpdateItem&)>& edit = {}) {
    // The item starts out correct in all fields, so a test that passes no edit gets an update that
    // can be installed, provided that build is above the host's.
    UpdateItem item;
    item.displayVersion = QStringLiteral("1.%1").arg(build);
    item.build = build;
    item.notesURL = m_server->url(QStringLiteral("/notes.html"));
    item.platform = UpdateFeed::platform();
    item.archiveURL = m_server->url(QStringLiteral("/pictavo.tar.gz"));
    item.archiveLength = archive.size();
    item.archiveSignature = m_key.sign(archive);
    // Running the edit before the feed is built and signed means a changed item still sits in a
    // feed with a valid signature. The refusal a test then sees comes from the item itself and not
    // from the feed's signature.
    if (edit) edit(item);
    const QByteArray feed = fixture::feedXml(fixture::itemXml(item));
    m_server->set(QStringLiteral("/feed.xml"), {200, feed, "application/xml"});
    // The signature covers the exact bytes served as feed.xml. A test that later replaces the feed
    // has to sign the new bytes as well, unless the mismatch is what it wants to show.
    m_server->set(QStringLiteral("/feed.xml.sig"),
                  {200, m_key.sign(feed).toBase64(), "text/plain"});
    m_server->set(QStringLiteral("/pictavo.tar.gz"), {200, archive});
  }

  // The folder listing includes hidden entries, so a temporary or staged file left beside the
  // executable fails it as surely as a changed executable does. A failed QCOMPARE returns from
  // this helper only: the test is marked as failed, but the caller carries on with its next line.
  void verifyUntouched(const Updater& updater) {
    QCOMPARE(readFile(m_exe), m_installed);
    QCOMPARE(filesBelow(m_data), QStringList());
    QCOMPARE(QDir(QFileInfo(m_exe).absolutePath())
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("pictavo")});
    QCOMPARE(updater.state(), Updater::State::Idle);
  }

  // Waits up to a minute for the script and returns the process, so the caller can read exit code,
  // output and errors separately. The callers take it into a unique_ptr; the parent given here
  // does not delete it a second time, because a QObject leaves its parent when it is destroyed.
  QProcess* runSignRelease(const QStringList& arguments) {
    auto* process = new QProcess(this);
    process->start(QStringLiteral(PICTAVO_SOURCE_DIR "/scripts/sign-release"), arguments);
    process->waitForFinished(60000);
    return process;
  }

 private Q_SLOTS:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    // The two names decide which settings a plain QSettings() opens, so they must be set before
    // init() first clears them. The name of its own keeps these tests away from the settings of
    // the app.
    QCoreApplication::setOrganizationName(QStringLiteral("Pictavo"));
    QCoreApplication::setApplicationName(QStringLiteral("UpdaterTest"));
  }

  void init() {
    // The permission answer, the time of the last check and the note of an installed build all
    // live in the settings. Left over from the test before, they would change which callbacks
    // start() makes.
    QSettings().clear();
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<LoopbackServer>();
    QDir().mkpath(m_dir->filePath(QStringLiteral("app")));
    m_exe = m_dir->filePath(QStringLiteral("app/pictavo"));
    m_data = m_dir->filePath(QStringLiteral("data"));
    m_installed = fixture::binaryOfBuild(1);
    QVERIFY(writeFile(m_exe, m_installed, kExecutable));
  }

  void cleanup() {
    // Some tests take the write permission away from this folder. Without it back, the temporary
    // folder could not delete the executable inside.
    QFile::setPermissions(m_dir->filePath(QStringLiteral("app")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_server.reset();
    m_dir.reset();
  }

  void startRefusals_data() {
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("error");
    QTest::newRow("no feed") << "no feed"
                             << "Updates are off in this build";
    QTest::newRow("plain http feed elsewhere")
        << "http feed"
        << "The update feed of this build is not an https address";
    QTest::newRow("bad key") << "bad key"
                             << "The update key of this build is not valid";
    QTest::newRow("not the user's to replace")
        << "not replaceable" << Updater::packageManagerMessage();
  }
  // Each row spoils one thing in an otherwise working host, so the message can only come from that
  // one. The same checks follow for all rows: start() names the problem, and the updater stays
  // silent from then on.
  void startRefusals() {
    QFETCH(QString, problem);
    UpdateHost h = host();
    if (problem == QLatin1String("no feed")) h.feedURL = QUrl();
    if (problem == QLatin1String("http feed"))
      h.feedURL = QUrl(QStringLiteral("http://example.org/feed.xml"));
    // Four base64 characters decode to three bytes, where an Ed25519 public key has 32.
    if (problem == QLatin1String("bad key")) h.publicKey = "AAAA";
    if (problem == QLatin1String("no data folder")) h.stagingFolder.clear();
    // Creating, renaming or deleting a file needs write permission on its folder, not on the file.
    // The binary therefore keeps its own mode here and only the folder loses the right.
    if (problem == QLatin1String("not replaceable")) {
      // Root may write anywhere: there the binary is another user's instead.
      if (::geteuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(m_exe).constData(), 65534, 65534), 0);
      else
        QVERIFY(QFile::setPermissions(m_dir->filePath(QStringLiteral("app")),
                                      QFile::ReadOwner | QFile::ExeOwner));
    }
    RecordingDriver driver;
    Updater updater(&driver, h);
    QSignalSpy canCheck(&updater, &Updater::canCheckForUpdatesChanged);
    // start() returns an error text, or nothing when it succeeds. value_or turns success into an
    // empty string, which matches no row, so an updater that wrongly starts fails here.
    QTEST(updater.start().value_or(QString()), "error");
    QVERIFY(!updater.canCheckForUpdates());
    // Asking after a refused start must do nothing at all. The short wait gives a callback or
    // signal that was queued the chance to show itself before the lists are compared.
    updater.checkForUpdates();
    QTest::qWait(50);
    QCOMPARE(driver.calls, QStringList());
    QCOMPARE(canCheck.count(), 0);
    QCOMPARE(readFile(m_exe), m_installed);
  }

  // The app answers before it opens a window or takes the single-instance lock: no display here.
  void appAnswersBuildNumber() {
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Qt ends a program that creates its GUI application for xcb without a display. A clean exit
    // with the number therefore shows that the answer is given before that point, even on a
    // machine where a display was available to the test.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(PICTAVO_APP), {QStringLiteral("--build-number")});
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitCode(), 0);
    // The whole output is compared, number and line end, so a log line that slipped onto standard
    // output would fail this too.
    QCOMPARE(app.readAllStandardOutput(), QByteArray::number(buildinfo::buildNumber()) + '\n');
  }

  void backgroundSchedule_data() {
    QTest::addColumn<int>("hoursSinceLastCheck");  // -1: never checked
    QTest::addColumn<int>("startDelayMs");
    QTest::addColumn<bool>("checksNow");
    QTest::newRow("never checked") << -1 << 0 << true;
    QTest::newRow("a day and an hour ago") << 25 << 0 << true;
    QTest::newRow("an hour ago") << 1 << 0 << false;
    // Due at once, but never on the way to the first window.
    QTest::newRow("due, within the start delay") << 25 << 60000 << false;
  }
  void backgroundSchedule() {
    QFETCH(int, hoursSinceLastCheck);
    QFETCH(int, startDelayMs);
    QFETCH(bool, checksNow);
    // One fixed moment serves as the updater's clock and as the base for the last check. The age
    // is then exact, 25 hours being 90000 seconds, and the stored time can be compared for
    // equality further down.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // With an answer already stored, start() does not ask for permission, which is why no 1
    // appears in the calls expected below.
    QSettings().setValue(QStringLiteral("updates/automaticChecks"), true);
    // For -1 the key stays unset, which is how the settings look when no check was ever made.
    if (hoursSinceLastCheck >= 0)
      QSettings().setValue(QStringLiteral("updates/lastCheck"),
                           now.addSecs(-3600 * hoursSinceLastCheck));
    publish(fixture::tarGz({{"pictavo", fixture::binaryOfBuild(1)}}), 1);
    UpdateHost h = host();
    h.clock = [now] { return now; };
    h.startCheckDelay = std::chrono::milliseconds(startDelayMs);
    RecordingDriver driver;
    Updater updater(&driver, h);
    QVERIFY(!updater.start());
    if (checksNow) {
      QTRY_VERIFY_WITH_TIMEOUT(driver.ended(), 30000);
      // The published build equals the host's, so the check ends with nothing newer. There is no
      // 2, since no user started it.
      QCOMPARE(driver.calls, (QStringList{"6", "16"}));
      QCOMPARE(QSettings().value(QStringLiteral("updates/lastCheck")).toDateTime(), now);
    } else {
      QTest::qWait(200);
      // Counting requests at the server shows that the feed was not even asked for, which the
      // driver's empty list alone would not prove.
      QCOMPARE(m_server->requests(QStringLiteral("/feed.xml")), 0);
      QCOMPARE(driver.calls, QStringList());
    }
  }

  // Two updaters share the same settings one after the other. The first asks and stores the
  // answer, and its scope ends before the second starts, so the second can know the answer only
  // from the settings.
  void permissionKept() {
    {
      RecordingDriver driver;
      driver.permission = {true, false};
      Updater updater(&driver, host());
      publish(fixture::tarGz({{"pictavo", fixture::binaryOfBuild(1)}}), 1);
      QVERIFY(!updater.start());
      // value(0) gives an empty string for an empty list, so a question that was not asked is an
      // ordinary test failure and not an assertion inside Qt.
      QCOMPARE(driver.calls.value(0), QStringLiteral("1"));
      // Automatic checks on: the background check runs, and finds nothing newer.
      QTRY_VERIFY_WITH_TIMEOUT(driver.ended(), 30000);
      QCOMPARE(driver.calls, (QStringList{"1", "6", "16"}));
      QCOMPARE(QSettings().value(QStringLiteral("updates/automaticChecks")).toBool(), true);
    }
    RecordingDriver again;
    Updater second(&again, host());
    QVERIFY(!second.start());
    QVERIFY(!again.calls.contains(QStringLiteral("1")));
  }

  void failsClosed_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("report");  // "7" an error, "6" nothing newer
    for (const char* fault : {"bad archive signature",
                              "archive signed by another key",
                              "missing feed signature",
                              "feed signed by another key",
                              "body short",
                              "body long",
                              "another content length",
                              "archive 500 with html",
                              "feed 500 with html",
                              "feed is html",
                              "parent folder entry",
                              "link entry",
                              "second file",
                              "binary of another build",
                              "binary that does not run",
                              "archive address not https",
                              "not replaceable",
                              "feed too large",
                              "feed redirected to plain http",
                              "archive redirected to plain http"})
      QTest::newRow(fault) << fault << "7";
    QTest::newRow("no newer build") << "no newer build"
                                    << "6";
    QTest::newRow("older build") << "older build"
                                 << "6";
  }
  // Each row publishes an update that is right except for one fault, then expects the same
  // outcome: the run closes with 16, never reaches 14, leaves the files as they were, and the
  // updater can be asked again.
  void failsClosed() {
    QFETCH(QString, fault);
    QFETCH(QString, report);
    const QByteArray binary = fixture::binaryOfBuild(2);
    const QByteArray good = fixture::tarGz({{"pictavo", binary}});
    const QString archivePath = QStringLiteral("/pictavo.tar.gz");
    RecordingDriver driver;
    auto is = [&](const char* name) { return fault == QLatin1String(name); };

    // publish() signs whatever archive it is given, so the faulty archives in these branches carry
    // valid signatures and lengths. They get past those checks, and the refusal has to come from
    // unpacking the archive or from trying the binary.
    if (is("parent folder entry"))
      publish(fixture::tarGz({{"../pictavo", binary}}), 2);
    else if (is("link entry"))
      publish(fixture::tarGz({{"pictavo", {}, m_exe.toUtf8(), fixture::Entry::Symlink}}), 2);
    else if (is("second file"))
      publish(fixture::tarGz({{"pictavo", binary}, {"README", "hello"}}), 2);
    else if (is("binary of another build"))
      publish(fixture::tarGz({{"pictavo", fixture::binaryOfBuild(3)}}), 2);
    else if (is("binary that does not run"))
      publish(fixture::tarGz({{"pictavo", QByteArray(64, '\x7f')}}), 2);
    else if (is("no newer build"))
      publish(good, 1);
    else if (is("older build"))
      publish(good, 0);
    else if (is("bad archive signature"))
      publish(good, 2, [&](UpdateItem& i) { i.archiveSignature = m_key.sign(good + 'x'); });
    else if (is("archive signed by another key"))
      publish(good, 2,
              [&](UpdateItem& i) { i.archiveSignature = fixture::SigningKey().sign(good); });
    else if (is("archive address not https"))
      publish(good, 2, [&](UpdateItem& i) {
        i.archiveURL = QUrl(QStringLiteral("http://example.org/pictavo.tar.gz"));
      });
    else
      publish(good, 2);

    // The replies below override single paths, so they must come after publish(), which sets all
    // three and would undo them.
    if (is("missing feed signature")) m_server->remove(QStringLiteral("/feed.xml.sig"));
    if (is("feed signed by another key"))
      m_server->set(QStringLiteral("/feed.xml.sig"),
                    {200, fixture::SigningKey().sign("x").toBase64(), "text/plain"});
    // The feed states the length of good. This reply is 10 bytes below it, the next one 10 above
    // and the third 5 above, while the signature in the feed stays that of good.
    if (is("body short"))
      m_server->set(archivePath, {200, good.left(good.size() - 10), "application/gzip", false});
    if (is("body long"))
      m_server->set(archivePath, {200, good + "0123456789", "application/gzip", false});
    if (is("another content length"))
      m_server->set(archivePath, {200, good + "01234", "application/gzip", true});
    if (is("archive 500 with html"))
      m_server->set(archivePath, {500, "<html><body>Internal error</body></html>", "text/html"});
    if (is("feed 500 with html"))
      m_server->set(QStringLiteral("/feed.xml"),
                    {500, "<html><body>Internal error</body></html>", "text/html"});
    // kMaxFeedBytes spaces plus the XML around them put the feed just over the limit. It is signed
    // correctly, so only its size can be the reason to refuse it.
    if (is("feed too large")) {
      const QByteArray big = fixture::feedXml(QByteArray(UpdateFeed::kMaxFeedBytes, ' '));
      m_server->set(QStringLiteral("/feed.xml"), {200, big, "application/xml"});
      m_server->set(QStringLiteral("/feed.xml.sig"), {200, m_key.sign(big).toBase64()});
    }
    if (is("feed redirected to plain http"))
      m_server->set(QStringLiteral("/feed.xml"),
                    {302, {}, "text/plain", true, -1, -1, "http://example.org/feed.xml"});
    if (is("archive redirected to plain http"))
      m_server->set(archivePath,
                    {302, {}, "text/plain", true, -1, -1, "http://example.org/pictavo.tar.gz"});
    // The page gets a valid signature of its own, which takes the signature check out of the
    // question: what must fail is reading it as a feed.
    if (is("feed is html")) {
      const QByteArray page = "<!DOCTYPE html><html><body>Moved</body></html>";
      m_server->set(QStringLiteral("/feed.xml"), {200, page, "text/html"});
      m_server->set(QStringLiteral("/feed.xml.sig"), {200, m_key.sign(page).toBase64()});
    }
    // Done from the hook and not before start(), because start() itself refuses an executable that
    // cannot be replaced, as startRefusals shows. This way the start succeeds and the obstacle
    // appears between the find and the answer to install.
    if (is("not replaceable"))
      driver.onFound = [&] {
        if (::geteuid() == 0)
          QCOMPARE(::chown(QFile::encodeName(m_exe).constData(), 65534, 65534), 0);
        else
          QVERIFY(QFile::setPermissions(m_dir->filePath(QStringLiteral("app")),
                                        QFile::ReadOwner | QFile::ExeOwner));
      };

    Updater updater(&driver, host());
    QVERIFY(!updater.start());
    updater.checkForUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(driver.ended(), 30000);
    // On failure the message lists the calls and the last error, which tells at which step the run
    // went another way.
    QVERIFY2(driver.calls.contains(report), qPrintable(driver.calls.join(',') + driver.lastError));
    QCOMPARE(driver.calls.last(), QStringLiteral("16"));
    QVERIFY(!driver.calls.contains(QStringLiteral("14")));
    QFile::setPermissions(m_dir->filePath(QStringLiteral("app")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    verifyUntouched(updater);
    QVERIFY(updater.canCheckForUpdates());
    // The mark for a relaunch belongs to the process and not to one updater, so this holds only
    // while no earlier test has installed anything. The tests that do install stand at the end of
    // the class for that reason.
    QVERIFY(!Updater::pendingRelaunch());
    QVERIFY(!QSettings().contains(QStringLiteral("updates/installedBuild")));
  }

  // Without libarchive or libcrypto an update is refused, says why, and leaves nothing behind:
  // no signature can be checked (the feed is refused as unverified), nothing can be unpacked.
  void refusedWithoutLibrary_data() {
    QTest::addColumn<bool>("archiveLibrary");  // which one is missing: libarchive, or libcrypto
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("logged");
    QTest::newRow("no libarchive")
        << true << "Cannot unpack the update: libarchive is not installed"
        << "❌ Update failed: Cannot unpack the update: libarchive is not installed";
    QTest::newRow("no libcrypto")
        << false << "The feed's signature is not valid"
        << "❌ Cannot check update signatures: libcrypto could not be loaded";
  }
  void refusedWithoutLibrary() {
    QFETCH(bool, archiveLibrary);
    QFETCH(QString, error);
    QFETCH(QString, logged);
    // Both setters have the same signature, so one function pointer serves for whichever library
    // the row takes away.
    const auto setLibrary =
        archiveLibrary ? &UpdateArchive::setArchiveLibrary : &UpdateSignature::setCryptoLibrary;
    setLibrary(m_dir->filePath(QStringLiteral("libnone.so.1")));
    // A failed check returns from the test at once. The guard puts the library back even then;
    // otherwise the tests after this one would fail for want of it.
    const auto restore = qScopeGuard([&] { setLibrary({}); });
    publish(fixture::tarGz({{"pictavo", fixture::binaryOfBuild(2)}}), 2);
    pictavo::LogCapture log;
    RecordingDriver driver;
    Updater updater(&driver, host());
    QVERIFY(!updater.start());
    updater.checkForUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(driver.ended(), 30000);
    QCOMPARE(driver.lastError, error);
    QVERIFY2(log.contains(logged), qPrintable(log.lines().join(u'|')));
    QVERIFY(!driver.calls.contains(QStringLiteral("14")));
    verifyUntouched(updater);
  }

  void followsRedirectsAsSafe() {
    const QByteArray archive = fixture::tarGz({{"pictavo", fixture::binaryOfBuild(2)}});
    publish(archive, 2);
    // The redirect leads to another path on the same loopback server, which the host allows. The
    // redirects to plain http elsewhere are the opposite case, in failsClosed.
    m_server->set(QStringLiteral("/pictavo.tar.gz"),
                  {302,
                   {},
                   "text/plain",
                   true,
                   -1,
                   -1,
                   m_server->url(QStringLiteral("/mirror/pictavo.tar.gz")).toEncoded()});
    m_server->set(QStringLiteral("/mirror/pictavo.tar.gz"), {200, archive});
    RecordingDriver driver;
    driver.readyChoice = UpdateChoice::Dismiss;
    Updater updater(&driver, host());
    QVERIFY(!updater.start());
    updater.checkForUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(driver.ended(), 30000);
    QCOMPARE(driver.steps(), (QStringList{"1", "2", "3", "8", "9", "10", "11", "13", "16"}));
    // Only the bytes of the archive count towards the progress, with nothing added for the
    // redirect before it.
    QCOMPARE(driver.received, quint64(archive.size()));
    // Told not to install: the staged build goes, the installed one stays.
    verifyUntouched(updater);
    QVERIFY(!Updater::pendingRelaunch());
  }

  // The staging folder on a full disk: the download cannot be stored, and nothing is left behind.
  void fullDisk() {
    FullDisk disk;
    if (!disk.isMounted()) QSKIP(qPrintable(disk.skipReason()));
    const QByteArray archive =
        fixture::tarGz({{"pictavo", fixture::binaryOfBuild(2) + QByteArray(300000, '#')}});
    publish(archive, 2);
    QVERIFY(disk.fill());
    RecordingDriver driver;
    UpdateHost h = host();
    // Only staging lies on the full disk. The executable stays in the usual temporary folder, so
    // the checks of verifyUntouched, which look at m_data, are written out below for the other
    // place.
    h.stagingFolder = disk.path();
    Updater updater(&driver, h);
    QVERIFY(!updater.start());
    updater.checkForUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(driver.ended(), 30000);
    QVERIFY2(driver.calls.contains(QStringLiteral("7")), qPrintable(driver.calls.join(',')));
    QCOMPARE(driver.calls.last(), QStringLiteral("16"));
    QCOMPARE(readFile(m_exe), m_installed);
    disk.free();
    // Only paths below an updates folder count, because other files on this disk are not the
    // updater's to remove.
    QCOMPARE(filesBelow(disk.path()).filter(QStringLiteral("/updates/")), QStringList());
    QCOMPARE(updater.state(), Updater::State::Idle);
  }

  void destroyedMidDownload() {
    const QByteArray archive =
        fixture::tarGz({{"pictavo", fixture::binaryOfBuild(2) + QByteArray(200000, '#')}});
    publish(archive, 2);
    m_server->set(QStringLiteral("/pictavo.tar.gz"),
                  {200, archive, "application/gzip", true, -1, archive.size() / 2});
    RecordingDriver driver;
    // The QPointer turns null when the updater is deleted, which gives the wait below its
    // condition without touching the dead object.
    QPointer<Updater> updater = new Updater(&driver, host());
    // The zero timer moves the deletion to the event loop. Deleting here would destroy the updater
    // in the middle of its own call to the driver.
    driver.onData = [&] {
      QTimer::singleShot(0, [&] { delete updater.data(); });
      // Emptied so that a second chunk does not schedule another deletion. It stands last because
      // the assignment destroys the very lambda that is running, along with what it captured.
      driver.onData = {};
    };
    QVERIFY(!updater->start());
    updater->checkForUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(updater.isNull(), 30000);
    // The list is copied once the updater is gone. A network reply or timer that outlived it would
    // add a callback during the wait and make the two lists differ.
    const QStringList calls = driver.calls;
    QTest::qWait(100);
    QCOMPARE(driver.calls, calls);
    QCOMPARE(readFile(m_exe), m_installed);
    QCOMPARE(filesBelow(m_data), QStringList());
  }

  // The feed reader alone: sizes refused from the header, a missing signature as the network
  // failure it is, and a deadline that a trickle cannot outrun.
  void feedFetchFailures_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const int network = int(UpdateFeed::Status::NetworkError);
    QTest::newRow("none") << "none" << int(UpdateFeed::Status::Ok) << "";
    QTest::newRow("feed announces 100 MB") << "feed huge" << network << "too large";
    QTest::newRow("signature announces 100 MB") << "sig huge" << network << "too large";
    QTest::newRow("signature missing")
        << "sig missing" << network << "The feed's signature could not be downloaded: ";
    QTest::newRow("signature server error")
        << "sig 500" << network << "The feed's signature could not be downloaded: ";
    QTest::newRow("signature of other bytes")
        << "sig wrong" << int(UpdateFeed::Status::SignatureInvalid) << "not valid";
    QTest::newRow("feed trickles") << "feed trickles" << network << "took longer than 2 s";
    QTest::newRow("signature trickles") << "sig trickles" << network << "took longer than 2 s";
  }
  // Calls UpdateFeed::fetch without an Updater, so the status can be checked as well as the text.
  // That separates a signature which could not be fetched, a network error, from one that was
  // fetched and does not fit the feed.
  void feedFetchFailures() {
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QString, error);
    publish(fixture::tarGz({{"pictavo", fixture::binaryOfBuild(2)}}), 2);
    const QString feed = QStringLiteral("/feed.xml"), sig = QStringLiteral("/feed.xml.sig");
    constexpr qint64 k100MB = 100ll * 1024 * 1024;
    LoopbackServer::Reply streamed{200, {}, "application/xml"};
    streamed.streamLength = k100MB;
    if (fault == QLatin1String("feed huge")) m_server->set(feed, streamed);
    if (fault == QLatin1String("sig huge")) m_server->set(sig, streamed);
    if (fault == QLatin1String("sig missing")) m_server->remove(sig);
    if (fault == QLatin1String("sig 500"))
      m_server->set(sig, {500, "<html>Error</html>", "text/html"});
    if (fault == QLatin1String("sig wrong"))
      m_server->set(sig, {200, m_key.sign("other").toBase64(), "text/plain"});
    for (const QString& path : {feed, sig})
      if (fault ==
          (path == feed ? QLatin1String("feed trickles") : QLatin1String("sig trickles"))) {
        // 88 characters is the base64 length of a 64-byte Ed25519 signature, so its size gives no
        // reason to refuse it. At one byte a second it would take 88 seconds, far beyond the short
        // deadline of 1500 ms, which the error text gives as 2 s.
        LoopbackServer::Reply slow{200, path == feed ? fixture::feedXml({}) : QByteArray(88, 'A')};
        slow.trickleMs = 1000;
        m_server->set(path, slow);
      }
    QNetworkAccessManager network;
    QObject context;
    // Stays empty until the callback has run, which tells "no answer yet" apart from each of the
    // statuses.
    std::optional<UpdateFeed::Result> result;
    UpdateFeed::fetch(network, host().feedURL, m_key.publicRaw(), true, kShortDeadline, &context,
                      [&](const UpdateFeed::Result& r) { result = r; });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
    QCOMPARE(int(result->status), status);
    // The row without a fault expects an empty text, which any string contains, so for that row
    // the status above is the real check.
    QVERIFY2(result->error.contains(error), qPrintable(result->error));
    // Refused on its header: what reached the client is a few socket buffers, not the body.
    for (const QString& path : {feed, sig})
      QVERIFY2(m_server->streamed(path) < 16 * 1024 * 1024,
               qPrintable(QString::number(m_server->streamed(path))));
  }

  // A server that sends a byte a second never times out by Qt's measure; the deadline ends the
  // attempt all the same, and the user can end a download sooner.
  void slowServers_data() {
    QTest::addColumn<QString>("slow");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("error");
    QTest::newRow("feed") << "/feed.xml" << false << "took longer than 2 s";
    QTest::newRow("archive") << "/pictavo.tar.gz" << false
                             << "The update's download failed: The server took longer than 2 s";
    QTest::newRow("archive, cancelled") << "/pictavo.tar.gz" << true << "";
  }
  void slowServers() {
    QFETCH(QString, slow);
    QFETCH(bool, cancel);
    QFETCH(QString, error);
    const QByteArray archive = fixture::tarGz({{"pictavo", fixture::binaryOfBuild(2)}});
    publish(archive, 2);
    LoopbackServer::Reply trickled{
        200, slow == QLatin1String("/feed.xml") ? QByteArray(200, ' ') : archive};
    trickled.trickleMs = 1000;
    m_server->set(slow, trickled);
    RecordingDriver driver;
    // Waiting for the first chunk makes sure that the download is under way and that
    // cancelDownload has been handed over before it is called.
    if (cancel)
      driver.onData = [&] {
        driver.onData = {};
        QTimer::singleShot(0, [&] { driver.cancelDownload(); });
      };
    UpdateHost h = host();
    // The cancelled row keeps the default deadline. With the short one, the attempt might end by
    // itself before the user's cancel and the test would prove nothing about cancelling.
    h.deadline = cancel ? UpdateNetwork::Deadline{} : kShortDeadline;
    Updater updater(&driver, h);
    QVERIFY(!updater.start());
    updater.checkForUpdates();
    QVERIFY(!updater.canCheckForUpdates());
    QTRY_VERIFY_WITH_TIMEOUT(driver.ended(), 20000);
    QCOMPARE(driver.calls.last(), QStringLiteral("16"));
    // Cancelling is the user's wish and not a failure, so 7 has to be absent exactly in that row,
    // while the closing 16 comes in both cases.
    QCOMPARE(driver.calls.contains(QStringLiteral("7")), !cancel);
    QVERIFY2(driver.lastError.contains(error), qPrintable(driver.lastError));
    verifyUntouched(updater);
    QVERIFY(updater.canCheckForUpdates());
  }

  // A new build whose "--build-number" hangs: the main loop runs on meanwhile, and the child
  // ends with its time-out or with the updater, without the main thread waiting on it.
  void hangingBuild_data() {
    QTest::addColumn<bool>("destroy");
    QTest::newRow("timed out") << false;
    QTest::newRow("updater destroyed") << true;
  }
  void hangingBuild() {
    QFETCH(bool, destroy);
    const QString pidFile = m_dir->filePath(QStringLiteral("probe.pid"));
    publish(fixture::tarGz({{"pictavo", hangingBinary(pidFile)}}), 2);
    RecordingDriver driver;
    UpdateHost h = host();
    // When the updater is destroyed, the time-out is set far past the 10 seconds allowed for the
    // child to end, so it is the destruction that ends it. In the other row 1500 ms pass soon
    // enough for the time-out itself to be seen.
    h.processTimeoutMs = destroy ? 60000 : 1500;
    auto updater = std::make_unique<Updater>(&driver, h);
    QVERIFY(!updater->start());
    updater->checkForUpdates();
    // The shell creates the file before echo writes to it, so its mere existence is not enough:
    // the wait is for content that can be read as a number.
    QTRY_VERIFY_WITH_TIMEOUT(!readFile(pidFile).trimmed().isEmpty(), 20000);
    const qint64 pid = readFile(pidFile).trimmed().toLongLong();
    QVERIFY(!processEnded(pid));
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    // Twenty ticks of 10 ms take at least about 200 ms of a running event loop. Were the main
    // thread blocked on the child, the ticks would not add up while it hangs. It is also well
    // inside the 1500 ms, so the run must not have ended yet.
    QTRY_VERIFY(ticks >= 20);
    QVERIFY(!driver.ended());
    if (destroy) updater.reset();
    // Polled, because the child may take a moment to die after the updater has been destroyed or
    // has given up on it.
    QTRY_VERIFY_WITH_TIMEOUT(processEnded(pid), 10000);
    if (!destroy) {
      QTRY_VERIFY(driver.ended());
      QCOMPARE(driver.lastError, QStringLiteral("The new build did not answer in time"));
      verifyUntouched(*updater);
    }
    QCOMPARE(readFile(m_exe), m_installed);
    QCOMPARE(filesBelow(m_data), QStringList());
    QVERIFY(!QFile::exists(UpdateInstall::stagedPathFor(m_exe)));
  }

  // The app killed while the new build's "--build-number" hangs: the child goes with it.
  void hangingBuildEndsWithTheApp() {
    const QString pidFile = m_dir->filePath(QStringLiteral("probe.pid"));
    publish(fixture::tarGz({{"pictavo", hangingBinary(pidFile)}}), 2);
    QProcess app;
    app.setProgram(QCoreApplication::applicationFilePath());
    // The order is fixed by runUpdateHost(): executable, staging folder, feed and key are its
    // arguments 2 to 5. main() takes this mode only with exactly these five arguments after the
    // program's name.
    app.setArguments({QStringLiteral("--update-host"), m_exe, m_data, host().feedURL.toString(),
                      QString::fromLatin1(m_key.publicBase64())});
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start();
    QTRY_VERIFY_WITH_TIMEOUT(!readFile(pidFile).trimmed().isEmpty(), 20000);
    const qint64 pid = readFile(pidFile).trimmed().toLongLong();
    QVERIFY(!processEnded(pid));
    // On Linux this sends SIGKILL, so no destructor or handler of the app runs. The child's end
    // can therefore not depend on the app tidying up after itself.
    app.kill();
    QVERIFY(app.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(processEnded(pid), 10000);
  }

  // Not waited for, the unpacking still leaves nothing behind once the updater is gone.
  void destroyedWhileUnpacking() {
    // 32 MiB of padding makes the unpacking long enough for the deletion, queued when extraction
    // starts, to arrive while it is still going on.
    const QByteArray archive = fixture::tarGz(
        {{"pictavo", fixture::binaryOfBuild(2) + QByteArray(32 * 1024 * 1024, '#')}});
    publish(archive, 2);
    RecordingDriver driver;
    QPointer<Updater> updater = new Updater(&driver, host());
    driver.onExtract = [&] { QTimer::singleShot(0, [&] { delete updater.data(); }); };
    QVERIFY(!updater->start());
    updater->checkForUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(updater.isNull(), 30000);
    QVERIFY(!driver.calls.contains(QStringLiteral("13")));
    // Polled and not checked at once: the deletion does not wait for the unpacking, so the staged
    // file may exist for a little while after the updater is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(UpdateInstall::stagedPathFor(m_exe)), 10000);
    QCOMPARE(readFile(m_exe), m_installed);
    QCOMPARE(filesBelow(m_data), QStringList());
  }

  void signReleaseRefusals_data() {
    QTest::addColumn<QString>("fault");
    for (const char* fault :
         {"key inside the repository", "key readable by others", "binary of another build",
          "build not above the newest", "build below the newest", "minimum above the build",
          "archive address not https", "notes address not https", "loopback without --test",
          "build not a number", "build with a plus", "build zero", "feed signed by another key",
          "feed changed after signing"})
      QTest::newRow(fault) << fault;
  }
  void signReleaseRefusals() {
    QFETCH(QString, fault);
    auto is = [&](const char* name) { return fault == QLatin1String(name); };
    const QString release = m_dir->filePath(QStringLiteral("release"));
    QDir().mkpath(release);
    const QString key = m_dir->filePath(QStringLiteral("key.pem"));
    QVERIFY(m_key.writePrivatePem(key));
    const QString bin2 = m_dir->filePath(QStringLiteral("pictavo-2"));
    QVERIFY(writeFile(bin2, fixture::binaryOfBuild(2), kExecutable));
    const QString feed = release + QStringLiteral("/feed.xml");
    // Builds a complete set of arguments that the script would accept when the values fit
    // together. The faults below either pass other values or overwrite the one that follows a
    // given option.
    auto args = [&](const QString& k, const QString& binary, const QString& build,
                    const QString& minimum) {
      return QStringList{
          QStringLiteral("--key"),         k,
          QStringLiteral("--binary"),      binary,
          QStringLiteral("--version"),     QStringLiteral("1.0.") + build,
          QStringLiteral("--build"),       build,
          QStringLiteral("--minimum"),     minimum,
          QStringLiteral("--archive-url"), QStringLiteral("https://example.org/pictavo.tar.gz"),
          QStringLiteral("--notes-url"),   QStringLiteral("https://example.org/n"),
          QStringLiteral("--feed"),        feed};
    };
    // An earlier release of build 2, for the faults that need a feed.
    const bool needsFeed = is("build not above the newest") || is("build below the newest") ||
                           is("feed signed by another key") || is("feed changed after signing");
    // This first run must succeed. It leaves a signed feed with build 2 as its newest and 0 as its
    // minimum, which the four faults rely on.
    if (needsFeed) {
      std::unique_ptr<QProcess> first(runSignRelease(args(key, bin2, "2", "0")));
      QVERIFY2(first->exitCode() == 0, first->readAllStandardError().constData());
    }
    const QString bin3 = m_dir->filePath(QStringLiteral("pictavo-3"));
    QVERIFY(writeFile(bin3, fixture::binaryOfBuild(3), kExecutable));
    // The starting point for all faults is a valid release of build 3 with minimum 1, so each
    // refusal can be put down to the one change made afterwards.
    QStringList a = args(key, bin3, "3", "1");
    // Declared out here so that the folder inside the repository lives until the script has run,
    // and is removed when the test returns, whether it passed or failed.
    std::unique_ptr<QTemporaryDir> inRepo;
    if (is("key inside the repository")) {
      inRepo =
          std::make_unique<QTemporaryDir>(QStringLiteral(PICTAVO_SOURCE_DIR "/.keytest-XXXXXX"));
      const QString inside = inRepo->filePath(QStringLiteral("key.pem"));
      QVERIFY(m_key.writePrivatePem(inside));
      a = args(inside, bin3, "3", "1");
    }
    if (is("key readable by others"))
      QVERIFY(QFile::setPermissions(
          key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    // The binary answers 2 while the arguments claim 3.
    if (is("binary of another build")) a = args(key, bin2, "3", "1");
    // Binary and arguments agree on 2 here, but the feed already holds build 2, so equal has to be
    // refused just as lower is in the next case.
    if (is("build not above the newest")) a = args(key, bin2, "2", "1");
    if (is("build below the newest")) {
      const QString bin1 = m_dir->filePath(QStringLiteral("pictavo-1"));
      QVERIFY(writeFile(bin1, fixture::binaryOfBuild(1), kExecutable));
      a = args(key, bin1, "1", "0");
    }
    // A minimum of 4 for a newest build of 3 would demand an update that the feed does not offer.
    if (is("minimum above the build")) a = args(key, bin3, "3", "4");
    if (is("archive address not https"))
      a[a.indexOf("--archive-url") + 1] = "http://example.org/p.tar.gz";
    if (is("notes address not https")) a[a.indexOf("--notes-url") + 1] = "ftp://example.org/n";
    if (is("loopback without --test"))
      a[a.indexOf("--archive-url") + 1] = "http://127.0.0.1:8080/p.tar.gz";
    if (is("build not a number")) a[a.indexOf("--build") + 1] = "1.4.2";
    if (is("build with a plus")) a[a.indexOf("--build") + 1] = "+3";
    if (is("build zero")) a[a.indexOf("--build") + 1] = "0";
    if (is("feed signed by another key")) {
      // Overwrites the key file after the first release was signed with the old key, so the
      // arguments stay the same and only the key no longer fits the feed.
      QVERIFY(fixture::SigningKey().writePrivatePem(key));
      // The same binary and build would do, were the key the feed's.
    }
    if (is("feed changed after signing")) {
      QByteArray text = readFile(feed);
      // The first release was made with minimum 0, so this text is found and the feed really
      // changes, while the signature file keeps the one for the old bytes.
      text.replace("<pv:minimumBuild>0<", "<pv:minimumBuild>1<");
      QVERIFY(writeFile(feed, text));
    }
    // Both are taken after the fault is in place and before the script runs. For the faults
    // without an earlier release the feed reads as empty, and the list of files then shows that
    // none was created.
    const QByteArray feedBefore = readFile(feed);
    const QStringList filesBefore = QDir(release).entryList(QDir::Files);

    std::unique_ptr<QProcess> run(runSignRelease(a));
    // A script that crashed or could not be started would not count as a refusal: it has to end
    // normally, with a code other than 0 and a reason on its error output.
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QVERIFY2(run->exitCode() != 0, run->readAllStandardOutput().constData());
    QVERIFY(!run->readAllStandardError().trimmed().isEmpty());
    QCOMPARE(readFile(feed), feedBefore);
    QCOMPARE(QDir(release).entryList(QDir::Files), filesBefore);
  }

  // After the failures: an installed update marks this process for the relaunch.
  void backgroundFindWaitsForTheUser() {
    QSettings().setValue(QStringLiteral("updates/automaticChecks"), true);
    const QByteArray archive = fixture::tarGz({{"pictavo", fixture::binaryOfBuild(2)}});
    publish(archive, 2);
    RecordingDriver driver;
    Updater updater(&driver, host());
    QVERIFY(!updater.start());
    QTRY_VERIFY_WITH_TIMEOUT(driver.calls.contains(QStringLiteral("3")), 30000);
    // Tells this find apart from the one after the user's own check; the driver answers only the
    // latter.
    QVERIFY(!driver.foundState.userInitiated);
    // Left unanswered: nothing downloads, and the user may still ask.
    QTest::qWait(50);
    QCOMPARE(m_server->requests(QStringLiteral("/pictavo.tar.gz")), 0);
    QVERIFY(updater.canCheckForUpdates());
    updater.checkForUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(driver.ended(), 30000);
    // The first 3 is the background find, then 2 and 3 belong to the user's check, which reports
    // the same update again. There is no 1, as the permission was already in the settings.
    QCOMPARE(driver.steps(), (QStringList{"3", "2", "3", "8", "9", "10", "11", "13", "14"}));
    QCOMPARE(readFile(m_exe), fixture::binaryOfBuild(2));
  }

  void mainPath() {
    // The release, made as a maintainer makes one.
    const QString release = m_dir->filePath(QStringLiteral("release"));
    QDir().mkpath(release);
    const QString key = m_dir->filePath(QStringLiteral("key.pem"));
    QVERIFY(m_key.writePrivatePem(key));
    const QString newBinary = m_dir->filePath(QStringLiteral("pictavo-2"));
    QVERIFY(writeFile(newBinary, fixture::binaryOfBuild(2), kExecutable));
    // The addresses are plain http on loopback, which the script takes only with --test. The feed,
    // its signature and the archive are then read from the release folder exactly as the script
    // left them.
    std::unique_ptr<QProcess> sign(runSignRelease(
        {QStringLiteral("--key"), key, QStringLiteral("--binary"), newBinary,
         QStringLiteral("--version"), QStringLiteral("1.2.0"), QStringLiteral("--build"),
         QStringLiteral("2"), QStringLiteral("--minimum"), QStringLiteral("1"),
         QStringLiteral("--archive-url"),
         m_server->url(QStringLiteral("/pictavo-2.tar.gz")).toString(),
         QStringLiteral("--notes-url"), m_server->url(QStringLiteral("/notes.html")).toString(),
         QStringLiteral("--feed"), release + QStringLiteral("/feed.xml"),
         QStringLiteral("--test")}));
    QVERIFY2(sign->exitCode() == 0, sign->readAllStandardError().constData());
    for (const char* name : {"feed.xml", "feed.xml.sig", "pictavo-2.tar.gz"})
      m_server->set(QLatin1Char('/') + QLatin1String(name),
                    {200, readFile(release + QLatin1Char('/') + QLatin1String(name))});

    RecordingDriver driver;
    Updater updater(&driver, host(1));
    QSignalSpy canCheck(&updater, &Updater::canCheckForUpdatesChanged);
    QCOMPARE(updater.feedURL(), m_server->url(QStringLiteral("/feed.xml")));
    QVERIFY(!updater.start());
    // The driver answers no to automatic checks, so nothing else follows by itself and the later
    // lists can be compared exactly.
    QCOMPARE(driver.calls, QStringList{QStringLiteral("1")});
    QVERIFY(updater.canCheckForUpdates());
    updater.checkForUpdates();
    // Checked without going through the event loop: checkForUpdates() has to close the door before
    // it returns, or the second call below could start another check.
    QVERIFY(!updater.canCheckForUpdates());
    updater.checkForUpdates();  // a second ask while checking changes nothing
    QTRY_VERIFY_WITH_TIMEOUT(driver.ended(), 30000);
    QCOMPARE(driver.steps(), (QStringList{"1", "2", "3", "8", "9", "10", "11", "13", "14"}));
    QCOMPARE(driver.found.displayVersion, QStringLiteral("1.2.0"));
    QCOMPARE(driver.found.build, 2);
    QCOMPARE(driver.expected, quint64(QFileInfo(release + "/pictavo-2.tar.gz").size()));
    QCOMPARE(driver.received, driver.expected);
    QCOMPARE(updater.state(), Updater::State::Installing);
    QCOMPARE(canCheck.first().first().toBool(), true);

    QCOMPARE(readFile(m_exe), fixture::binaryOfBuild(2));
    // Masked, since Qt also reports the rights of the current user in bits of their own, which
    // kExecutable does not contain.
    QCOMPARE(QFileInfo(m_exe).permissions() & kExecutable, kExecutable);
    QCOMPARE(filesBelow(m_data), QStringList());
    QCOMPARE(QDir(QFileInfo(m_exe).absolutePath())
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("pictavo")});
    QCOMPARE(Updater::pendingRelaunch().value_or(QString()), m_exe);

    // Asked again while installing: ignored.
    const int before = driver.calls.size();
    updater.checkForUpdates();
    QCOMPARE(driver.calls.size(), before);

    // The relaunched process is the noted build: it reports the update installed, once.
    RecordingDriver relaunched;
    // Stands for the process after the restart, now as build 2. It finds the note the first
    // updater left in the settings, so it reports 15, and it does not ask for permission because
    // that answer is stored too.
    Updater next(&relaunched, host(2));
    QVERIFY(!next.start());
    QCOMPARE(relaunched.calls, QStringList{QStringLiteral("15")});
    RecordingDriver later;
    // Same build and same settings, but the note was used up by the report before, so this start
    // is silent.
    Updater third(&later, host(2));
    QVERIFY(!third.start());
    QCOMPARE(later.calls, QStringList());

    // A process that is not the noted build reports that the update did not take.
    QSettings().setValue(QStringLiteral("updates/installedBuild"), 3);
    RecordingDriver stale;
    Updater fourth(&stale, host(2));
    QVERIFY(!fourth.start());
    QCOMPARE(stale.calls, (QStringList{"7", "16"}));
  }
};

// "--update-host EXE DATA FEED KEY": an app that starts an update of EXE and runs until killed.
int runUpdateHost(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  QCoreApplication::setOrganizationName(QStringLiteral("Pictavo"));
  // A name other than the one the tests use, so this process reads and writes settings apart from
  // those of the test that started it.
  QCoreApplication::setApplicationName(QStringLiteral("UpdaterTestHost"));
  UpdateHost h;
  h.executablePath = QString::fromLocal8Bit(argv[2]);
  h.stagingFolder = QString::fromLocal8Bit(argv[3]);
  h.feedURL = QUrl(QString::fromLocal8Bit(argv[4]));
  h.publicKey = QByteArray(argv[5]);
  h.buildNumber = 1;
  h.allowLoopbackHttp = true;
  // Long enough that the hanging child is still there when the test kills this process, so its end
  // cannot be put down to the time-out.
  h.processTimeoutMs = 60000;
  RecordingDriver driver;
  Updater updater(&driver, h);
  // A refused start ends the process with code 2 at once. The test then waits in vain for the
  // process id and fails, instead of going on without an update.
  if (updater.start()) return 2;
  updater.checkForUpdates();
  return app.exec();
}

int main(int argc, char** argv) {
  // Decided before anything else, since a process can have only one QCoreApplication and
  // runUpdateHost() creates its own. The count of 6 is the program, the option and its four
  // values; with any other arguments the tests run and Qt Test reads them.
  if (argc == 6 && qstrcmp(argv[1], "--update-host") == 0) return runUpdateHost(argc, argv);
  QCoreApplication app(argc, argv);
  TestUpdater test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "tst_updater.moc"
