// The software update end to end with the real app on a real X display (the test runs itself
// again under xvfb-run): a copy of build 100 finds build 101 in a feed signed by the release
// script and served on loopback, the user clicks Update in the banner, and the copy becomes build
// 101 and starts as it. A feed that requires build 102 blocks the window until the user updates.
// The screenshots stay in the build folder (update-e2e-*.png).
#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/AppRunFixture.h"
#include "support/TestEnvironment.h"

namespace {

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data, QFile::Permissions permissions) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
    return false;
  file.close();
  return file.setPermissions(permissions);
}

const QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                       QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                       QFile::ExeOther;

struct Ran {
  int exitCode = -1;
  QByteArray out, err;
};

Ran run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  Ran ran;
  if (!process.waitForFinished(120000)) return ran;
  ran.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  ran.out = process.readAllStandardOutput();
  ran.err = process.readAllStandardError();
  return ran;
}

QString artefact(const QString& name) {
  return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("update-e2e-" + name);
}

// The lines of the app's output, in order.
QStringList linesOf(const QByteArray& output) {
  return QString::fromUtf8(output).split(QLatin1Char('\n'));
}

// Where each expected line first appears at or after from, in order; the first one missing
// is named in missing.
bool inOrder(const QStringList& lines, const QStringList& expected, qsizetype from,
             QString* missing) {
  for (const QString& want : expected) {
    while (from < lines.size() && !lines[from].contains(want)) ++from;
    if (from == lines.size()) {
      *missing = want;
      return false;
    }
    ++from;
  }
  return true;
}

// One launch of an app in a home of its own, its output kept.
class AppRun {
 public:
  AppRun(const QString& root, const QString& theme)
      : m_root(root), m_env(apprun::environmentIn(root)) {
    apprun::makeFolders(root);
    QFile conf(root + "/config/Pictavo/Pictavo.conf");
    if (conf.open(QIODevice::WriteOnly)) conf.write("[General]\nappTheme=" + theme.toUtf8() + "\n");
    m_env.insert("QT_QPA_PLATFORM", "xcb");
    m_process.setProcessChannelMode(QProcess::MergedChannels);
  }
  ~AppRun() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
      m_process.kill();
      m_process.waitForFinished(10000);
    }
  }

  void set(const QString& name, const QString& value) { m_env.insert(name, value); }
  bool start(const QString& binary) {
    m_process.setProcessEnvironment(m_env);
    m_process.start(binary, {});
    return m_process.waitForStarted(20000);
  }
  QByteArray output() {
    m_output += m_process.readAll();
    return m_output;
  }
  bool waitFor(const QString& text, int timeoutMs) {
    return waitUntil([&] { return QString::fromUtf8(output()).contains(text); }, timeoutMs);
  }
  bool waitForEnd(int timeoutMs) {
    return waitUntil(
        [&] {
          output();
          return m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
  }
  QProcess& process() { return m_process; }
  // What the updater stages below the app's data folder.
  QString stagingFolder() const { return m_root + "/data/Pictavo/Pictavo/updates"; }

 private:
  QString m_root;
  QProcessEnvironment m_env;
  QProcess m_process;
  QByteArray m_output;
};

}  // namespace

class UpdateEndToEndTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void bannerUpdateInstallsTheNewBuild();
  void requiredUpdateBlocksTheWindow();

 private:
  static bool isChild() { return qEnvironmentVariableIsSet("PICTAVO_E2E_CHILD"); }
  void runUnderXvfb();
  // Signs binary as build into the feed in folder, with loopback addresses of this server.
  void signRelease(const QString& folder, const QString& binary, const QString& version, int build,
                   int minimum);
  void serve(const QString& path);
  void startCopy(AppRun& app, const QString& build, const QString& folder);

  QTemporaryDir m_dir;
  QString m_key;
  QByteArray m_publicKey;
  QHttpServer m_server;
  quint16 m_port = 0;
  QString m_release;  // the folder whose feed the server serves
};

void UpdateEndToEndTest::initTestCase() {
  if (!isChild()) return;
  QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
  QVERIFY(m_dir.isValid());
  // The signing key, made as a maintainer makes one, outside the repository.
  QDir().mkpath(m_dir.filePath("key"));
  m_key = m_dir.filePath("key/update-key.pem");
  const Ran made = run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", m_key});
  QVERIFY2(made.exitCode == 0, made.err.constData());
  QVERIFY(QFile::setPermissions(m_key, QFile::ReadOwner | QFile::WriteOwner));
  const Ran pub = run("openssl", {"pkey", "-in", m_key, "-pubout", "-outform", "DER"});
  QVERIFY2(pub.exitCode == 0 && pub.out.size() > 32, pub.err.constData());
  m_publicKey = pub.out.right(32).toBase64();

  m_port = m_server.listen(QHostAddress::LocalHost);
  QVERIFY(m_port != 0);
  // Longer paths first, so no file's route answers for another's.
  for (const char* name :
       {"/feed.xml.sig", "/feed.xml", "/pictavo-101.tar.gz", "/pictavo-102.tar.gz", "/notes.html"})
    serve(QString::fromLatin1(name));
}

