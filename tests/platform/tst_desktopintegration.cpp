#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "platform/AtomicWrite.h"
#include "platform/DesktopIntegration.h"
#include "platform/Log.h"
#include "support/FullDisk.h"

namespace {

QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString readText(const QString& path) { return QString::fromUtf8(readBytes(path)); }

bool writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

bool writeText(const QString& path, const QString& text) { return writeBytes(path, text.toUtf8()); }

// A stand-in for a desktop tool: records its arguments and XDG_CONFIG_HOME, runs the given
// shell lines, then exits with the given code.
QString fakeTool(const QString& folder, const QString& name, int exitCode,
                 const QString& body = QString()) {
  const QString path = folder + "/" + name;
  writeText(path, QStringLiteral("#!/bin/sh\necho \"$@\" >> \"%1.log\"\n"
                                 "echo \"$XDG_CONFIG_HOME\" >> \"%1.log\"\n%3\nexit %2\n")
                      .arg(path)
                      .arg(exitCode)
                      .arg(body));
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// An xdg-mime that does its job: "default" appends the entry to mimeapps.list, "query default"
// prints it.
QString workingXdgMime(const QString& folder) {
  return fakeTool(
      folder, "xdg-mime", 0,
      "list=\"$XDG_CONFIG_HOME/mimeapps.list\"\n"
      "case \"$1\" in\n"
      "  default) printf '[Default Applications]\\n%s=%s\\n' \"$3\" \"$2\" >> \"$list\";;\n"
      "  query) sed -n \"s|^$3=||p\" \"$list\";;\n"
      "esac");
}

// The user's own list of handlers, with a line that is not UTF-8.
const QByteArray kUserList = "[Default Applications]\ntext/html=firefox.desktop\n# M\xfcller\n";

// Points the user's folders at another home while it lives.
class OtherHome {
 public:
  explicit OtherHome(const QString& home) : m_old(qgetenv("HOME")) {
    qputenv("HOME", QFile::encodeName(home));
  }
  ~OtherHome() { qputenv("HOME", m_old); }

 private:
  QByteArray m_old;
};

}  // namespace

class DesktopIntegrationTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void init();
  void execQuoting_data();
  void execQuoting();
  void mimeAppsEditing_data();
  void mimeAppsEditing();
  void installsWhenMissing();
  void leavesACurrentEntryAlone();
  void rewritesAnEntryForAnotherExecutable();
  void usesXdgMimeWhenPresent();
  void xdgMimeThatDoesNotTakeLeavesTheListAlone_data();
  void xdgMimeThatDoesNotTakeLeavesTheListAlone();
  void editsTheListKeepingEveryLine();
  void reportsAnUnwritableFolder();
  void failedWritesLeaveTheFilesAsTheyWere_data();
  void failedWritesLeaveTheFilesAsTheyWere();

 private:
  DesktopIntegration integration(const QString& exec = "/usr/bin/pictavo") {
    DesktopIntegration d(exec);
    d.setXdgMime(QString());
    d.setUpdateDesktopDatabase(QString());
    return d;
  }
};

void DesktopIntegrationTest::initTestCase() { QStandardPaths::setTestModeEnabled(true); }

void DesktopIntegrationTest::init() {
  platform::setWriteFailureForTests({});
  // Test mode points at ~/.qttest, shared with other tests' settings: remove only our files.
  const QString applications =
      QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
  QVERIFY(applications.contains(".qttest"));
  QFile::remove(applications);  // left by a failed run of the unwritable-folder case
  QDir(applications).removeRecursively();
  QFile::remove(DesktopIntegration::mimeAppsPath());
  QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                "/icons/hicolor/scalable/apps/pictavo.svg");
}

