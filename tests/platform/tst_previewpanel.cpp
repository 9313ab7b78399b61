#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "platform/ImageDecoder.h"
#include "platform/PreviewPanel.h"
#include "support/HeldThreadPool.h"
#include "support/TestEnvironment.h"
#include "support/TestImages.h"

using platform::PreviewPanel;

namespace {

class FileItem : public platform::PreviewItem {
 public:
  explicit FileItem(QString path) : m_path(std::move(path)) {}
  QString previewItemPath() const override { return m_path; }
  QString previewItemTitle() const override { return QFileInfo(m_path).fileName(); }

 private:
  QString m_path;
};

// A data source of one file that counts what the window asks of it.
class Controller : public platform::PreviewPanelController {
 public:
  QString file;
  int rights = 0;
  int begins = 0;
  int ends = 0;

  int numberOfPreviewItems(PreviewPanel&) override { return file.isEmpty() ? 0 : 1; }
  std::shared_ptr<platform::PreviewItem> previewItemAt(PreviewPanel&, int) override {
    return std::make_shared<FileItem>(file);
  }
  bool handlePreviewEvent(PreviewPanel&, QKeyEvent& event) override {
    if (event.type() != QEvent::KeyPress || event.key() != Qt::Key_Right) return false;
    ++rights;
    return true;
  }
  void beginPreviewPanelControl(PreviewPanel&) override { ++begins; }
  void endPreviewPanelControl(PreviewPanel&) override { ++ends; }
};

QString pngFile(const QString& folder, const QString& name, const QColor& color) {
  const QString path = QDir(folder).filePath(name);
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(color);
  image.save(path, "PNG");
  return path;
}

}  // namespace

class PreviewPanelTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void cleanup();

  void controlBeginsOnShowAndEndsOnClose();
  void closesWhenItsControllerGoes();
  void staleDecodeNeverShows();
  void unreadableFileSaysSo();
  void resizedWindowNeverWaitsForQtsPool_data();
  void resizedWindowNeverWaitsForQtsPool();

 private:
  QTemporaryDir m_dir;
};

void PreviewPanelTest::cleanup() {
  PreviewPanel::setDecoderForTesting({});
  PreviewPanel::shared()->setController(nullptr);
  PreviewPanel::shared()->hide();
}

void PreviewPanelTest::controlBeginsOnShowAndEndsOnClose() {
  Controller controller;
  controller.file = pngFile(m_dir.path(), QStringLiteral("one.png"), Qt::red);
  PreviewPanel* panel = PreviewPanel::shared();
  QCOMPARE(PreviewPanel::sharedIfExists(), panel);
  panel->setController(&controller);
  QCOMPARE(controller.begins, 0);  // a hidden window gives no control
  QSignalSpy shown(panel, &PreviewPanel::imageShown);
  panel->makeKeyAndOrderFront();
  QCOMPARE(controller.begins, 1);
  QVERIFY(shown.wait());
  QCOMPARE(panel->windowTitle(), QStringLiteral("one.png"));
  // Keys reach the controller first; what it leaves, the window handles (Escape closes).
  QTest::keyClick(panel, Qt::Key_Right);
  QCOMPARE(controller.rights, 1);
  QTest::keyClick(panel, Qt::Key_Escape);
  QVERIFY(!PreviewPanel::isSharedVisible());
  QCOMPARE(controller.ends, 1);
  // The window system's close ends control the same way.
  panel->makeKeyAndOrderFront();
  panel->close();
  QCOMPARE(controller.ends, 2);
  QVERIFY(!panel->isVisible());
}

void PreviewPanelTest::closesWhenItsControllerGoes() {
  auto* controller = new Controller;
  controller->file = pngFile(m_dir.path(), QStringLiteral("owner.png"), Qt::green);
  PreviewPanel* panel = PreviewPanel::shared();
  panel->setController(controller);
  panel->makeKeyAndOrderFront();
  QVERIFY(PreviewPanel::isSharedVisible());
  delete controller;
  QVERIFY(!PreviewPanel::isSharedVisible());
  QCOMPARE(panel->controller(), nullptr);
  QTest::keyClick(panel, Qt::Key_Right);  // finds no owner, and nothing breaks
}