void UpdateEndToEndTest::serve(const QString& path) {
  m_server.route(path, [this, path] {
    if (path == "/notes.html")
      return QHttpServerResponse(QByteArray("text/html"),
                                 QByteArray("<html><body><p>Faster starts.</p></body></html>"));
    const QByteArray body = readFile(m_release + path);
    if (body.isEmpty()) return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
    return QHttpServerResponse(QByteArray("application/octet-stream"), body);
  });
}

void UpdateEndToEndTest::signRelease(const QString& folder, const QString& binary,
                                     const QString& version, int build, int minimum) {
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
  const Ran signing =
      run(QStringLiteral(PICTAVO_SOURCE_DIR "/scripts/sign-release"),
          {"--key", m_key, "--binary", binary, "--version", version, "--build",
           QString::number(build), "--minimum", QString::number(minimum), "--archive-url",
           base + QStringLiteral("/pictavo-%1.tar.gz").arg(build), "--notes-url",
           base + "/notes.html", "--feed", folder + "/feed.xml", "--test"});
  QVERIFY2(signing.exitCode == 0, signing.err.constData());
}

void UpdateEndToEndTest::startCopy(AppRun& app, const QString& build, const QString& folder) {
  QVERIFY(QDir().mkpath(folder));
  const QString copy = folder + "/pictavo";
  QVERIFY(QFile::copy(build, copy));
  QVERIFY(QFile::setPermissions(copy, kExecutable));
  app.set("PICTAVO_UPDATE_FEED_URL", QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(m_port));
  app.set("PICTAVO_UPDATE_PUBLIC_KEY", QString::fromLatin1(m_publicKey));
  QVERIFY(app.start(copy));
}

void UpdateEndToEndTest::runUnderXvfb() {
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) QSKIP("xvfb-run is not installed");
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PICTAVO_E2E_CHILD", "1");
  env.insert("QT_QPA_PLATFORM", "xcb");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(xvfb, {"-a", "-s", "-screen 0 1400x1000x24", QCoreApplication::applicationFilePath(),
                     QString::fromLatin1(QTest::currentTestFunction())});
  QVERIFY(child.waitForStarted(10000));
  QVERIFY(child.waitForFinished(280000));
  const QByteArray output = child.readAll();
  QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
           output.right(8000).constData());
}

void UpdateEndToEndTest::bannerUpdateInstallsTheNewBuild() {
  if (!isChild()) return runUnderXvfb();
  m_release = m_dir.filePath("release-101");
  QVERIFY(QDir().mkpath(m_release));
  signRelease(m_release, PICTAVO_BUILD_101, "1.0.1", 101, 0);
  if (QTest::currentTestFailed()) return;

  const QString banner = artefact("banner.png"), progress = artefact("progress.png");
  for (const QString& shot : {banner, progress}) QFile::remove(shot);
  const QString folder = m_dir.filePath("banner/app");
  AppRun app(m_dir.filePath("banner"), "light");
  app.set("PICTAVO_TEST_CLICK", "updateButton");
  app.set("PICTAVO_TEST_SHOTS", "updateBannerView=" + banner + ",updateProgress=" + progress);
  startCopy(app, PICTAVO_BUILD_100, folder);
  if (QTest::currentTestFailed()) return;

  // The launch check offers 101 in the banner; the click installs it and the app restarts
  // into the new build, which says so and finds itself up to date.
  QVERIFY2(app.waitFor("🎉 Update installed!", 180000), app.output().right(6000).constData());
  QVERIFY2(app.waitFor("📊 Latest: 1.0.1 (build 101), Current: build 101", 60000),
           app.output().right(6000).constData());
  QVERIFY2(app.waitFor("✅ Up to date", 60000), app.output().right(6000).constData());
  const QStringList lines = linesOf(app.output());
  const QString all = lines.join('\n');
  QVERIFY2(!all.contains("❌"), qPrintable(all));

  QString missing;
  QVERIFY2(inOrder(lines,
                   {"🚀 UpdaterController init", "📊 Latest: 1.0.1 (build 101), Current: build 100",
                    "🆕 Update available!", "📸 Screenshot saved: " + banner},
                   0, &missing),
           qPrintable(missing + "\n" + all));
  // The driver's steps of the update the user started, then the new build's first words.
  const qsizetype clicked =
      lines.indexOf(QRegularExpression(".*🔍 User initiated check\\.\\.\\..*"));
  QVERIFY2(clicked >= 0, qPrintable(all));
  QVERIFY2(inOrder(lines,
                   {"🔍 User initiated check...", "📦 Update found: 1.0.1", "⬇️ Download started",
                    "📂 Extracting...", "✅ Ready to install",
                    "✅ Installed build 101 at " + folder + "/pictavo",
                    "🔄 Installing... (terminated: false)", "🎉 Update installed!",
                    "🚀 UpdaterController init", "📊 Latest: 1.0.1 (build 101), Current: build 101",
                    "✅ Up to date"},
                   clicked, &missing),
           qPrintable(missing + "\n" + all));
  QVERIFY2(inOrder(lines,
                   {"📸 Screenshot saved: " + banner, "🔍 User initiated check...",
                    "📸 Screenshot saved: " + progress, "🎉 Update installed!"},
                   0, &missing),
           qPrintable(missing + "\n" + all));

  // The copy is build 101, byte for byte, alone in its folder, and nothing is left staged.
  QVERIFY(readFile(folder + "/pictavo") == readFile(PICTAVO_BUILD_101));
  QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
           QStringList{"pictavo"});
  QCOMPARE(QDir(app.stagingFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
           QStringList());
  QCOMPARE(run(folder + "/pictavo", {"--build-number"}).out.trimmed(), QByteArray("101"));
  for (const QString& shot : {banner, progress}) QVERIFY2(!QImage(shot).isNull(), qPrintable(shot));
}