void DesktopIntegrationTest::execQuoting_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("exec");
  QTest::newRow("plain") << "/usr/bin/pictavo"
                         << "/usr/bin/pictavo %u";
  QTest::newRow("space") << "/opt/My Apps/pictavo"
                         << "\"/opt/My Apps/pictavo\" %u";
  QTest::newRow("dollar") << "/opt/a$b/pictavo"
                          << "\"/opt/a\\\\$b/pictavo\" %u";
  QTest::newRow("double quote") << "/opt/a\"b/pictavo"
                                << "\"/opt/a\\\\\"b/pictavo\" %u";
  QTest::newRow("backslash") << "/opt/a\\b/pictavo"
                             << "\"/opt/a\\\\\\\\b/pictavo\" %u";
  QTest::newRow("backtick") << "/opt/a`b/pictavo"
                            << "\"/opt/a\\\\`b/pictavo\" %u";
  QTest::newRow("percent") << "/opt/100%/pictavo"
                           << "/opt/100%%/pictavo %u";
  QTest::newRow("single quote") << "/home/o'neil/pictavo"
                                << "\"/home/o'neil/pictavo\" %u";
  QTest::newRow("tab") << "/opt/a\tb/pictavo"
                       << "\"/opt/a\\tb/pictavo\" %u";
}

void DesktopIntegrationTest::execQuoting() {
  QFETCH(QString, path);
  QFETCH(QString, exec);
  QCOMPARE(DesktopIntegration::execValue(path), exec);
}

void DesktopIntegrationTest::mimeAppsEditing_data() {
  QTest::addColumn<QString>("before");
  QTest::addColumn<QString>("after");
  const QString ours = "x-scheme-handler/pictavo=pictavo.desktop";
  QTest::newRow("empty file") << ""
                              << "[Default Applications]\n" + ours + "\n";
  QTest::newRow("other groups kept")
      << "[Added Associations]\ntext/plain=gedit.desktop;\n"
      << "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n" + ours +
             "\n";
  QTest::newRow("joins the defaults")
      << "[Default Applications]\ntext/html=firefox.desktop\n\n[Removed Associations]\n"
      << "[Default Applications]\n" + ours +
             "\ntext/html=firefox.desktop\n\n[Removed Associations]\n";
  QTest::newRow("replaces another handler")
      << "[Default Applications]\nx-scheme-handler/pictavo=old.desktop\ntext/html=f.desktop\n"
      << "[Default Applications]\n" + ours + "\ntext/html=f.desktop\n";
  QTest::newRow("same key in another group untouched")
      << "[Added Associations]\nx-scheme-handler/pictavo=other.desktop;\n"
      << "[Added Associations]\nx-scheme-handler/pictavo=other.desktop;\n\n"
         "[Default Applications]\n" +
             ours + "\n";
  QTest::newRow("no final newline")
      << "# mine\n[Default Applications]\na/b=c.desktop"
      << "# mine\n[Default Applications]\n" + ours + "\na/b=c.desktop\n";
}

void DesktopIntegrationTest::mimeAppsEditing() {
  QFETCH(QString, before);
  QFETCH(QString, after);
  const QString edited = DesktopIntegration::withDefaultHandler(before);
  QCOMPARE(edited, after);
  QCOMPARE(DesktopIntegration::defaultHandler(edited), QStringLiteral("pictavo.desktop"));
  QCOMPARE(DesktopIntegration::withDefaultHandler(edited), edited);
}

void DesktopIntegrationTest::installsWhenMissing() {
  auto d = integration("/opt/My Apps/pictavo");
  QCOMPARE(d.install(), DesktopIntegration::Result::Installed);
  const QString entry = readText(DesktopIntegration::desktopFilePath());
  QVERIFY(entry.startsWith("[Desktop Entry]\n"));
  for (const char* line : {"Type=Application", "Name=Pictavo", "Exec=\"/opt/My Apps/pictavo\" %u",
                           "Icon=pictavo", "Terminal=false", "MimeType=x-scheme-handler/pictavo;"})
    QVERIFY2(entry.split('\n').contains(QString::fromUtf8(line)), line);
  QCOMPARE(DesktopIntegration::defaultHandler(readText(DesktopIntegration::mimeAppsPath())),
           QStringLiteral("pictavo.desktop"));
  QVERIFY(QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                            "/icons/hicolor/scalable/apps/pictavo.svg"));
}

