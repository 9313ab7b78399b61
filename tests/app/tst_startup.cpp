#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>

#include "AppRunFixture.h"
#include "app/StartupError.h"
#include "localbackend/LocalBackend.h"
#include "services/SettingsManager.h"
#include "support/DamagedFiles.h"
#include "support/FullDisk.h"

// The faults that stop the real app at start-up: each ends the launch with status 1 and the
// start-up dialog's three parts (what is wrong, which file, what to do), and leaves the faulty
// file as it was. The app writes the dialog's parts to a file in place of showing it.
class StartupTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void faultStopsTheAppWithItsDialog_data();
  void faultStopsTheAppWithItsDialog();
  void dialogShowsEveryPartUnclipped_data();
  void dialogShowsEveryPartUnclipped();
  void linkHandlerDoesNotHoldTheFirstWindow();
  void quitDuringALongDecodeEndsAtOnce();
};

namespace {

// A first run's data: the seeded database and the signing key.
bool makeData(const QString& folder) {
  localbackend::LocalBackend backend(folder);
  return !backend.open();
}

// What the app says when it leaves picture work that is still running.
constexpr char kLeftPictureWork[] =
    "⚠️ Quit with pictures still decoding: their work is dropped";

// Whether the process is still running: an ended one that was not yet waited for (a zombie) has
// let go of everything it held.
bool isRunning(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  const qsizetype end = line.lastIndexOf(')');
  return end > 0 && line.size() > end + 2 && line.at(end + 2) != 'Z';
}

}  // namespace

void StartupTest::faultStopsTheAppWithItsDialog_data() {
  QTest::addColumn<QString>("fault");
  QTest::addColumn<QString>("problem");
  QTest::addColumn<QString>("file");  // below the run's root
  const QString data = QStringLiteral("data/Pictavo/Pictavo/backend");
  QTest::newRow("not a database") << "not a database"
                                  << "damaged" << data + "/documents.sqlite";
  QTest::newRow("damaged page") << "damaged page"
                                << "damaged" << data + "/documents.sqlite";
  QTest::newRow("damaged signing key") << "damaged signing key"
                                       << "damaged" << data + "/identity.key";
  QTest::newRow("read-only data folder") << "read-only data folder"
                                         << "read-only" << data;
  QTest::newRow("symlinked socket folder") << "symlinked socket folder"
                                           << "symbolic link" << QStringLiteral("run/pictavo");
  // Another process holds the data folder's lock for longer than a launch waits.
  QTest::newRow("data folder held")
      << "data folder held"
      << "still using this data" << QStringLiteral("data/Pictavo/Pictavo");
  // The data folder on a file system that takes no lock (NFS without its lock service): the
  // launch would run unguarded beside another.
  QTest::newRow("data folder without locks")
      << "data folder without locks"
      << "cannot lock its data" << QStringLiteral("data/Pictavo/Pictavo");
  // The disk rows mount a small tmpfs over the folder and fill it.
  QTest::newRow("full runtime disk")
      << "full runtime disk"
      << "disk that holds Pictavo's launch socket is full" << QStringLiteral("run/pictavo");
  QTest::newRow("full data disk, first start") << "full data disk, first start"
                                               << "disk that holds Pictavo's data is full" << data;
  QTest::newRow("full data disk") << "full data disk"
                                  << "disk that holds Pictavo's data is full" << data;
}