void UpdateEndToEndTest::requiredUpdateBlocksTheWindow() {
  if (!isChild()) return runUnderXvfb();
  // A feed whose newest build demands itself: every build below it is blocked.
  m_release = m_dir.filePath("release-102");
  QVERIFY(QDir().mkpath(m_release));
  signRelease(m_release, PICTAVO_BUILD_101, "1.0.1", 101, 0);
  const QString standIn = m_dir.filePath("pictavo-102");
  const QByteArray build102 = "#!/bin/sh\n[ \"$1\" = --build-number ] && echo 102\nexit 0\n";
  QVERIFY(writeFile(standIn, build102, kExecutable));
  signRelease(m_release, standIn, "1.0.2", 102, 102);
  if (QTest::currentTestFailed()) return;

  const QString blocking = artefact("blocking-dark.png");
  const QString progress = artefact("blocking-progress-dark.png");
  for (const QString& shot : {blocking, progress}) QFile::remove(shot);
  const QString folder = m_dir.filePath("blocked/app");
  AppRun app(m_dir.filePath("blocked"), "dark");
  app.set("PICTAVO_TEST_CLICK", "updateButton");
  app.set("PICTAVO_TEST_SHOTS", "forceUpdateView=" + blocking + ",updateProgress=" + progress);
  startCopy(app, PICTAVO_BUILD_101, folder);
  if (QTest::currentTestFailed()) return;

  // The blocking view's Update installs 102 and the app ends to start it (the stand-in exits).
  QVERIFY2(app.waitForEnd(180000), app.output().right(6000).constData());
  QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
  QCOMPARE(app.process().exitCode(), 0);
  const QStringList lines = linesOf(app.output());
  const QString all = lines.join('\n');
  QString missing;
  QVERIFY2(inOrder(lines,
                   {"📊 Latest: 1.0.2 (build 102), Current: build 101",
                    "⚠️ Force update required! Current: 101, Minimum: 102",
                    "📸 Screenshot saved: " + blocking, "🔍 User initiated check...",
                    "📦 Update found: 1.0.2", "⬇️ Download started", "📂 Extracting...",
                    "✅ Ready to install", "🔄 Installing... (terminated: false)"},
                   0, &missing),
           qPrintable(missing + "\n" + all));
  QVERIFY2(inOrder(lines, {"🔍 User initiated check...", "📸 Screenshot saved: " + progress}, 0,
                   &missing),
           qPrintable(missing + "\n" + all));
  QVERIFY2(!all.contains("🆕 Update available!"), qPrintable(all));
  QVERIFY2(!all.contains("❌"), qPrintable(all));
  QCOMPARE(readFile(folder + "/pictavo"), build102);
  for (const QString& shot : {blocking, progress})
    QVERIFY2(!QImage(shot).isNull(), qPrintable(shot));
}

QTEST_MAIN(UpdateEndToEndTest)
#include "tst_update_endtoend.moc"