void PreviewPanelTest::staleDecodeNeverShows() {
  const QString first = pngFile(m_dir.path(), QStringLiteral("first.png"), Qt::red);
  const QString second = pngFile(m_dir.path(), QStringLiteral("second.png"), Qt::green);
  const QString third = pngFile(m_dir.path(), QStringLiteral("third.png"), Qt::blue);
  QSemaphore firstMayFinish;
  QStringList decoded;
  QMutex mutex;
  PreviewPanel::setDecoderForTesting([&](const QString& path) {
    {
      QMutexLocker lock(&mutex);
      decoded.append(QFileInfo(path).fileName());
    }
    if (path == first) firstMayFinish.acquire();
    return QImage(path);
  });
  const auto decodedCount = [&] {
    QMutexLocker lock(&mutex);
    return decoded.size();
  };

  PreviewPanel* panel = PreviewPanel::shared();
  QSignalSpy shown(panel, &PreviewPanel::imageShown);
  Controller controller;
  controller.file = first;
  panel->setController(&controller);
  panel->makeKeyAndOrderFront();
  QTRY_COMPARE(decodedCount(), 1);  // the first file's decode has started and waits
  controller.file = second;         // queued behind the first; skipped before it starts
  panel->reloadData();
  controller.file = third;
  panel->reloadData();
  QCOMPARE(panel->shownFile(), third);
  firstMayFinish.release();
  QVERIFY(shown.wait());
  QCOMPARE(shown.size(), 1);
  QCOMPARE(shown.first().first().toString(), third);
  QCOMPARE(panel->paintedFile(), third);
  QCOMPARE(panel->windowTitle(), QStringLiteral("third.png"));
  QMutexLocker lock(&mutex);
  QCOMPARE(decoded, QStringList({QStringLiteral("first.png"), QStringLiteral("third.png")}));
}

void PreviewPanelTest::unreadableFileSaysSo() {
  const QString broken = QDir(m_dir.path()).filePath(QStringLiteral("broken.png"));
  QFile file(broken);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(testimages::pngBytes(Qt::red).left(40));  // a PNG cut short
  file.close();
  PreviewPanel* panel = PreviewPanel::shared();
  QSignalSpy shown(panel, &PreviewPanel::imageShown);
  Controller controller;
  controller.file = pngFile(m_dir.path(), QStringLiteral("before.png"), Qt::red);
  panel->setController(&controller);
  panel->makeKeyAndOrderFront();
  QVERIFY(shown.wait());

  controller.file = broken;
  panel->reloadData();
  QTRY_COMPARE(panel->paintedFile(), broken);
  QCOMPARE(shown.size(), 1);
  QCOMPARE(panel->windowTitle(), QStringLiteral("broken.png"));
  // The window says so rather than keep the earlier picture under the new title.
  const QImage grabbed = panel->grab().toImage();
  QVERIFY(grabbed.pixelColor(grabbed.width() / 2, grabbed.height() / 2) != QColor(Qt::red));
  // Asked again, the file is read again; a readable one then shows.
  controller.file = pngFile(m_dir.path(), QStringLiteral("good.png"), Qt::green);
  panel->reloadData();
  QVERIFY(shown.wait());
  QCOMPARE(panel->paintedFile(), controller.file);
}

void PreviewPanelTest::resizedWindowNeverWaitsForQtsPool_data() {
  QTest::addColumn<QSize>("size");
  QTest::newRow("made smaller") << QSize(400, 300);
  QTest::newRow("made larger") << QSize(900, 700);
}

// A window resized over a large picture repaints at once without scaling it in the paint (Qt
// would split that over its global pool and wait there); the picture for the new size follows.
void PreviewPanelTest::resizedWindowNeverWaitsForQtsPool() {
  QFETCH(QSize, size);
  // A file of its own for each row: the window does not read again the file it shows.
  const QString path = QDir(m_dir.path()).filePath(
      QStringLiteral("large-%1x%2.png").arg(size.width()).arg(size.height()));
  QImage large(2400, 1600, QImage::Format_ARGB32);
  large.fill(Qt::red);
  QVERIFY(large.save(path, "PNG"));
  PreviewPanel* panel = PreviewPanel::shared();
  panel->resize(720, 600);
  QSignalSpy shown(panel, &PreviewPanel::imageShown);
  Controller controller;
  controller.file = path;
  panel->setController(&controller);
  panel->makeKeyAndOrderFront();
  // A large file, decoded by a lowered worker: on a loaded machine that comes well after the
  // rest, so the wait allows it.
  QVERIFY(waitUntil([&] { return !shown.isEmpty(); }, 30000));
  const auto red = [](const QImage& shot) {
    return shot.pixelColor(shot.width() / 2, shot.height() / 2) == QColor(Qt::red);
  };
  QVERIFY(red(panel->grab().toImage()));

  HeldThreadPool pictures;  // the copy for the new size waits
  panel->resize(size);
  const std::optional<QImage> shot = grabBesideHeldGlobalPool(*panel);
  QVERIFY2(shot, "the paint waited for Qt's pool");
  pictures.release();
  QVERIFY(waitUntil([&] { return red(panel->grab().toImage()); }, 30000));
}

QTEST_MAIN(PreviewPanelTest)
#include "tst_previewpanel.moc"
