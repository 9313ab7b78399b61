#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include "platform/FileChooser.h"
#include "support/FakeFileChooserPortal.h"
#include "support/FakePortal.h"
#include "support/TestEnvironment.h"

namespace chooser = platform::FileChooser;

namespace {

// Collects the one answer of a chooser, and Qt's dialog when that was the chooser.
struct Answered {
  std::optional<std::optional<QStringList>> paths;
  QPointer<QFileDialog> dialog;
  int calls = 0;
  chooser::Answer answer() {
    return [this](std::optional<QStringList> chosen) {
      ++calls;
      paths = chosen;
    };
  }
  chooser::Shown shown() {
    return [this](QFileDialog* d) { dialog = d; };
  }
};

chooser::Request imagesRequest() {
  chooser::Request request;
  request.title = QStringLiteral("Select up to 3 image(s)");
  request.nameFilter = QStringLiteral("Images (*.png *.jpg)");
  return request;
}

}  // namespace

class TestFileChooser : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    m_pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QVERIFY(!m_pictures.isEmpty());
  }
  void init() {
    QSettings().clear();
    QDir(m_pictures).removeRecursively();
  }
  void cleanup() { QDir(m_pictures).removeRecursively(); }

  // The folder last chosen from while it is there, else Pictures while that is, else home.
  void startFolder_data() {
    QTest::addColumn<bool>("picturesExist");
    QTest::addColumn<QString>("remembered");  // "dir" a folder that exists, "gone" one removed
    QTest::addColumn<QString>("expected");    // "pictures", "home" or "dir"
    QTest::newRow("first time, with Pictures") << true << ""
                                               << "pictures";
    QTest::newRow("first time, no Pictures") << false << ""
                                             << "home";
    QTest::newRow("last chosen from") << true << "dir"
                                      << "dir";
    QTest::newRow("last folder gone") << true << "gone"
                                      << "pictures";
    QTest::newRow("last folder gone, no Pictures") << false << "gone"
                                                   << "home";
  }
  void startFolder() {
    QFETCH(bool, picturesExist);
    QFETCH(QString, remembered);
    QFETCH(QString, expected);
    if (picturesExist) QVERIFY(QDir().mkpath(m_pictures));
    QTemporaryDir dir;
    if (!remembered.isEmpty()) {
      chooser::rememberChoice({dir.filePath("photo.png"), dir.filePath("other.png")});
      if (remembered == "gone") dir.remove();
    }
    const QString want = expected == "pictures" ? m_pictures
                         : expected == "home"   ? QDir::homePath()
                                                : dir.path();
    QCOMPARE(chooser::startFolder(), want);
  }

  // The desktop's chooser where the portal offers one: asked with the title, the filters, the
  // start folder and whether several files may be chosen; its answer is the choice, and the
  // folder of an accepted choice is where the next one starts. A portal without a chooser
  // (settings alone) leaves it to Qt's dialog, as does one that refuses the call.
  void desktopChooser_data() {
    QTest::addColumn<QString>("portal");  // "chooser", "refusing" or "settings"
    QTest::addColumn<uint>("response");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("files chosen") << "chooser" << 0u << true;
    QTest::newRow("cancelled") << "chooser" << 1u << false;
    QTest::newRow("failed") << "chooser" << 2u << false;
    QTest::newRow("call refused") << "refusing" << 0u << true;
    QTest::newRow("settings only") << "settings" << 0u << true;
  }
  void desktopChooser() {
    QFETCH(QString, portal);
    QFETCH(uint, response);
    QFETCH(bool, accepted);
    if (!QDBusConnection::sessionBus().isConnected())
      QSKIP("no session bus (run through scripts/with-session)");
    QVERIFY(QDir().mkpath(m_pictures));
    QTemporaryDir files;
    const QStringList chosen{files.filePath("b.png"), files.filePath("a.png")};
    for (const QString& path : chosen) QVERIFY(QFile(path).open(QIODevice::WriteOnly));
    std::optional<FakeFileChooserPortal> fileChooser;
    std::optional<FakePortal> settings;
    if (portal == "settings") {
      settings.emplace();
      QVERIFY(settings->registerOnSessionBus());
    } else {
      fileChooser.emplace();
      QVERIFY(fileChooser->registerOnSessionBus());
      fileChooser->refuse = portal == "refusing";
      fileChooser->response = response;
      for (const QString& path : chosen) fileChooser->uris << QUrl::fromLocalFile(path).toString();
    }

    QObject context;
    Answered got;
    chooser::open(imagesRequest(), &context, got.answer(), got.shown());
    QVERIFY(!got.paths && !got.dialog);  // never inside the call
    QVERIFY(waitUntil([&] { return got.paths.has_value() || got.dialog; }));
    const bool desktops = portal == "chooser";
    QCOMPARE(!got.dialog, desktops);
    if (fileChooser) {
      QCOMPARE(fileChooser->calls, 1);
      QCOMPARE(fileChooser->lastTitle, QString("Select up to 3 image(s)"));
      QCOMPARE(fileChooser->lastOptions.value("multiple"), QVariant(true));
      QCOMPARE(fileChooser->lastOptions.value("current_folder").toByteArray(),
               QFile::encodeName(m_pictures) + QByteArray(1, '\0'));
      QVERIFY(fileChooser->lastOptions.contains("filters"));
    }
    if (got.dialog) {
      // Qt's dialog, in the same start folder, answered as a user would.
      QCOMPARE(QDir(got.dialog->directory()).absolutePath(), m_pictures);
      QCOMPARE(got.dialog->windowTitle(), QString("Select up to 3 image(s)"));
      QCOMPARE(got.dialog->fileMode(), QFileDialog::ExistingFiles);
      got.dialog->setDirectory(files.path());
      auto* name = got.dialog->findChild<QLineEdit*>("fileNameEdit");
      QVERIFY(name);
      name->setText("b.png");
      static_cast<QDialog*>(got.dialog.data())->accept();
    }
    QVERIFY(waitUntil([&] { return got.paths.has_value(); }));
    QTest::qWait(0);
    QCOMPARE(got.calls, 1);
    if (!accepted) {
      QCOMPARE(*got.paths, std::nullopt);
      QCOMPARE(chooser::startFolder(), m_pictures);
      return;
    }
    QVERIFY(got.paths->has_value());
    QCOMPARE(**got.paths, desktops ? chosen : QStringList{chosen[0]});
    QCOMPARE(chooser::startFolder(), QDir(files.path()).absolutePath());
  }

  // A chooser whose requester went away answers nobody, and Qt's dialog goes with it.
  void goneContextGetsNothing() {
    auto context = std::make_unique<QObject>();
    Answered got;
    chooser::open(imagesRequest(), context.get(), got.answer(), got.shown());
    QVERIFY(waitUntil([&] { return bool(got.dialog); }));
    context.reset();
    QVERIFY(!got.dialog);
    QTest::qWait(0);
    QCOMPARE(got.calls, 0);
  }

 private:
  QString m_pictures;
};

QTEST_MAIN(TestFileChooser)
#include "tst_filechooser.moc"