void DesktopIntegrationTest::leavesACurrentEntryAlone() {
  auto d = integration();
  QCOMPARE(d.install(), DesktopIntegration::Result::Installed);
  // A user's own additions survive as long as Exec is right.
  const QString path = DesktopIntegration::desktopFilePath();
  QVERIFY(writeText(path, readText(path) + "X-Mine=kept\n"));
  QCOMPARE(d.install(), DesktopIntegration::Result::Unchanged);
  QVERIFY(readText(path).contains("X-Mine=kept"));
}

void DesktopIntegrationTest::rewritesAnEntryForAnotherExecutable() {
  const QString path = DesktopIntegration::desktopFilePath();
  QVERIFY(writeText(path, "[Desktop Entry]\nName=Pictavo\nExec=/old/place/pictavo %u\n"));
  QVERIFY(writeText(DesktopIntegration::mimeAppsPath(),
                    "[Default Applications]\nx-scheme-handler/pictavo=pictavo.desktop\n"));
  auto d = integration("/new/place/pictavo");
  QCOMPARE(d.install(), DesktopIntegration::Result::Installed);
  QVERIFY(readText(path).contains("\nExec=/new/place/pictavo %u\n"));
  QVERIFY(!readText(path).contains("/old/place"));
}

void DesktopIntegrationTest::usesXdgMimeWhenPresent() {
  QTemporaryDir tools;
  auto d = integration();
  const QString xdgMime = workingXdgMime(tools.path());
  const QString updateDb = fakeTool(tools.path(), "update-desktop-database", 0);
  d.setXdgMime(xdgMime);
  d.setUpdateDesktopDatabase(updateDb);
  QCOMPARE(d.install(), DesktopIntegration::Result::Installed);

  // Set, then asked whether it took; both with the folders this class uses.
  const QStringList xdgLog = readText(xdgMime + ".log").split('\n');
  const QString config = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation);
  QCOMPARE(xdgLog.mid(0, 4),
           QStringList({"default pictavo.desktop x-scheme-handler/pictavo", config,
                        "query default x-scheme-handler/pictavo", config}));
  QCOMPARE(readText(updateDb + ".log").split('\n').value(0),
           QFileInfo(DesktopIntegration::desktopFilePath()).path());
  QCOMPARE(DesktopIntegration::defaultHandler(readText(DesktopIntegration::mimeAppsPath())),
           QStringLiteral("pictavo.desktop"));

  // Nothing to do the second time: neither tool runs again.
  QCOMPARE(d.install(), DesktopIntegration::Result::Unchanged);
  QCOMPARE(readText(xdgMime + ".log").count('\n'), 4);
}

void DesktopIntegrationTest::xdgMimeThatDoesNotTakeLeavesTheListAlone_data() {
  QTest::addColumn<int>("exitCode");
  QTest::newRow("xdg-mime fails") << 3;
  // What xdg-mime does on a full disk: its edit fails, it exits 0.
  QTest::newRow("xdg-mime succeeds without effect") << 0;
}

void DesktopIntegrationTest::xdgMimeThatDoesNotTakeLeavesTheListAlone() {
  QFETCH(int, exitCode);
  QTemporaryDir tools;
  QVERIFY(writeBytes(DesktopIntegration::mimeAppsPath(), kUserList));
  auto d = integration();
  d.setXdgMime(fakeTool(tools.path(), "xdg-mime", exitCode));
  pictavo::LogCapture log;
  QCOMPARE(d.install(), DesktopIntegration::Result::Failed);
  QCOMPARE(readBytes(DesktopIntegration::mimeAppsPath()), kUserList);
  QVERIFY(log.startingWith(QStringLiteral("🔗")).isEmpty());
}

