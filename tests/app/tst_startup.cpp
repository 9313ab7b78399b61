#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "AppRunFixture.h"
#include "app/StartupError.h"
#include "localbackend/LocalBackend.h"
#include "services/SettingsManager.h"
#include "support/DamagedFiles.h"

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
};

namespace {

// A first run's data: the seeded database and the signing key.
bool makeData(const QString& folder) {
  localbackend::LocalBackend backend(folder);
  return !backend.open();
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
  const QString faulty = root + "/" + file;
  const QByteArray before = QFileInfo(faulty).isFile() ? damaged::bytesOf(faulty) : QByteArray();

  QProcessEnvironment env = apprun::environmentIn(root);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("PICTAVO_TEST_STARTUP_ERROR", root + "/startup-error.json");
  QProcess run;
  run.setProcessEnvironment(env);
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
}

void StartupTest::dialogShowsEveryPartUnclipped_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << false;
  QTest::newRow("dark") << true;
}

// The dialog as the user sees it; the picture stays in the build folder
// (startup-error-light.png, startup-error-dark.png).
void StartupTest::dialogShowsEveryPartUnclipped() {
  QFETCH(bool, dark);
  QApplication::setPalette(dark ? SettingsManager::darkPalette() : SettingsManager::lightPalette());
  backend::Error error{backend::ErrorCode::DataLoss,
                       "The database /home/someone/.local/share/Pictavo/Pictavo/backend/"
                       "documents.sqlite cannot be used: it is damaged (Tree 4 page 7 cell 0: "
                       "invalid page number 1515870810)",
                       QVariantMap{{backend::kErrorFileKey,
                                    "/home/someone/.local/share/Pictavo/Pictavo/backend/"
                                    "documents.sqlite"}}};
  const StartupError startup = StartupError::fromBackend(error, "/unused");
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
  dialog->grab().save(
      QDir(QCoreApplication::applicationDirPath())
          .absoluteFilePath(dark ? "startup-error-dark.png" : "startup-error-light.png"));
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