void StartupTest::faultStopsTheAppWithItsDialog() {
  QFETCH(QString, fault);
  QFETCH(QString, problem);
  QFETCH(QString, file);
  const QString app = apprun::executable();
  if (app.isEmpty()) QSKIP("the pictavo executable is not built");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString root = dir.path();
  const QString data = root + "/data/Pictavo/Pictavo/backend";
  QVERIFY(apprun::makeFolders(root));
  QVERIFY(QDir().mkpath(data));

  if (fault == "not a database") {
    QVERIFY(damaged::writeBytes(data + "/documents.sqlite",
                                QByteArray("just some words\n").repeated(300)));
  } else if (fault == "damaged page") {
    QVERIFY(makeData(data));
    QVERIFY(damaged::overwriteTablePage(data + "/documents.sqlite", "canvas-xl"));
  } else if (fault == "damaged signing key") {
    QVERIFY(makeData(data));
    QVERIFY(damaged::writeBytes(data + "/identity.key", "0123456789"));
  } else if (fault == "read-only data folder") {
    QVERIFY(makeData(data));
  } else if (fault == "symlinked socket folder") {
    QVERIFY(QDir().mkpath(root + "/elsewhere"));
    QVERIFY(QFile::link(root + "/elsewhere", root + "/run/pictavo"));
  }
  int heldLock = -1;
  const auto releaseLock = qScopeGuard([&] {
    if (heldLock >= 0) ::close(heldLock);
  });
  if (fault == "data folder held") {
    heldLock = ::open(QFile::encodeName(root + "/data/Pictavo/Pictavo/instance.lock").constData(),
                      O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(heldLock >= 0 && ::flock(heldLock, LOCK_EX | LOCK_NB) == 0);
  }
  std::optional<FullDisk> disk;
  if (fault.startsWith("full ")) {
    disk.emplace(root + (fault == "full runtime disk" ? "/run" : "/data"));
    if (!disk->isMounted()) QSKIP(qPrintable(disk->skipReason()));
    QVERIFY(QDir().mkpath(data));
    if (fault == "full data disk") {
      // The database and key of a first run (its pictures would not fit on the small disk).
      QVERIFY(makeData(root + "/made"));
      for (const char* name : {"/documents.sqlite", "/identity.key"})
        QVERIFY(QFile::copy(root + "/made" + name, data + name));
    }
    QVERIFY(disk->fill());
  }
  const QString database = data + "/documents.sqlite";
  const QByteArray databaseBefore =
      QFileInfo(database).isFile() ? damaged::bytesOf(database) : QByteArray();
  const QString faulty = root + "/" + file;
  const QByteArray before = QFileInfo(faulty).isFile() ? damaged::bytesOf(faulty) : QByteArray();

  QProcessEnvironment env = apprun::environmentIn(root);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("PICTAVO_TEST_STARTUP_ERROR", root + "/startup-error.json");
  QProcess run;
  run.setProcessEnvironment(env);
  if (fault == "data folder without locks") {
    env.insert("LD_PRELOAD", PICTAVO_FSSHIM);
    env.insert("PICTAVO_SHIM_LOCKS", "none");
    env.insert("PICTAVO_SHIM_LOCKS_UNDER", QFileInfo(root + "/data").canonicalFilePath());
    // The stand-in comes before the sanitizer's run-time in a sanitized build.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    run.setProcessEnvironment(env);
  }
  if (fault == "read-only data folder") {
    QString why;
    if (!damaged::runWithReadOnly(data, app, {}, run, &why)) QSKIP(qPrintable(why));
  } else {
    run.start(app, {});
    QVERIFY(run.waitForFinished(60000));
  }
  const QByteArray output = run.readAllStandardOutput() + run.readAllStandardError();
  QCOMPARE(run.exitStatus(), QProcess::NormalExit);
  QVERIFY2(run.exitCode() == 1, output.constData());

  const QJsonObject shown =
      QJsonDocument::fromJson(damaged::bytesOf(root + "/startup-error.json")).object();
  QVERIFY2(!shown.isEmpty(), output.constData());
  QVERIFY2(shown.value("problem").toString().contains(problem),
           qPrintable(shown.value("problem").toString()));
  QCOMPARE(shown.value("file").toString(), faulty);
  QVERIFY(shown.value("remedy").toString().contains("start Pictavo again"));
  if (!before.isEmpty()) QCOMPARE(damaged::bytesOf(faulty), before);
  // It waited for the data, and touched none of it.
  if (fault == "data folder held") {
    QVERIFY2(output.contains("Waiting for the Pictavo that is ending"), output.constData());
    QVERIFY(!QFileInfo::exists(database));
  }
  if (fault == "data folder without locks") {
    QVERIFY2(output.contains("No lock on the data folder: "), output.constData());
    QVERIFY(!shown.value("details").toString().isEmpty());
    QVERIFY(!QFileInfo::exists(database));
  }
  if (fault.startsWith("full ")) {
    // At once: a full disk is not a running instance that is slow to answer.
    QVERIFY2(!output.contains("No running instance answered"), output.constData());
    // In plain words: no SQLite text behind the details button either.
    const QString details = shown.value("details").toString();
    QVERIFY2(!details.contains("Unable to") && !details.contains("statement"), qPrintable(details));
    // The data is as it was; a first start leaves no empty database behind.
    QCOMPARE(QFileInfo::exists(database), !databaseBefore.isEmpty());
    if (!databaseBefore.isEmpty()) QCOMPARE(damaged::bytesOf(database), databaseBefore);
  }
}

// The desktop's tools register the link handler on a worker: the first window shows while
// xdg-mime (a stand-in on PATH that waits to be let go) is still running, and the handler is
// registered once it is let go.
void StartupTest::linkHandlerDoesNotHoldTheFirstWindow() {
  const QString app = apprun::executable();
  if (app.isEmpty()) QSKIP("the pictavo executable is not built");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString root = dir.path();
  QVERIFY(apprun::makeFolders(root));
  const QString tools = root + "/bin";
  QVERIFY(QDir().mkpath(tools));
  const QString release = root + "/release";
  QVERIFY(damaged::writeBytes(tools + "/xdg-mime",
                              "#!/bin/sh\n"
                              "echo \"$*\" >> \"$0.calls\"\n"
                              "case \"$1\" in\n"
                              "  default) while [ ! -e '" +
                                  release.toUtf8() +
                                  "' ]; do sleep 0.05; done\n"
                                  "    echo \"$2\" > \"$0.handler\" ;;\n"
                                  "  query) cat \"$0.handler\" ;;\n"
                                  "esac\n"));
  QVERIFY(damaged::writeBytes(tools + "/update-desktop-database", "#!/bin/sh\nexit 0\n"));
  for (const char* tool : {"/xdg-mime", "/update-desktop-database"})
    QVERIFY(QFile::setPermissions(tools + tool, QFile::ReadOwner | QFile::ExeOwner));

  QProcessEnvironment env = apprun::environmentIn(root);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("PATH", tools + ":" + env.value("PATH"));
  const QString shot = root + "/window.png";
  env.insert("PICTAVO_TEST_SHOTS", "rootHost=" + shot);
  QProcess run;
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start(app, {});
  const auto stop = qScopeGuard([&] {
    run.kill();
    run.waitForFinished(10000);
  });
  QByteArray output;
  auto said = [&](const QByteArray& line) {
    output += run.readAll();
    return output.contains(line);
  };
  QTRY_VERIFY2_WITH_TIMEOUT(said("Screenshot saved: " + shot.toUtf8()), output.constData(), 60000);
  QTRY_VERIFY_WITH_TIMEOUT(damaged::bytesOf(tools + "/xdg-mime.calls").startsWith("default "),
                           30000);
  // Still held: the window showed without waiting for it.
  QVERIFY(!QFileInfo::exists(tools + "/xdg-mime.handler"));

  QVERIFY(damaged::writeBytes(release, ""));
  QTRY_VERIFY2_WITH_TIMEOUT(said("Pictavo opens pictavo links"), output.constData(), 30000);
  QCOMPARE(damaged::bytesOf(tools + "/xdg-mime.handler").trimmed(), QByteArray("pictavo.desktop"));
  QVERIFY(QFileInfo::exists(root + "/data/applications/pictavo.desktop"));
}

// Ctrl+Q while large HEICs decode as chosen photos do, on a machine with one turn for processor
// work: a render runs beside the decode, the process ends without waiting for the decode, which
// it drops, and a launch made meanwhile never runs beside it: it waits for the ending process to
// let go of the data, then starts on it.
void StartupTest::quitDuringALongDecodeEndsAtOnce() {
  const QString app = apprun::executable();
  if (app.isEmpty()) QSKIP("the pictavo executable is not built");
  const QString image = QStringLiteral(PICTAVO_TEST_DATA "/long-decode.heic");
  QVERIFY(QFileInfo::exists(image));
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString root = dir.path();
  QVERIFY(apprun::makeFolders(root));
  QProcessEnvironment env = apprun::environmentIn(root);
  env.insert("QT_QPA_PLATFORM", "offscreen");

  QProcess first;
  QProcessEnvironment firstEnv = env;
  // Chosen five times at once, as a user may pick several photos: seconds of decoding each.
  firstEnv.insert("PICTAVO_TEST_QUIT_DURING_DECODE",
                  QStringList(5, image).join(QDir::listSeparator()));
  // A machine of two cores.
  firstEnv.insert("PICTAVO_PROCESSOR_TURNS", "1");
  first.setProcessEnvironment(firstEnv);
  first.setProcessChannelMode(QProcess::MergedChannels);
  QProcess second;
  second.setProcessEnvironment(env);
  second.setProcessChannelMode(QProcess::MergedChannels);
  const auto stop = qScopeGuard([&] {
    for (QProcess* run : {&first, &second}) {
      run->kill();
      run->waitForFinished(10000);
    }
  });
  first.start(app, {});
  QVERIFY(first.waitForStarted(10000));
  QByteArray firstOutput;
  QTRY_VERIFY2_WITH_TIMEOUT((firstOutput += first.readAll()).contains("🧪 Quit during a decode"),
                            firstOutput.constData(), 90000);
  QVERIFY2(firstOutput.contains("🧪 Decoding "), firstOutput.constData());
  // The render came while the decode still ran.
  QVERIFY2(firstOutput.contains("🧪 Rendered during a decode"), firstOutput.constData());
  QVERIFY2(!firstOutput.contains("🧪 Decoded"), firstOutput.constData());

  // Once the ending instance no longer listens, a launch becomes the next one.
  const QString socket =
      QStringLiteral("%1/run/pictavo/pictavo-%2.socket").arg(root).arg(::getuid());
  QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(socket), 30000);
  const qint64 firstPid = first.processId();
  second.start(app, {});
  QVERIFY(second.waitForStarted(10000));

  // Its window shows only once the first process is gone.
  QByteArray secondOutput;
  QElapsedTimer waited;
  waited.start();
  while (!secondOutput.contains("Backend client initialized") &&
         second.state() != QProcess::NotRunning && waited.elapsed() < 90000) {
    second.waitForReadyRead(20);
    secondOutput += second.readAll();
    const bool firstRunning = isRunning(firstPid);
    QVERIFY2(!secondOutput.contains("Backend client initialized") || !firstRunning,
             "a second instance runs beside the ending one on the same data");
  }
  QVERIFY2(secondOutput.contains("Backend client initialized"), secondOutput.constData());
  // It may be known to be gone already: a wait for a process that ended says false.
  QVERIFY(first.state() == QProcess::NotRunning || first.waitForFinished(30000));
  firstOutput += first.readAll();
  QCOMPARE(first.exitStatus(), QProcess::NormalExit);
  QCOMPARE(first.exitCode(), 0);
  // It left with the decode still running rather than wait for it (how soon is the quit
  // benchmark's figure).
  QVERIFY2(firstOutput.contains(kLeftPictureWork), firstOutput.constData());
  QVERIFY2(!firstOutput.contains("ERROR: AddressSanitizer"), firstOutput.constData());
}

