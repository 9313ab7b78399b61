/*
 * Checks how launches of the app find each other: one instance listens on a local socket, and a
 * later launch sends it a link or a request to show its window, then ends. The binary plays the
 * other processes itself: main() looks at the first argument and runs as a lock holder, as a
 * second launch or as the test suite. The primary instance lives in the test's own thread, so
 * tests wait for the other side through the event loop, where the primary can answer. Sockets and
 * locks are mostly placed in a temporary folder made anew for each test. The process lock is
 * tested apart from the socket.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/Log.h"
#include "platform/ProcessLock.h"
#include "platform/SingleInstance.h"
#include "support/FullDisk.h"
#include "support/TestEnvironment.h"
#include "support/fsshim/FileSystemShim.h"

namespace {

// Passed as the first argument, which main() checks before QtTest gets to read the command line.
constexpr char kSecondLaunch[] = "--second-launch";
// Another process that takes a data lock, says so, holds it that many milliseconds and ends
// without letting go of it itself.
constexpr char kHoldLock[] = "--hold-lock";

// Leaves a socket file behind with nobody listening, as a crashed instance does.
bool makeStaleSocket(const QString& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  // Zeroed, so the path copied in below ends with a null byte; the length check keeps one byte
  // free for it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray bytes = path.toLocal8Bit();
  if (size_t(bytes.size()) >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
  // Binding creates the socket file and closing the descriptor does not remove it. As listen() is
  // never called, a connection to it is refused.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return bound && QFileInfo::exists(path);
}

// Another launch of the app: this test binary started again, running only the hand-off.
struct SecondLaunch {
  // Destroying the QProcess kills a child that still runs, so a failing test leaves no launch
  // behind.
  QProcess process;
  explicit SecondLaunch(const QString& serverName, const QStringList& arguments = {}) {
    process.setProgram(QCoreApplication::applicationFilePath());
    // The order main() reads: the flag, the server's name, then the arguments of the launch
    // itself.
    process.setArguments(QStringList{QString::fromLatin1(kSecondLaunch), serverName} + arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
  }
  // The exit code once it has finished, waiting through the event loop.
  int exitCode() {
    // A launch that has already ended would not signal finished again, so its state is looked at
    // first. Waiting through the spy keeps the event loop going, and the primary in this process
    // can answer meanwhile.
    if (process.state() != QProcess::NotRunning) {
      QSignalSpy finished(&process, &QProcess::finished);
      if (!finished.wait(10000)) return -1;
    }
    // A crash or a timeout gives -1, which no caller can take for one of the two codes main()
    // returns for a launch, 0 and 1.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
};

// Sends raw bytes as a launch would and collects the answer.
QByteArray sendRaw(const QString& serverName, const QByteArray& bytes) {
  // Client and server share a thread here, so both waits run the event loop; a blocking wait for
  // the answer would keep the server from giving it.
  QLocalSocket socket;
  socket.connectToServer(serverName);
  QByteArray reply;
  if (!QTest::qWaitFor([&] { return socket.state() == QLocalSocket::ConnectedState; }, 3000))
    return "not connected";
  socket.write(bytes);
  const bool answered = QTest::qWaitFor(
      [&] {
        // Read before the state is checked, so that bytes arriving together with the disconnect
        // still count.
        reply += socket.readAll();
        // A closed connection ends the wait just as a full line does. An empty reply therefore
        // means that the server hung up without a word, while silence is marked as no answer.
        return socket.state() == QLocalSocket::UnconnectedState || reply.endsWith('\n');
      },
      3000);
  if (!answered) reply += "(no answer)";
  return reply;
}

}  // namespace

// QtTest runs init() before every test function and data row, so rows of one test can use the same
// socket name without meeting each other's files.
class SingleInstanceTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void init();
  void launchArguments_data();
  void launchArguments();
  void messagesFromOtherLaunches_data();
  void messagesFromOtherLaunches();
  void unfinishedMessageTimesOut();
  void secondLaunchHandsOverItsUrl();
  void secondLaunchWithoutUrlAsksForTheWindow();
  void staleSocketDoesNotBlockTheNextLaunch();
  void burstOfLaunchesDeliversEveryLink();
  void launchWaitsForAnInstanceThatIsStarting();
  void firstLaunchDeliversItsOwnUrl();
  void socketIsPrivateToTheUser();
  void refusesAFolderItDoesNotOwn();
  void fullDiskIsSaidAtOnce();
  void fullDiskStillHandsOver();
  void dataLockLastsAsLongAsItsProcess_data();
  void dataLockLastsAsLongAsItsProcess();

 private:
  // A full path serves as the server's name; the lock of an instance sits beside it under the same
  // path with .lock added.
  QString name(const QString& tag) const { return m_dir->path() + "/" + tag + ".socket"; }
  std::unique_ptr<QTemporaryDir> m_dir;
};

void SingleInstanceTest::init() {
  // Replacing the pointer deletes the folder of the test before, with whatever was left in it.
  m_dir = std::make_unique<QTemporaryDir>();
  QVERIFY(m_dir->isValid());
}

void SingleInstanceTest::launchArguments_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("url");  // empty: none accepted
  QTest::addColumn<QString>("logged");
  // The link is 21 characters of prefix plus 5000, so 5021 in all, above the limit of 4096 that
  // the message rows below pin down.
  const QString longUrl = "pictavo://auth?token=" + QString(5000, 'a');
  QTest::newRow("sign-in callback")
      << QStringList{"pictavo://auth?token=abc"} << "pictavo://auth?token=abc"
      << "";
  QTest::newRow("payment return") << QStringList{"pictavo://payment-success"}
                                  << "pictavo://payment-success"
                                  << "";
  QTest::newRow("options are skipped")
      << QStringList{"--verbose", "pictavo://auth"} << "pictavo://auth"
      << "";
  QTest::newRow("no arguments") << QStringList{} << ""
                                << "";
  // The log may name the scheme and host of a refused link, but not its query, which can carry a
  // token.
  QTest::newRow("other scheme") << QStringList{"https://example.com/x?token=secret"} << ""
                                << "https://example.com";
  QTest::newRow("too long") << QStringList{longUrl} << ""
                            << "pictavo://auth";
  QTest::newRow("not a URL") << QStringList{"just words"} << ""
                             << "(not a URL)";
  // The refused file link is logged and passed over; of the two acceptable links the first is
  // taken and the second is dropped.
  QTest::newRow("first acceptable wins")
      << QStringList{"file:///etc/passwd", "pictavo://auth?a=1", "pictavo://auth?a=2"}
      << "pictavo://auth?a=1"
      << "file://";
}

void SingleInstanceTest::launchArguments() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, url);
  QFETCH(QString, logged);
  // Has to exist before the call, or the lines logged by it would be missed.
  pictavo::LogCapture log;
  const std::optional<QUrl> accepted = SingleInstance::urlFromArguments(arguments);
  // No link and an empty string compare alike, which is why an empty url in the table stands for
  // none accepted.
  QCOMPARE(accepted ? accepted->toString() : QString(), url);
  const QString lines = log.lines().join('\n');
  // An empty entry asks for no particular line; it does not demand an empty log.
  if (!logged.isEmpty()) QVERIFY2(lines.contains(logged), qPrintable(lines));
  // Holds for accepted links too: whatever the row, neither the token's name nor its value may
  // reach the log.
  QVERIFY(!lines.contains("secret") && !lines.contains("token"));
}

void SingleInstanceTest::messagesFromOtherLaunches_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<QString>("url");
  QTest::addColumn<bool>("activated");
  QTest::addColumn<QString>("logged");
  // clang-format off
  QTest::newRow("url") << QByteArray("url pictavo://auth?token=abc\n") << QByteArray("ok\n") << "pictavo://auth?token=abc" << false << "";
  QTest::newRow("activate") << QByteArray("activate\n") << QByteArray("ok\n") << "" << true << "";
  // The second line arrives with the first but is ignored: there is one activation, one ok and no
  // link.
  QTest::newRow("one message per connection") << QByteArray("activate\nurl pictavo://auth\n") << QByteArray("ok\n") << "" << true << "";
  // An empty reply in the table means that the connection is closed without an ok, so the sender
  // can tell a refusal from success.
  QTest::newRow("other scheme") << QByteArray("url https://example.com/?token=secret\n") << QByteArray() << "" << false << "https://example.com";
  QTest::newRow("unknown command") << QByteArray("quit\n") << QByteArray() << "" << false << "unknown launch message";
  // These 6019 bytes hold no newline. The message is refused for its size while still unfinished,
  // not kept until it ends.
  QTest::newRow("oversized") << QByteArray("url pictavo://auth?" + QByteArray(6000, 'a')) << QByteArray() << "" << false << "oversized";
  // The prefix has 15 characters and 15 + 4081 = 4096, the longest link taken. The whole message
  // is longer, 4101 bytes with the command and the newline, and must still pass.
  QTest::newRow("longest url") << QByteArray("url pictavo://auth?" + QByteArray(4081, 'a') + "\n") << QByteArray("ok\n") << "pictavo://auth?" + QString(4081, 'a') << false << "";
  // One more character makes 4097. The link's own check refuses it, so the log names the link and
  // does not call the message oversized.
  QTest::newRow("url one byte too long") << QByteArray("url pictavo://auth?" + QByteArray(4082, 'a') + "\n") << QByteArray() << "" << false << "pictavo://auth";
  // clang-format on
}

void SingleInstanceTest::messagesFromOtherLaunches() {
  QFETCH(QByteArray, bytes);
  QFETCH(QByteArray, reply);
  QFETCH(QString, url);
  QFETCH(bool, activated);
  QFETCH(QString, logged);
  pictavo::LogCapture log;
  SingleInstance primary(name("messages"));
  QCOMPARE(primary.start({}), SingleInstance::Outcome::Primary);
  QSignalSpy urls(&primary, &SingleInstance::urlReceived);
  QSignalSpy activations(&primary, &SingleInstance::activationRequested);

  // The primary reads and answers inside this call, while sendRaw() runs the event loop.
  QCOMPARE(sendRaw(primary.serverName(), bytes), reply);
  // Gives signals that are still queued behind the reply a chance to reach the spies.
  QCoreApplication::processEvents();
  QCOMPARE(urls.size(), url.isEmpty() ? 0 : 1);
  if (!url.isEmpty()) QCOMPARE(urls.first().first().toUrl().toString(), url);
  QCOMPARE(activations.size(), activated ? 1 : 0);
  const QString lines = log.lines().join('\n');
  if (!logged.isEmpty()) QVERIFY2(lines.contains(logged), qPrintable(lines));
  QVERIFY(!lines.contains("secret") && !lines.contains("token"));
}

void SingleInstanceTest::unfinishedMessageTimesOut() {
  pictavo::LogCapture log;
  SingleInstance primary(name("slow"));
  // Well under the 3000 ms that the test waits below, so the drop has to come from this limit.
  primary.setTimeout(200);
  QCOMPARE(primary.start({}), SingleInstance::Outcome::Primary);
  QSignalSpy urls(&primary, &SingleInstance::urlReceived);
  QLocalSocket socket;
  socket.connectToServer(primary.serverName());
  // A blocking wait is enough here: the system completes a connection to a listening socket before
  // the server accepts it.
  QVERIFY(socket.waitForConnected(2000));
  socket.write("url pictavo://auth");  // never finished
  QSignalSpy disconnected(&socket, &QLocalSocket::disconnected);
  QVERIFY(disconnected.wait(3000));
  QCOMPARE(urls.size(), 0);
  QVERIFY(log.contains("⚠️ Dropped a launch message that did not arrive in time"));
}

void SingleInstanceTest::secondLaunchHandsOverItsUrl() {
  pictavo::LogCapture log;
  SingleInstance primary(name("handoff"));
  QCOMPARE(primary.start({}), SingleInstance::Outcome::Primary);
  QSignalSpy urls(&primary, &SingleInstance::urlReceived);

  // The ampersand and the second parameter must survive both the command line and the socket
  // message.
  SecondLaunch second(primary.serverName(), {"pictavo://auth?token=abc&state=1"});
  QVERIFY(urls.wait(10000));
  QCOMPARE(urls.first().first().toUrl(), QUrl("pictavo://auth?token=abc&state=1"));
  QCOMPARE(second.exitCode(), 0);
  // The launch's own log names the link without its query, so the token stays out of the output.
  QVERIFY(second.process.readAll().contains("📲 Handed pictavo://auth to the running instance"));
}

void SingleInstanceTest::secondLaunchWithoutUrlAsksForTheWindow() {
  SingleInstance primary(name("activate"));
  QCOMPARE(primary.start({}), SingleInstance::Outcome::Primary);
  QSignalSpy urls(&primary, &SingleInstance::urlReceived);
  QSignalSpy activations(&primary, &SingleInstance::activationRequested);

  // A link of another scheme is not handed over; the launch goes on as if it had none and asks for
  // the window.
  SecondLaunch second(primary.serverName(), {"https://example.com/not-ours"});
  QVERIFY(activations.wait(10000));
  QCOMPARE(second.exitCode(), 0);
  QCOMPARE(urls.size(), 0);
}

void SingleInstanceTest::staleSocketDoesNotBlockTheNextLaunch() {
  const QString path = name("stale");
  QVERIFY(makeStaleSocket(path));
  {
    // The scope ends this instance before the file check below, since its destruction is what
    // removes the socket.
    SingleInstance primary(path);
    QCOMPARE(primary.start({}), SingleInstance::Outcome::Primary);
    QSignalSpy activations(&primary, &SingleInstance::activationRequested);
    SecondLaunch second(path);
    QVERIFY(activations.wait(10000));
    QCOMPARE(second.exitCode(), 0);
  }
  // Closing removes the socket, so the next launch is the primary again without any clean-up.
  QVERIFY(!QFileInfo::exists(path));
  SingleInstance next(path);
  QCOMPARE(next.start({}), SingleInstance::Outcome::Primary);
}

// Many launches at once against a running instance, as a desktop does when links arrive in a
// burst: each hands its own link over, and each arrives once.
void SingleInstanceTest::burstOfLaunchesDeliversEveryLink() {
  SingleInstance primary(name("burst"));
  QCOMPARE(primary.start({}), SingleInstance::Outcome::Primary);
  QSet<QString> received;
  int duplicates = 0;
  connect(&primary, &SingleInstance::urlReceived, this, [&](const QUrl& url) {
    // Each link has its own n in the query, so a query seen twice is a link delivered twice. The
    // set alone would hide that.
    if (received.contains(url.query())) ++duplicates;
    received.insert(url.query());
  });

  constexpr int kLaunches = 60;
  // Held by pointer because a QProcess can be neither copied nor moved when the vector grows.
  std::vector<std::unique_ptr<SecondLaunch>> launches;
  for (int i = 0; i < kLaunches; ++i)
    launches.push_back(std::make_unique<SecondLaunch>(
        primary.serverName(),
        QStringList{QStringLiteral("pictavo://payment-cancelled?n=%1").arg(i)}));
  // Sixty processes starting at once take a while on a loaded or instrumented machine: the
  // burst as a whole gets one deadline, not each launch its own short one from the same start.
  QVERIFY(waitUntil(
      [&] {
        // The states change only while the event loop runs, and that same loop lets the primary
        // answer the launches.
        return std::all_of(launches.begin(), launches.end(), [](const auto& launch) {
          return launch->process.state() == QProcess::NotRunning;
        });
      },
      30000));
  for (int i = 0; i < kLaunches; ++i) {
    // They have all ended by now, so this returns at once; the output is read only to explain a
    // failure.
    const int code = launches[size_t(i)]->exitCode();
    QVERIFY2(code == 0,
             qPrintable(QStringLiteral("launch %1 exited %2: %3")
                            .arg(i)
                            .arg(code)
                            .arg(QString::fromUtf8(launches[size_t(i)]->process.readAll()))));
  }
  // A launch may end on its ok before the last signal has reached the set, so the count is given
  // time to fill up.
  QTRY_COMPARE_WITH_TIMEOUT(received.size(), kLaunches, 10000);
  QCOMPARE(duplicates, 0);
}

// The instance that won the lock may not be listening yet: a launch that loses waits for it
// and hands its link over rather than failing.
void SingleInstanceTest::launchWaitsForAnInstanceThatIsStarting() {
  const QString path = name("starting");
  // Must be the very name that SingleInstance locks; with another one the launch below would
  // become the primary itself.
  QLockFile winner(path + QStringLiteral(".lock"));
  QVERIFY(winner.tryLock(0));
  SecondLaunch second(path, {"pictavo://payment-success"});
  QVERIFY(second.process.waitForStarted(10000));
  // The loser finds the lock held and nobody listening yet; it keeps trying.
  QTest::qWait(300);
  // An end within these 300 ms would mean that the launch gave up, or started as an instance of
  // its own.
  QCOMPARE(second.process.state(), QProcess::Running);

  // The winner now listens as the running instance does: a server on the path, the lock kept.
  QLocalServer server;
  QVERIFY(server.listen(path));
  QByteArray message;
  // Connecting after listen() misses nothing, as new connections are signalled from the event loop
  // and it has not run in between.
  connect(&server, &QLocalServer::newConnection, this, [&] {
    QLocalSocket* socket = server.nextPendingConnection();
    connect(socket, &QLocalSocket::readyRead, socket, [&message, socket] {
      message += socket->readAll();
      // Answers only once the line is complete, so the launch cannot leave before its whole
      // message is here.
      if (message.endsWith('\n')) socket->write("ok\n");
    });
  });
  // The wait inside runs the event loop, in which the server above takes the connection and
  // answers.
  QCOMPARE(second.exitCode(), 0);
  // Compared as a whole: the earlier failed attempts must not have led to the link being sent
  // twice.
  QCOMPARE(message, QByteArray("url pictavo://payment-success\n"));
}

void SingleInstanceTest::firstLaunchDeliversItsOwnUrl() {
  SingleInstance primary(name("first"));
  // Set up before start(), unlike in the other tests, so that a signal sent too early would be
  // counted.
  QSignalSpy urls(&primary, &SingleInstance::urlReceived);
  QCOMPARE(primary.start({"pictavo://auth?token=abc"}), SingleInstance::Outcome::Primary);
  QCOMPARE(urls.size(), 0);  // not before the event loop runs, so the app can connect first
  QVERIFY(urls.wait(2000));
  QCOMPARE(urls.first().first().toUrl(), QUrl("pictavo://auth?token=abc"));
}

void SingleInstanceTest::socketIsPrivateToTheUser() {
  SingleInstance primary(name("private"));
  QCOMPARE(primary.start({}), SingleInstance::Outcome::Primary);
  const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                      QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  // Masks out the owner's bits; nothing may remain for group or others.
  QCOMPARE(QFileInfo(primary.serverName()).permissions() & others, QFileDevice::Permissions());

  const QString byDefault = SingleInstance::defaultServerName();
  // The user's id is part of the name, so two users never arrive at the same socket name.
  QVERIFY2(byDefault.endsWith(QStringLiteral("/pictavo-%1.socket").arg(::getuid())),
           qPrintable(byDefault));
  // The folder is held to the same rule as the socket in it.
  QCOMPARE(QFileInfo(QFileInfo(byDefault).path()).permissions() & others,
           QFileDevice::Permissions());
}

void SingleInstanceTest::refusesAFolderItDoesNotOwn() {
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", saved); });
  QTemporaryDir runtime;
  QFile::setPermissions(runtime.path(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  QVERIFY(SingleInstance::defaultServerName().startsWith(runtime.path() + "/pictavo/"));
  // Asking for the name can create the folder, and the link below needs that name free.
  QVERIFY(QDir(runtime.path() + "/pictavo").removeRecursively());

  // Someone else's folder in its place, by a link ...
  QVERIFY(QFile::link(m_dir->path(), runtime.path() + "/pictavo"));
  pictavo::LogCapture log;
  // The link leads to a folder this user owns, so the refusal is due to the link itself and not to
  // the owner of its target.
  QCOMPARE(SingleInstance::defaultServerName(), QString());
  QVERIFY(log.contains("⚠️ No private folder for the single-instance socket"));
  // Made without a name, so it depends on the per-user folder that has just been refused.
  SingleInstance refused;
  QCOMPARE(refused.start({}), SingleInstance::Outcome::Failed);
  // What the start-up dialog says about it.
  QVERIFY2(refused.folderProblem().contains("symbolic link"), qPrintable(refused.folderProblem()));
  // The folder's path is still given after a refusal, so that a message can name it.
  QCOMPARE(SingleInstance::defaultFolder(), runtime.path() + "/pictavo");
  // Removes the link alone; the folder it leads to stays.
  QVERIFY(QFile::remove(runtime.path() + "/pictavo"));

  // ... or owned by another user (only root can set that up).
  if (::getuid() != 0) return;
  QVERIFY(QDir().mkdir(runtime.path() + "/pictavo"));
  // The test runs as root here, so an id other than 0 will do; no such user needs to exist.
  QCOMPARE(::chown(QFile::encodeName(runtime.path() + "/pictavo").constData(), 12345, 12345), 0);
  QCOMPARE(SingleInstance::defaultServerName(), QString());
}

// No lock can be written on a full disk: the launch fails at once and says why, instead of
// waiting for an instance that is not there. The folder is made before the disk fills, or not.
void SingleInstanceTest::fullDiskIsSaidAtOnce() {
  FullDisk disk;
  if (!disk.isMounted()) QSKIP(qPrintable(disk.skipReason()));
  // Filled before the instance starts, so its lock file is the first thing that finds no room.
  QVERIFY(disk.fill());
  pictavo::LogCapture log;
  SingleInstance instance(disk.path() + "/pictavo.socket");
  QCOMPARE(instance.start({}), SingleInstance::Outcome::Failed);
  QVERIFY(instance.diskFull());
  QVERIFY(log.contains("⚠️ The disk of the single-instance socket is full"));
  // This line would show that the launch had gone on to wait for another instance instead of
  // stopping at the full disk.
  QVERIFY2(log.startingWith("⚠️ No running instance answered").isEmpty(),
           qPrintable(log.lines().join('\n')));

  // The per-user folder on that disk.
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", saved); });
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(disk.path()));
  // Here the folder itself is still to be made on the full disk, and this failure must be reported
  // as a full disk too.
  SingleInstance perUser;
  QCOMPARE(perUser.start({}), SingleInstance::Outcome::Failed);
  QVERIFY2(perUser.diskFull(), qPrintable(perUser.folderProblem()));
}

// A running instance needs nothing written to take a request: the hand-over still works.
void SingleInstanceTest::fullDiskStillHandsOver() {
  FullDisk disk;
  if (!disk.isMounted()) QSKIP(qPrintable(disk.skipReason()));
  SingleInstance primary(disk.path() + "/pictavo.socket");
  // Started before the disk fills, because the lock and the socket have to be created first.
  QCOMPARE(primary.start({}), SingleInstance::Outcome::Primary);
  QVERIFY(disk.fill());
  QSignalSpy urls(&primary, &SingleInstance::urlReceived);
  SecondLaunch second(primary.serverName(), {"pictavo://auth?state=1"});
  QVERIFY(urls.wait(10000));
  QCOMPARE(second.exitCode(), 0);
  QVERIFY(!primary.diskFull());
}

void SingleInstanceTest::dataLockLastsAsLongAsItsProcess_data() {
  QTest::addColumn<int>("holdMs");  // 0: this process holds it already
  QTest::addColumn<int>("waitMs");
  QTest::addColumn<QString>("locks");  // how both processes' file system locks (the shim's)
  QTest::addColumn<ProcessLock::Outcome>("outcome");
  // The holder ends after about 2 s, long before the 60 s wait is over, so the lock is won during
  // the wait.
  QTest::newRow("the holder ends during the wait")
      << 2000 << 60000 << "" << ProcessLock::Outcome::Taken;
  // The other way round: the wait ends after 300 ms with nearly all of the holder's 60 s still to
  // go.
  QTest::newRow("the holder outlives the wait") << 60000 << 300 << "" << ProcessLock::Outcome::Held;
  // Taking a lock that this process already has succeeds at once, even with no time to wait.
  QTest::newRow("held by this process") << 0 << 0 << "" << ProcessLock::Outcome::Taken;
  // Over NFS an exclusive lock needs a file open for writing.
  QTest::newRow("over NFS, the holder outlives the wait")
      << 60000 << 300 << "read-only" << ProcessLock::Outcome::Held;
}

// A launch waits for the lock of a process that is ending, which lets go of it only by ending,
// and gives up once its wait is over.
void SingleInstanceTest::dataLockLastsAsLongAsItsProcess() {
  QFETCH(int, holdMs);
  QFETCH(int, waitMs);
  QFETCH(QString, locks);
  QFETCH(ProcessLock::Outcome, outcome);
  const QString file = m_dir->path() + "/instance.lock";
  // Runs however the test ends, so that changed locking does not reach the rows after this one.
  const auto realCalls = qScopeGuard([] { fsshim::reset(); });
  if (locks == "read-only") fsshim::setLocks(fsshim::Locks::failOnReadOnly);
  QProcess holder;
  // Declared after the process, so it runs before the process object goes. A holder set to sleep
  // for 60 s is killed here instead of being waited for.
  const auto stop = qScopeGuard([&] {
    holder.kill();
    holder.waitForFinished(10000);
  });
  if (holdMs > 0) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The shim set up above works in this process alone; the child is told through its environment
    // to lock the same way.
    env.insert("PICTAVO_SHIM_LOCKS", locks);
    holder.setProcessEnvironment(env);
    holder.start(QCoreApplication::applicationFilePath(),
                 {QString::fromLatin1(kHoldLock), file, QString::number(holdMs)});
    // The holder prints this line once it has the lock. Without waiting for it, the test could
    // take the lock first.
    QVERIFY(holder.waitForReadyRead(30000));
    QCOMPARE(holder.readAll(), QByteArray("locked\n"));
  } else {
    // The first take of the row with no holder; the one under test below is the second by the same
    // process.
    QCOMPARE(ProcessLock::take(file, 0), ProcessLock::Outcome::Taken);
  }
  // Static so that the lambda below can reach it without a capture. It keeps its value between
  // rows, hence the reset that follows.
  static int waits = 0;
  waits = 0;
  int error = 0;
  QCOMPARE(ProcessLock::take(file, waitMs, &error, [] { ++waits; }), outcome);
  // A lock held by someone else is an ordinary outcome and leaves the error at 0.
  QCOMPARE(error, 0);
  // The callback comes once for a whole wait, not once per attempt, and not at all when the lock
  // is had at once.
  QCOMPARE(waits, holdMs > 0 ? 1 : 0);
}

int main(int argc, char** argv) {
  // Program, flag, lock file and milliseconds make four. This role needs no QCoreApplication and
  // must not reach QtTest.
  if (argc == 4 && qstrcmp(argv[1], kHoldLock) == 0) {
    if (ProcessLock::take(QString::fromLocal8Bit(argv[2]), 0) != ProcessLock::Outcome::Taken)
      return 1;
    std::printf("locked\n");
    // Output to a pipe is buffered, so without the flush the parent would not see the line while
    // this process sleeps.
    std::fflush(stdout);
    QThread::msleep(std::strtoul(argv[3], nullptr, 10));
    // Ends without running destructors or exit handlers, so nothing here releases the lock; it
    // goes with the process.
    std::_Exit(0);
  }
  // The server's name is required, the launch's own arguments are not, so three or more will do.
  if (argc >= 3 && qstrcmp(argv[1], kSecondLaunch) == 0) {
    QCoreApplication app(argc, argv);
    SingleInstance instance(QString::fromLocal8Bit(argv[2]));
    // Drops the program, the flag and the server's name; what remains is what a desktop would pass
    // to the app.
    const QStringList rest = app.arguments().mid(3);
    // Becoming the primary counts as a failure here as well, since a second launch is meant to
    // find one running.
    return instance.start(rest) == SingleInstance::Outcome::HandedOver ? 0 : 1;
  }
  // With neither flag the command line goes to QtTest as it is, so its own options and test names
  // work.
  QCoreApplication app(argc, argv);
  SingleInstanceTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
