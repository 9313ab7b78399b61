#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include "platform/CopiedImages.h"
#include "platform/PrivateTempFolder.h"
#include "platform/ShareMenu.h"
#include "support/FileSandbox.h"
#include "support/XvfbChild.h"

namespace {

QImage picture(int width, int height, int seed) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, qRgba(x * 3 + seed, y * 5, seed * 40, 255));
  return image;
}

// Copy Image of the share menu over items; the files it put on the clipboard (empty when it
// failed or said nothing).
QList<QUrl> copyThroughTheMenu(const QList<platform::ShareItem>& items) {
  QWidget parent;
  QStringList reports;
  platform::ShareMenu::popup(items, QPoint(10, 10), &parent,
                             [&](const QString& message, bool) { reports << message; });
  auto* menu = parent.findChild<QMenu*>("shareMenu");
  if (!menu) return {};
  for (QAction* action : menu->actions())
    if (action->text().startsWith(QLatin1String("Copy ")) && action->text() != "Copy Link")
      action->trigger();
  if (!QTest::qWaitFor([&] { return !reports.isEmpty(); }, 20000)) return {};
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data ? data->urls() : QList<QUrl>();
}

QStringList filesUnder(const QString& folder) {
  QStringList files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  files.sort();
  return files;
}

// A file of the copied images' folder whose last use was hoursAgo.
QString oldCopy(const QString& content, const QString& name, int hoursAgo) {
  const QString folder = platform::CopiedImages::folder() + "/" + content;
  QDir().mkpath(folder);
  const QString path = folder + "/" + name;
  QFile file(path);
  // Written out before its time is set, which a later write would change.
  if (!file.open(QIODevice::WriteOnly) || file.write("picture") != 7 || !file.flush()) return {};
  file.setFileTime(QDateTime::currentDateTime().addSecs(-qint64(hoursAgo) * 3600),
                   QFileDevice::FileModificationTime);
  return path;
}

}  // namespace

class CopiedImagesTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(m_sandbox.isValid());
    QStandardPaths::setTestModeEnabled(true);
  }
  void init() { QDir(platform::CopiedImages::folder()).removeRecursively(); }

  // What Copy Image put on the clipboard still pastes once the run's temporary folder is gone,
  // as it is at quit: another program, in a process of its own, reads the clipboard's files.
  // Copying the same images again puts the same files there, and writes none.
  void copiedImagesStayPasteableAfterTheRun() {
    XVFB_CHILD_OR_RETURN("PICTAVO_COPIED_IMAGES_CHILD", "copiedImagesStayPasteableAfterTheRun");
    const QList<QImage> images{picture(64, 48, 1), picture(40, 30, 2)};
    QList<platform::ShareItem> items;
    for (const QImage& image : images) items << platform::ShareItem{image, {}, {}, {}};
    items[0].fileName = QStringLiteral("Pictavo_2026-01-02_03-04-05.png");
    const QList<QUrl> files = copyThroughTheMenu(items);
    QCOMPARE(files.size(), 2);

    // What the quit does to the run's own folder.
    platform::PrivateTempFolder::shared().clear();
    QTemporaryDir out;
    QProcess reader;
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(QStringLiteral(PICTAVO_DESKTOP_RECEIVER), {"paste", out.filePath("pasted")});
    // The clipboard is served from this process's event loop while the other one reads it.
    QVERIFY(QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 20000));
    const QByteArray said = reader.readAll();
    QVERIFY2(said.contains("urls 2\n") && said.contains("read "), said.constData());
    QCOMPARE(QImage(out.filePath("pasted")).convertToFormat(QImage::Format_ARGB32), images[0]);
    QCOMPARE(QFileInfo(files[0].toLocalFile()).fileName(), items[0].fileName);
    for (const QUrl& file : files) QVERIFY(QFileInfo::exists(file.toLocalFile()));
    const QStringList written = filesUnder(platform::CopiedImages::folder());
    QCOMPARE(written.size(), 2);
    // Only the user's to read.
    QCOMPARE(QFileInfo(platform::CopiedImages::folder()).permissions().toInt() & 0x0077, 0);

    QCOMPARE(copyThroughTheMenu(items), files);
    QCOMPARE(filesUnder(platform::CopiedImages::folder()), written);
  }

  // A later start removes the copies of a content whose files were all last used more than
  // the kept days ago (a copy used again is as new as that use), and nothing else.
  void sweepRemovesOldCopiesOnly_data() {
    QTest::addColumn<int>("hoursAgo");
    QTest::addColumn<int>("secondHoursAgo");  // another file of the same content; -1 none
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("removed");
    const QString content = QStringLiteral("0123456789abcdef0123456789abcdef");
    const int keptHours = platform::CopiedImages::kKeepDays * 24;
    QTest::newRow("an hour ago") << 1 << -1 << content << false;
    QTest::newRow("just inside the days kept") << keptHours - 1 << -1 << content << false;
    QTest::newRow("older than the days kept") << keptHours + 1 << -1 << content << true;
    QTest::newRow("old, with a file of it used since") << keptHours + 5 << 2 << content << false;
    QTest::newRow("old, both files") << keptHours + 5 << keptHours + 9 << content << true;
    QTest::newRow("old, a folder not of ours") << keptHours + 5 << -1 << "photos" << false;
  }
  void sweepRemovesOldCopiesOnly() {
    QFETCH(int, hoursAgo);
    QFETCH(int, secondHoursAgo);
    QFETCH(QString, folder);
    QFETCH(bool, removed);
    const QString file = oldCopy(folder, "Image.png", hoursAgo);
    QVERIFY(!file.isEmpty());
    if (secondHoursAgo >= 0) QVERIFY(!oldCopy(folder, "Image 2.png", secondHoursAgo).isEmpty());
    const QString recent = oldCopy("fedcba9876543210fedcba9876543210", "Image.png", 1);
    platform::CopiedImages::sweep(QDateTime::currentDateTime());
    QCOMPARE(QFileInfo::exists(file), !removed);
    QCOMPARE(QFileInfo::exists(QFileInfo(file).absolutePath()), !removed);
    QVERIFY(QFileInfo::exists(recent));
  }

 private:
  FileSandbox m_sandbox;
};

QTEST_MAIN(CopiedImagesTest)
#include "tst_copiedimages.moc"