void StartupTest::dialogShowsEveryPartUnclipped_data() {
  QTest::addColumn<bool>("dark");
  QTest::addColumn<QString>("fault");
  QTest::newRow("light") << false << "damaged";
  QTest::newRow("dark") << true << "damaged";
  // The longest problem the dialog says.
  QTest::newRow("no lock, light") << false << "no lock";
}

// The dialog as the user sees it; the picture stays in the build folder
// (startup-error-light.png, startup-error-dark.png, startup-error-no-lock-light.png).
void StartupTest::dialogShowsEveryPartUnclipped() {
  QFETCH(bool, dark);
  QFETCH(QString, fault);
  QApplication::setPalette(dark ? SettingsManager::darkPalette() : SettingsManager::lightPalette());
  backend::Error error{backend::ErrorCode::DataLoss,
                       "The database /home/someone/.local/share/Pictavo/Pictavo/backend/"
                       "documents.sqlite cannot be used: it is damaged (Tree 4 page 7 cell 0: "
                       "invalid page number 1515870810)",
                       QVariantMap{{backend::kErrorFileKey,
                                    "/home/someone/.local/share/Pictavo/Pictavo/backend/"
                                    "documents.sqlite"}}};
  const StartupError startup =
      fault == "no lock"
          ? StartupError::fromUnusableLock("/home/someone/.local/share/Pictavo/Pictavo", ENOLCK)
          : StartupError::fromBackend(error, "/unused");
  auto dialog = makeStartupDialog(startup);
  dialog->show();
  QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));

  QStringList shown;
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    shown << label->text();
    const int needed =
        label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    QVERIFY2(needed <= label->height() &&
                 (label->wordWrap() || label->sizeHint().width() <= label->width()),
             qPrintable("clipped: " + label->text()));
  }
  const QString all = shown.join('\n');
  QVERIFY2(all.contains(startup.problem), qPrintable(all));
  QVERIFY2(all.contains(startup.file), qPrintable(all));
  QVERIFY2(all.contains(startup.remedy), qPrintable(all));
  QCOMPARE(dialog->palette().color(QPalette::Window),
           (dark ? SettingsManager::darkPalette() : SettingsManager::lightPalette())
               .color(QPalette::Window));
  dialog->grab().save(QDir(QCoreApplication::applicationDirPath())
                          .absoluteFilePath(QStringLiteral("startup-error%1-%2.png")
                                                .arg(fault == "no lock" ? "-no-lock" : "",
                                                     dark ? "dark" : "light")));
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