void DesktopIntegrationTest::editsTheListKeepingEveryLine() {
  // Without xdg-mime the list is edited here, every line of it kept byte for byte.
  QVERIFY(writeBytes(DesktopIntegration::mimeAppsPath(), kUserList));
  auto d = integration();
  QCOMPARE(d.install(), DesktopIntegration::Result::Installed);
  const QByteArray list = readBytes(DesktopIntegration::mimeAppsPath());
  QCOMPARE(list, QByteArray("[Default Applications]\nx-scheme-handler/pictavo=pictavo.desktop\n"
                            "text/html=firefox.desktop\n# M\xfcller\n"));
  QCOMPARE(d.install(), DesktopIntegration::Result::Unchanged);
}

void DesktopIntegrationTest::reportsAnUnwritableFolder() {
  // A file where the applications folder should be.
  const QString folder = QFileInfo(DesktopIntegration::desktopFilePath()).path();
  QVERIFY(writeText(folder, "not a folder"));
  auto d = integration();
  QCOMPARE(d.install(), DesktopIntegration::Result::Failed);
  QFile::remove(folder);
}

void DesktopIntegrationTest::failedWritesLeaveTheFilesAsTheyWere_data() {
  QTest::addColumn<bool>("fullDisk");
  QTest::addColumn<QString>("failing");  // the file whose write fails when injected
  QTest::addColumn<bool>("systemXdgMime");
  QTest::newRow("full disk") << true << QString() << false;
  QTest::newRow("full disk, the system's xdg-mime") << true << QString() << true;
  QTest::newRow("the entry cannot be written")
      << false << DesktopIntegration::desktopFileName << false;
  QTest::newRow("the list cannot be written") << false << QStringLiteral("mimeapps.list") << false;
}

void DesktopIntegrationTest::failedWritesLeaveTheFilesAsTheyWere() {
  QFETCH(bool, fullDisk);
  QFETCH(QString, failing);
  QFETCH(bool, systemXdgMime);
  FullDisk disk;
  QTemporaryDir plain;
  if (fullDisk && !disk.isMounted()) QSKIP(qPrintable(disk.skipReason()));
  const QString xdgMime = QStandardPaths::findExecutable("xdg-mime");
  if (systemXdgMime && xdgMime.isEmpty()) QSKIP("xdg-mime is not installed");
  OtherHome home(fullDisk ? disk.path() : plain.path());
  const QString entryPath = DesktopIntegration::desktopFilePath();
  const QString listPath = DesktopIntegration::mimeAppsPath();
  QVERIFY(entryPath.startsWith(fullDisk ? disk.path() : plain.path()));
  // With the system's xdg-mime the entry is current, so that only the list needs a change.
  const QByteArray oldEntry =
      systemXdgMime ? DesktopIntegration::desktopEntry("/new/place/pictavo").toUtf8()
                    : QByteArray("[Desktop Entry]\nName=Pictavo\nExec=/old/place/pictavo %u\n");
  QVERIFY(writeBytes(entryPath, oldEntry));
  QVERIFY(writeBytes(listPath, kUserList));
  QVERIFY(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        "/icons/hicolor/scalable/apps"));
  if (fullDisk)
    QVERIFY(disk.fill());
  else
    platform::setWriteFailureForTests(
        [failing](const QString& path) { return QFileInfo(path).fileName() == failing; });

  auto d = integration("/new/place/pictavo");
  if (systemXdgMime) d.setXdgMime(xdgMime);
  pictavo::LogCapture log;
  const DesktopIntegration::Result result = d.install();
  // The system's xdg-mime fails its edit quietly, then may still find the entry as the only
  // handler of the scheme, so the links can work; what matters there is the user's list.
  if (!systemXdgMime) QCOMPARE(result, DesktopIntegration::Result::Failed);
  QCOMPARE(readBytes(listPath), kUserList);
  if (failing != "mimeapps.list") QCOMPARE(readBytes(entryPath), oldEntry);
  QVERIFY2(log.startingWith(QStringLiteral("🔗 Installed")).isEmpty(),
           qPrintable(log.lines().join('\n')));
  if (!systemXdgMime) QVERIFY(!log.lines().isEmpty());  // the failure is told
}

QTEST_GUILESS_MAIN(DesktopIntegrationTest)
#include "tst_desktopintegration.moc"
