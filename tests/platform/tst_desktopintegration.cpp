#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "platform/DesktopIntegration.h"

namespace {

QString readText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeText(const QString& path, const QString& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

// A stand-in for a desktop tool: records its arguments and XDG_CONFIG_HOME, then exits with
// the given code.
QString fakeTool(const QString& folder, const QString& name, int exitCode) {
  const QString path = folder + "/" + name;
  writeText(path, QStringLiteral("#!/bin/sh\necho \"$@\" >> \"%1.log\"\n"
                                 "echo \"$XDG_CONFIG_HOME\" >> \"%1.log\"\nexit %2\n")
                      .arg(path)
                      .arg(exitCode));
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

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
  void fallsBackWhenXdgMimeFails();
  void reportsAnUnwritableFolder();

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
  // A tool that "succeeds" but writes nothing: the check afterwards finds no default and the
  // entry is written directly, so the link works either way.
  auto d = integration();
  const QString xdgMime = fakeTool(tools.path(), "xdg-mime", 0);
  const QString updateDb = fakeTool(tools.path(), "update-desktop-database", 0);
  d.setXdgMime(xdgMime);
  d.setUpdateDesktopDatabase(updateDb);
  QCOMPARE(d.install(), DesktopIntegration::Result::Installed);

  const QStringList xdgLog = readText(xdgMime + ".log").split('\n');
  QCOMPARE(xdgLog.value(0), QStringLiteral("default pictavo.desktop x-scheme-handler/pictavo"));
  QCOMPARE(xdgLog.value(1), QStandardPaths::writableLocation(QStandardPaths::ConfigLocation));
  QCOMPARE(readText(updateDb + ".log").split('\n').value(0),
           QFileInfo(DesktopIntegration::desktopFilePath()).path());
  QCOMPARE(DesktopIntegration::defaultHandler(readText(DesktopIntegration::mimeAppsPath())),
           QStringLiteral("pictavo.desktop"));

  // Nothing to do the second time: neither tool runs again.
  QCOMPARE(d.install(), DesktopIntegration::Result::Unchanged);
  QCOMPARE(readText(xdgMime + ".log").count('\n'), 2);
}

void DesktopIntegrationTest::fallsBackWhenXdgMimeFails() {
  QTemporaryDir tools;
  QVERIFY(writeText(DesktopIntegration::mimeAppsPath(),
                    "[Default Applications]\ntext/html=firefox.desktop\n"));
  auto d = integration();
  d.setXdgMime(fakeTool(tools.path(), "xdg-mime", 3));
  QCOMPARE(d.install(), DesktopIntegration::Result::Installed);
  const QString list = readText(DesktopIntegration::mimeAppsPath());
  QCOMPARE(DesktopIntegration::defaultHandler(list), QStringLiteral("pictavo.desktop"));
  QVERIFY(list.contains("text/html=firefox.desktop"));
}

void DesktopIntegrationTest::reportsAnUnwritableFolder() {
  // A file where the applications folder should be.
  const QString folder = QFileInfo(DesktopIntegration::desktopFilePath()).path();
  QVERIFY(writeText(folder, "not a folder"));
  auto d = integration();
  QCOMPARE(d.install(), DesktopIntegration::Result::Failed);
  QFile::remove(folder);
}

QTEST_GUILESS_MAIN(DesktopIntegrationTest)
#include "tst_desktopintegration.moc"
