#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <thread>

#include "platform/AtomicWrite.h"
#include "platform/CopiedImages.h"
#include "platform/FileWriter.h"
#include "platform/PrivateTempFolder.h"
#include "platform/ShareMenu.h"
#include "platform/WriteRecord.h"
#include "support/FileSandbox.h"
#include "support/FullDisk.h"
#include "support/HeldThreadPool.h"
#include "support/TestEnvironment.h"

namespace {

// The child runs of the sweep tests: "crash" makes its folder and dies without a clean-up;
// "live" makes its folder and waits for a line on its input.
const char kChildRun[] = "FILEWRITER_TEST_CHILD_RUN";
// The child writes of the crash tests: writes kChildFileName into kChildFolder and kills itself
// at the step named in kChildWrite, naming as refused in kChildRefused.
const char kChildWrite[] = "FILEWRITER_TEST_CHILD_WRITE";
const char kChildFolder[] = "FILEWRITER_TEST_CHILD_FOLDER";
const char kChildRefused[] = "FILEWRITER_TEST_CHILD_REFUSED";
const char kChildFileName[] = "1.jpg";
// The child notes its folders in this record, as the app does.
const char kChildRecord[] = "FILEWRITER_TEST_CHILD_RECORD";
// When set, the child downloads into a folder it makes: this many files whole, then the one it
// is killed in.
const char kChildDownloaded[] = "FILEWRITER_TEST_CHILD_DOWNLOADED";
const char kDownloadFolder[] = "Pictavo_2026-01-02_03-04-05";

// Larger than one write's buffer, and different at every offset, so a short copy shows.
QByteArray childBytes() {
  QByteArray bytes(300 * 1024, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
  return bytes;
}

int childRun(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The app's own folder, which exit clears.
  std::printf("%s\n", qPrintable(platform::PrivateTempFolder::shared().path()));
  std::fflush(stdout);
  if (qgetenv(kChildRun) == "crash") std::_Exit(0);
  char line[8];
  std::fgets(line, sizeof line, stdin);
  return 0;
}

int childWrite() {
  const QByteArray step = qgetenv(kChildWrite);
  platform::setRefusedNamingForTests(qEnvironmentVariableIntValue(kChildRefused));
  if (qEnvironmentVariableIsSet(kChildRecord))
    platform::setWriteRecord(qEnvironmentVariable(kChildRecord));
  QString folder = qEnvironmentVariable(kChildFolder);
  QString name = kChildFileName;
  if (qEnvironmentVariableIsSet(kChildDownloaded)) {
    const auto made = platform::createNewFolder(folder, kDownloadFolder);
    if (!made.ok()) return 4;
    folder = made.path;
    const int whole = qEnvironmentVariableIntValue(kChildDownloaded);
    for (int i = 1; i <= whole; ++i)
      if (!platform::writeNewFile(folder, QStringLiteral("%1.jpg").arg(i), childBytes()).ok())
        return 5;
    name = QStringLiteral("%1.jpg").arg(whole + 1);
  }
  platform::setWriteStepHookForTests([step](const char* reached) {
    if (step == reached) std::raise(SIGKILL);
  });
  platform::writeNewFile(folder, name, childBytes());
  return 3;  // the step was never reached
}

// Runs childWrite in a child with the given environment and answers whether it was killed.
bool killedChildWrite(const QMap<QString, QString>& settings) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (auto it = settings.cbegin(); it != settings.cend(); ++it)
    environment.insert(it.key(), it.value());
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(), {});
  return child.waitForFinished(60000) && child.exitStatus() == QProcess::CrashExit;
}

bool isOwnTemporaryName(const QString& name) {
  return QRegularExpression("^\\.pictavo-partial-[A-Za-z0-9]{8}$").match(name).hasMatch();
}

// Sets the file's modification time minutes away from now.
bool touchMinutesFromNow(const QString& path, int minutes) {
  const QDateTime when = QDateTime::currentDateTime().addSecs(qint64(minutes) * 60);
  struct timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
  return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) ==
         0;
}

// Starts this executable as a child run in mode and answers the folder it made.
QString startChildRun(QProcess& child, const char* mode) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kChildRun, mode);
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(), {});
  if (!child.waitForStarted() || !child.waitForReadyRead(60000)) return QString();
  return QString::fromLocal8Bit(child.readLine()).trimmed();
}

// Everything a folder holds, hidden entries too, each file with its bytes; links not followed.
QMap<QString, QByteArray> contentsOf(const QString& folder) {
  QMap<QString, QByteArray> found;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    found.insert(path.mid(folder.size()),
                 it.fileInfo().isSymLink()
                     ? "link to " + QFile::encodeName(it.fileInfo().symLinkTarget())
                 : it.fileInfo().isDir() ? QByteArray("folder")
                                         : FileSandbox::read(path));
  }
  return found;
}

// A picture whose pixels differ, so a wrong copy shows.
QImage picture(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgba(x * 4, y * 4, 128, 255));
  return image;
}

QByteArray pngBytes(const QImage& image) {
  return platform::imageFileData(image, {}, QStringLiteral("png"));
}

mode_t modeOf(const QString& path) {
  struct stat info {};
  ::lstat(QFile::encodeName(path).constData(), &info);
  return info.st_mode & 07777;
}

// Catches what QDesktopServices would open.
class OpenedFiles : public QObject {
  Q_OBJECT
 public:
  OpenedFiles() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
  ~OpenedFiles() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  QList<QUrl> urls;
 public Q_SLOTS:
  void open(const QUrl& url) { urls.append(url); }
};

QAction* actionNamed(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions())
    if (action->text() == text) return action;
  return nullptr;
}

}  // namespace

class FileWriterTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void init();
  void cleanup();

  void takenNamesGetNumbers_data();
  void takenNamesGetNumbers();
  void takenFolderNamesGetNumbers();
  void refusesNamesThatAreNotPlain_data();
  void refusesNamesThatAreNotPlain();
  void racingWritersEachGetTheirOwnFile_data();
  void racingWritersEachGetTheirOwnFile();
  void aKilledWriteLeavesNothingOrTheWholeFile_data();
  void aKilledWriteLeavesNothingOrTheWholeFile();
  void failedWritesLeaveNoFile_data();
  void failedWritesLeaveNoFile();
  void downloadsFolderIsCreated();
  void backgroundWritesRunOnThePool();
  void aKilledDownloadIsSweptAtTheNextStart_data();
  void aKilledDownloadIsSweptAtTheNextStart();

  void privateFolderIsTheRunsOwn();
  void removesOnlyItsOwnFiles();
  void removeLaterRemovesAfterTheDelay();
  void sweepRemovesOnlyFoldersOfDeadRuns_data();
  void sweepRemovesOnlyFoldersOfDeadRuns();

  void shareMenuCopiesTheImages_data();
  void shareMenuCopiesTheImages();
  void shareMenuCopiesTheLinks();
  void shareMenuOpensACopyWithTheDefaultApp();
  void shareMenuSavesAs();

 private:
  std::unique_ptr<FileSandbox> m_sandbox;
  QString m_folder;
};

void FileWriterTest::initTestCase() {
  m_sandbox = std::make_unique<FileSandbox>();
  QVERIFY(m_sandbox->isValid());
  QStandardPaths::setTestModeEnabled(true);
  QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
           m_sandbox->downloads());
}

void FileWriterTest::init() {
  m_sandbox->emptyDownloads();
  m_folder = m_sandbox->downloads();
}

void FileWriterTest::cleanup() {
  platform::setWriteFailureForTests({});
  platform::setRefusedNamingForTests(0);
  platform::setWriteRecord({});
  platform::PrivateTempFolder::shared().clear();
}

void FileWriterTest::takenNamesGetNumbers_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QStringList>("written");
  QTest::newRow("extension") << "Pictavo_2026-01-02_03-04-05.png"
                             << QStringList{"Pictavo_2026-01-02_03-04-05.png",
                                            "Pictavo_2026-01-02_03-04-05 (2).png",
                                            "Pictavo_2026-01-02_03-04-05 (3).png"};
  QTest::newRow("no extension") << "notes" << QStringList{"notes", "notes (2)", "notes (3)"};
  QTest::newRow("leading dot") << ".hidden" << QStringList{".hidden", ".hidden (2)", ".hidden (3)"};
  QTest::newRow("two dots") << "a.tar.gz"
                            << QStringList{"a.tar.gz", "a.tar (2).gz", "a.tar (3).gz"};
}

void FileWriterTest::takenNamesGetNumbers() {
  QFETCH(QString, name);
  QFETCH(QStringList, written);
  for (int i = 0; i < written.size(); ++i) {
    const auto result = platform::writeNewFile(m_folder, name, QByteArray::number(i));
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.path, m_folder + "/" + written[i]);
  }
  // Every earlier file kept its own bytes.
  for (int i = 0; i < written.size(); ++i)
    QCOMPARE(FileSandbox::read(m_folder + "/" + written[i]), QByteArray::number(i));
  QCOMPARE(FileSandbox::entries(m_folder).size(), written.size());
}

void FileWriterTest::takenFolderNamesGetNumbers() {
  const QString name = "Pictavo_2026-01-02_03-04-05";
  QVERIFY(QDir().mkpath(m_folder + "/" + name));
  QVERIFY(FileSandbox::write(m_folder + "/" + name + "/1.png", "first"));
  // A file of the name takes it as a folder would.
  QVERIFY(FileSandbox::write(m_folder + "/" + name + " (2)", "a file"));
  const auto folder = platform::createNewFolder(m_folder, name);
  QVERIFY2(folder.ok(), qPrintable(folder.error));
  QCOMPARE(folder.path, m_folder + "/" + name + " (3)");
  QVERIFY(QFileInfo(folder.path).isDir());
  QVERIFY(FileSandbox::entries(folder.path).isEmpty());
  QCOMPARE(FileSandbox::read(m_folder + "/" + name + "/1.png"), QByteArray("first"));
  QCOMPARE(FileSandbox::read(m_folder + "/" + name + " (2)"), QByteArray("a file"));
}

void FileWriterTest::refusesNamesThatAreNotPlain_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("empty") << "";
  QTest::newRow("dot") << ".";
  QTest::newRow("dot dot") << "..";
  QTest::newRow("a path") << "sub/file.png";
  QTest::newRow("up and out") << "../file.png";
}

void FileWriterTest::refusesNamesThatAreNotPlain() {
  QFETCH(QString, name);
  QVERIFY(QDir().mkpath(m_folder + "/sub"));
  const QStringList before = FileSandbox::entries(m_folder);
  const QStringList beforeHome = FileSandbox::entries(m_sandbox->home());
  const auto file = platform::writeNewFile(m_folder, name, "bytes");
  QVERIFY(!file.ok());
  QVERIFY(!file.error.isEmpty());
  const auto folder = platform::createNewFolder(m_folder, name);
  QVERIFY(!folder.ok());
  QCOMPARE(FileSandbox::entries(m_folder), before);
  QVERIFY(FileSandbox::entries(m_folder + "/sub").isEmpty());
  QCOMPARE(FileSandbox::entries(m_sandbox->home()), beforeHome);
  // A folder that is not there is an error too, not a crash.
  QVERIFY(!platform::writeNewFile(m_folder + "/missing", "file.png", "bytes").ok());
}

void FileWriterTest::racingWritersEachGetTheirOwnFile_data() {
  QTest::addColumn<int>("refused");
  QTest::newRow("renamed without replacing") << 0;
  QTest::newRow("where that is refused: linked") << 1;
  QTest::newRow("where links are refused too: renamed over a claim") << 2;
}

void FileWriterTest::racingWritersEachGetTheirOwnFile() {
  QFETCH(int, refused);
  platform::setRefusedNamingForTests(refused);
  constexpr int kWriters = 8;
  const QString name = "Pictavo_race.png";
  QList<platform::FileWriteResult> files(kWriters);
  QList<platform::FileWriteResult> folders(kWriters);
  {
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i)
      writers.emplace_back([&, i] {
        // Large enough that the writes overlap.
        files[i] = platform::writeNewFile(m_folder, name, QByteArray(256 * 1024, char('a' + i)));
        folders[i] = platform::createNewFolder(m_folder, "Pictavo_race");
      });
    for (auto& writer : writers) writer.join();
  }
  QSet<QString> filePaths, folderPaths;
  for (int i = 0; i < kWriters; ++i) {
    QVERIFY2(files[i].ok(), qPrintable(files[i].error));
    QVERIFY2(folders[i].ok(), qPrintable(folders[i].error));
    QCOMPARE(FileSandbox::read(files[i].path), QByteArray(256 * 1024, char('a' + i)));
    filePaths.insert(files[i].path);
    folderPaths.insert(folders[i].path);
  }
  QCOMPARE(filePaths.size(), kWriters);
  QCOMPARE(folderPaths.size(), kWriters);
  QVERIFY(filePaths.contains(m_folder + "/" + name));
  QVERIFY(filePaths.contains(m_folder + "/Pictavo_race (8).png"));
  QVERIFY(folderPaths.contains(m_folder + "/Pictavo_race (8)"));
  QCOMPARE(FileSandbox::entries(m_folder).size(), 2 * kWriters);  // no temporary file left
}

void FileWriterTest::aKilledWriteLeavesNothingOrTheWholeFile_data() {
  QTest::addColumn<QString>("step");
  QTest::addColumn<int>("refused");
  QTest::addColumn<bool>("named");
  QTest::newRow("before the bytes went out") << "created" << 0 << false;
  QTest::newRow("between the sync and the naming") << "written" << 0 << false;
  QTest::newRow("linked, its temporary name not yet removed") << "linked" << 1 << true;
}

void FileWriterTest::aKilledWriteLeavesNothingOrTheWholeFile() {
  QFETCH(QString, step);
  QFETCH(int, refused);
  QFETCH(bool, named);
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kChildWrite, step);
  environment.insert(kChildFolder, m_folder);
  environment.insert(kChildRefused, QString::number(refused));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(), {});
  QVERIFY(child.waitForFinished(60000));
  QVERIFY2(child.exitStatus() == QProcess::CrashExit,
           qPrintable(QStringLiteral("the child ended with code %1").arg(child.exitCode())));

  // Under its name there is the whole file or nothing; at most a hidden temporary file beside.
  const QStringList visible = QDir(m_folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
  const QByteArray bytes = childBytes();
  if (named) {
    QCOMPARE(visible, QStringList{kChildFileName});
    QCOMPARE(FileSandbox::read(m_folder + "/" + kChildFileName), bytes);
  } else {
    QVERIFY2(visible.isEmpty(), qPrintable(visible.join(", ")));
  }
  for (const QString& entry : FileSandbox::entries(m_folder))
    QVERIFY2(entry == kChildFileName || isOwnTemporaryName(entry), qPrintable(entry));

  // The next start downloads it again and gets the whole file.
  const auto again = platform::writeNewFile(m_folder, kChildFileName, bytes);
  QVERIFY2(again.ok(), qPrintable(again.error));
  QCOMPARE(again.path, m_folder + (named ? "/1 (2).jpg" : "/1.jpg"));
  QCOMPARE(FileSandbox::read(again.path), bytes);
}

void FileWriterTest::failedWritesLeaveNoFile_data() {
  QTest::addColumn<bool>("fullDisk");
  QTest::addColumn<int>("size");
  QTest::newRow("full disk, small") << true << 100;
  QTest::newRow("full disk, larger than the buffer") << true << 256 * 1024;
  QTest::newRow("failure after the bytes went out") << false << 100;
}

void FileWriterTest::failedWritesLeaveNoFile() {
  QFETCH(bool, fullDisk);
  QFETCH(int, size);
  FullDisk disk;
  if (fullDisk && !disk.isMounted()) QSKIP(qPrintable(disk.skipReason()));
  const QString folder = fullDisk ? disk.path() + "/Downloads" : m_folder;
  QVERIFY(QDir().mkpath(folder));
  QVERIFY(FileSandbox::write(folder + "/image.png", "kept"));
  const QStringList before = FileSandbox::entries(folder);
  if (fullDisk)
    QVERIFY(disk.fill());
  else
    platform::setWriteFailureForTests([](const QString&) { return true; });

  for (const QString& name : {QStringLiteral("new.png"), QStringLiteral("image.png")}) {
    const auto result = platform::writeNewFile(folder, name, QByteArray(size, 'x'));
    QVERIFY(!result.ok());
    QCOMPARE(result.error, QStringLiteral("No space left on device"));
    QCOMPARE(FileSandbox::entries(folder), before);  // no empty file, no " (2)", no temp file
    QCOMPARE(FileSandbox::read(folder + "/image.png"), QByteArray("kept"));
  }
  disk.free();
  platform::setWriteFailureForTests({});
  const auto result = platform::writeNewFile(folder, "new.png", QByteArray(size, 'x'));
  QVERIFY2(result.ok(), qPrintable(result.error));
  QCOMPARE(FileSandbox::read(result.path), QByteArray(size, 'x'));
}

void FileWriterTest::downloadsFolderIsCreated() {
  QVERIFY(QDir(m_folder).removeRecursively());
  QCOMPARE(platform::downloadsFolder(), m_folder);
  QVERIFY(QFileInfo(m_folder).isDir());
  QCOMPARE(platform::homeRelativePath(m_folder + "/a.png"), QStringLiteral("~/Downloads/a.png"));
  QCOMPARE(platform::homeRelativePath("/elsewhere/a.png"), QStringLiteral("/elsewhere/a.png"));
}

// The write, its sync and the naming run on the file pool, never in the call: while the pool is
// held nothing is there. Two writes for one name each get their own file, and the answers come
// on the main thread; a write whose context went is still made, unanswered.
void FileWriterTest::backgroundWritesRunOnThePool() {
  HeldThreadPool held(platform::fileWritePool());
  const QString folder = m_folder;
  QObject context;
  QList<platform::FileWriteResult> results;
  QList<bool> onMainThread;
  for (int i = 0; i < 2; ++i)
    platform::writeInBackground(
        &context,
        [folder, i] {
          return platform::writeNewFile(folder, "same.png", QByteArray(64 * 1024, char('a' + i)));
        },
        [&](const platform::FileWriteResult& result) {
          results.append(result);
          onMainThread.append(QThread::currentThread() == QCoreApplication::instance()->thread());
        });
  bool goneAnswered = false;
  auto* gone = new QObject;
  platform::writeInBackground(
      gone, [folder] { return platform::writeNewFile(folder, "gone.png", "gone"); },
      [&](const platform::FileWriteResult&) { goneAnswered = true; });
  delete gone;
  QCoreApplication::processEvents();
  QVERIFY(results.isEmpty());
  QCOMPARE(FileSandbox::entries(m_folder), QStringList());

  held.release();
  QVERIFY(waitUntil([&] { return results.size() == 2; }));
  QCOMPARE(onMainThread, (QList<bool>{true, true}));
  QSet<QString> paths;
  QSet<QByteArray> contents;
  for (const auto& result : results) {
    QVERIFY2(result.ok(), qPrintable(result.error));
    paths.insert(QFileInfo(result.path).fileName());
    contents.insert(FileSandbox::read(result.path));
  }
  QCOMPARE(paths, (QSet<QString>{"same.png", "same (2).png"}));
  QCOMPARE(contents, (QSet<QByteArray>{QByteArray(64 * 1024, 'a'), QByteArray(64 * 1024, 'b')}));
  QVERIFY(waitUntil([&] { return FileSandbox::read(m_folder + "/gone.png") == "gone"; }));
  platform::fileWritePool()->waitForDone();
  QCoreApplication::processEvents();
  QVERIFY(!goneAnswered);
}

// A download killed in its write leaves a hidden temporary file of the app's own (and, for
// several images, the folder made for them); the next start removes those temporary files, and
// the folder when it is left empty, and nothing of the user's: not a file merely named like an
// old temporary file, not one of ours by form that the app never made (two days old, beside the
// killed write's own), not one of ours by name in a folder the app never wrote to, not a link
// named like ours (nor its target), not one this run is writing, not an empty folder the app did
// not make for a download.
void FileWriterTest::aKilledDownloadIsSweptAtTheNextStart_data() {
  QTest::addColumn<QString>("step");
  QTest::addColumn<int>("downloaded");  // -1: one file into Downloads itself
  QTest::addColumn<QStringList>("left");
  QTest::newRow("one file, before its bytes") << "created" << -1 << QStringList();
  QTest::newRow("one file, between the sync and the naming") << "written" << -1 << QStringList();
  QTest::newRow("a folder's first file") << "written" << 0 << QStringList();
  QTest::newRow("a folder's second file")
      << "created" << 1 << QStringList{QString(kDownloadFolder) + "/1.jpg"};
}

void FileWriterTest::aKilledDownloadIsSweptAtTheNextStart() {
  QFETCH(QString, step);
  QFETCH(int, downloaded);
  QFETCH(QStringList, left);
  const QString record = m_sandbox->temp() + "/record/write-record";
  QMap<QString, QString> settings{
      {kChildWrite, step}, {kChildFolder, m_folder}, {kChildRecord, record}};
  if (downloaded >= 0) settings.insert(kChildDownloaded, QString::number(downloaded));
  QVERIFY(killedChildWrite(settings));

  // What the kill left: a temporary file of ours, in Downloads or in the folder made.
  const QString written = downloaded >= 0 ? m_folder + "/" + kDownloadFolder : m_folder;
  const QStringList leftovers = FileSandbox::entries(written).filter(QRegularExpression("^\\."));
  QCOMPARE(leftovers.size(), 1);
  QVERIFY2(isOwnTemporaryName(leftovers.first()), qPrintable(leftovers.first()));

  // The user's own files beside them.
  const QString elsewhere = m_sandbox->home() + "/elsewhere";
  QVERIFY(QDir().mkpath(elsewhere));
  QVERIFY(QDir().mkpath(m_folder + "/Pictavo_2026-01-01_00-00-00"));
  const QMap<QString, QByteArray> users{
      {m_folder + "/.1.jpeg.Ab12Cd", "like an old temporary file"},
      {m_folder + "/.pictavo-partial-short", "not our length"},
      {m_folder + "/.pictavo-partial-Usr12345", "ours by its form, but never made by the app"},
      {m_folder + "/notes.txt", "notes"},
      {elsewhere + "/.pictavo-partial-ABCDEFGH", "ours by name, in a folder never written to"},
      {elsewhere + "/target.png", "a link's target"}};
  for (auto it = users.cbegin(); it != users.cend(); ++it)
    QVERIFY(FileSandbox::write(it.key(), it.value()));
  // Two days old, in the very folder the killed write left its file in.
  QVERIFY(touchMinutesFromNow(m_folder + "/.pictavo-partial-Usr12345", -2 * 24 * 60));
  QVERIFY(QFile::link(elsewhere + "/target.png", m_folder + "/.pictavo-partial-LINKLINK"));
  // A write of this run's, begun since it started.
  const QString running = m_folder + "/.pictavo-partial-RUNNING1";
  QVERIFY(FileSandbox::write(running, "being written"));
  QVERIFY(touchMinutesFromNow(running, 1));

  platform::setWriteRecord(record);
  platform::sweepInterruptedWrites(QDateTime::currentDateTime());

  QStringList expected = left;
  expected << ".1.jpeg.Ab12Cd"
           << ".pictavo-partial-LINKLINK"
           << ".pictavo-partial-RUNNING1"
           << ".pictavo-partial-Usr12345"
           << ".pictavo-partial-short"
           << "Pictavo_2026-01-01_00-00-00"
           << "notes.txt";
  if (!left.isEmpty()) expected << kDownloadFolder;
  QStringList found = FileSandbox::entries(m_folder);
  if (QFileInfo(m_folder + "/" + kDownloadFolder).isDir())
    for (const QString& entry : FileSandbox::entries(m_folder + "/" + kDownloadFolder))
      found << QString(kDownloadFolder) + "/" + entry;
  expected.sort();
  found.sort();
  QCOMPARE(found, expected);
  for (const QString& file : left) QCOMPARE(FileSandbox::read(m_folder + "/" + file), childBytes());
  for (auto it = users.cbegin(); it != users.cend(); ++it)
    QCOMPARE(FileSandbox::read(it.key()), it.value());
  QCOMPARE(QFileInfo(m_folder + "/.pictavo-partial-LINKLINK").symLinkTarget(),
           elsewhere + "/target.png");

  // The next write goes on as usual and is noted again.
  const auto again = platform::writeNewFile(m_folder, kChildFileName, childBytes());
  QVERIFY2(again.ok(), qPrintable(again.error));
  QCOMPARE(FileSandbox::read(again.path), childBytes());
}

void FileWriterTest::privateFolderIsTheRunsOwn() {
  auto& temp = platform::PrivateTempFolder::shared();
  const QString folder = temp.path();
  QVERIFY(!folder.isEmpty());
  QCOMPARE(QFileInfo(folder).absolutePath(), m_sandbox->temp());
  QCOMPARE(modeOf(folder), mode_t(0700));
  QCOMPARE(temp.path(), folder);

  const auto first = temp.write("Pictavo_copy.png", "one");
  const auto second = temp.write("Pictavo_copy.png", "two");
  QVERIFY2(first.ok() && second.ok(), qPrintable(first.error + second.error));
  QCOMPARE(first.path, folder + "/Pictavo_copy.png");
  QCOMPARE(second.path, folder + "/Pictavo_copy (2).png");
  QVERIFY(FileSandbox::entries(m_folder).isEmpty());  // nothing in Downloads

  temp.clear();
  QVERIFY(!QFileInfo::exists(folder));
  // Used again, it is a new folder; one removed from outside is made again too.
  const QString next = temp.path();
  QVERIFY(QFileInfo(next).isDir());
  QVERIFY(QDir(next).removeRecursively());
  const auto again = temp.write("after.png", "three");
  QVERIFY2(again.ok(), qPrintable(again.error));
  QCOMPARE(FileSandbox::read(again.path), QByteArray("three"));

  // A run that ends normally takes its folder with it.
  QString ended;
  {
    platform::PrivateTempFolder run;
    ended = run.path();
    QVERIFY(run.write("x.png", "x").ok());
  }
  QVERIFY(!ended.isEmpty());
  QVERIFY(!QFileInfo::exists(ended));
}

void FileWriterTest::removesOnlyItsOwnFiles() {
  auto& temp = platform::PrivateTempFolder::shared();
  const auto copy = temp.write("Pictavo_ABCD1234.png", "copy");
  QVERIFY(copy.ok());
  // The user dropped the copy into Downloads: that file stays when the copy goes.
  QVERIFY(QFile::copy(copy.path, m_folder + "/Pictavo_ABCD1234.png"));
  const QString outside = m_sandbox->temp() + "/outside.png";
  QVERIFY(FileSandbox::write(outside, "outside"));

  temp.remove(m_folder + "/Pictavo_ABCD1234.png");
  temp.remove(outside);
  temp.remove(temp.path() + "/../outside.png");
  temp.remove(temp.path() + "/.lock");
  QVERIFY(QFileInfo::exists(m_folder + "/Pictavo_ABCD1234.png"));
  QVERIFY(QFileInfo::exists(outside));
  QVERIFY(QFileInfo::exists(temp.path() + "/.lock"));

  temp.remove(copy.path);
  QVERIFY(!QFileInfo::exists(copy.path));
  QCOMPARE(FileSandbox::read(m_folder + "/Pictavo_ABCD1234.png"), QByteArray("copy"));
}

void FileWriterTest::removeLaterRemovesAfterTheDelay() {
  auto& temp = platform::PrivateTempFolder::shared();
  const auto soon = temp.write("soon.png", "soon");
  const auto later = temp.write("later.png", "later");
  QVERIFY(soon.ok() && later.ok());
  temp.removeLater(soon.path, 20);
  temp.removeLater(later.path, 60 * 60 * 1000);
  QVERIFY(QFileInfo::exists(soon.path));  // not before the event loop ran
  QTRY_VERIFY(!QFileInfo::exists(soon.path));
  QVERIFY(QFileInfo::exists(later.path));

  // From another thread the timer still runs on the main thread.
  const auto threaded = temp.write("threaded.png", "t");
  std::thread([&] { temp.removeLater(threaded.path, 10); }).join();
  QTRY_VERIFY(!QFileInfo::exists(threaded.path));
}

void FileWriterTest::sweepRemovesOnlyFoldersOfDeadRuns_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<bool>("removed");
  QTest::newRow("the user's folder, empty") << "empty" << false;
  QTest::newRow("the user's folder with files") << "files" << false;
  QTest::newRow("the user's folder with a lock file") << "lock" << false;
  QTest::newRow("the user's folder with a file named like the marker") << "marker" << false;
  QTest::newRow("the user's copy of a killed run's folder") << "copy" << false;
  QTest::newRow("a link named like ours to a killed run's folder") << "link" << false;
  QTest::newRow("a killed run's folder opened to others") << "opened" << false;
  QTest::newRow("the folder of a killed run") << "killed" << true;
  QTest::newRow("the folder of a running instance") << "live" << false;
}

void FileWriterTest::sweepRemovesOnlyFoldersOfDeadRuns() {
  QFETCH(QString, kind);
  QFETCH(bool, removed);
  const QString root = m_sandbox->temp();
  auto& own = platform::PrivateTempFolder::shared();
  QVERIFY(own.write("mine.png", "mine").ok());

  QString killed;
  if (kind == "killed" || kind == "copy" || kind == "link" || kind == "opened") {
    QProcess crashed;
    killed = startChildRun(crashed, "crash");
    QVERIFY(crashed.waitForFinished(60000));
    QVERIFY(QFileInfo(killed).isDir());
    QVERIFY(FileSandbox::write(killed + "/Pictavo_DragDrop_12345678.png", "left"));
  }
  QProcess live;
  QString folder;  // the entry the sweep meets
  QString looked;  // where its files are
  if (kind == "live") {
    folder = startChildRun(live, "live");
  } else if (kind == "killed" || kind == "opened") {
    folder = killed;
    if (kind == "opened")
      QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther));
  } else if (kind == "link") {
    // The link's target holds everything that marks a folder of ours, under another name.
    looked = root + "/elsewhere";
    QVERIFY(QDir().rename(killed, looked));
    folder = root + "/pictavo-linked";
    QVERIFY(QFile::link(looked, folder));
  } else {
    const QMap<QString, QString> names = {{"empty", "photos"},
                                          {"files", "notes2"},
                                          {"lock", "abc123"},
                                          {"marker", "marked"},
                                          {"copy", "copy01"}};
    folder = root + "/pictavo-" + names.value(kind);
    QVERIFY(QDir().mkpath(folder + "/album"));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    if (kind != "empty") {
      QVERIFY(FileSandbox::write(folder + "/photo.jpg", "the user's photo"));
      QVERIFY(FileSandbox::write(folder + "/album/2.jpg", "another"));
    }
    if (kind == "lock") QVERIFY(FileSandbox::write(folder + "/.lock", ""));
    if (kind == "marker")
      QVERIFY(
          FileSandbox::write(folder + "/.pictavo-temp", "Pictavo private temporary folder 1:2\n"));
    if (kind == "copy")
      for (const QString& name : FileSandbox::entries(killed))
        QVERIFY(QFile::copy(killed + "/" + name, folder + "/" + name));
  }
  QVERIFY(!folder.isEmpty());
  if (looked.isEmpty()) looked = folder;
  const auto before = contentsOf(looked);

  platform::PrivateTempFolder::sweepLeftovers();
  if (removed) {
    QVERIFY(!QFileInfo::exists(folder));
  } else {
    QVERIFY(QFileInfo::exists(folder));
    QCOMPARE(QFileInfo(folder).isSymLink(), kind == "link");
    QCOMPARE(contentsOf(looked), before);  // not even a lock file made
  }
  QCOMPARE(FileSandbox::read(own.path() + "/mine.png"), QByteArray("mine"));

  if (kind == "live") {
    live.write("end\n");
    live.closeWriteChannel();
    QVERIFY(live.waitForFinished(60000));
    QVERIFY(!QFileInfo::exists(folder));  // a live run clears its own at exit
  }
  // The next row meets only its own folders.
  QFile::remove(root + "/pictavo-linked");
  for (const QString& path : {folder, looked, killed})
    if (!path.isEmpty() && !QFileInfo(path).isSymLink()) QDir(path).removeRecursively();
}

void FileWriterTest::shareMenuCopiesTheImages_data() {
  QTest::addColumn<int>("count");
  QTest::addColumn<bool>("fromBytes");  // the items carry only their file's bytes
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("toast");
  QTest::newRow("one image") << 1 << false << "Copy Image"
                             << "Copied Image";
  QTest::newRow("one from its bytes") << 1 << true << "Copy Image"
                                      << "Copied Image";
  QTest::newRow("four images") << 4 << false << "Copy 4 Images"
                               << "Copied 4 Images";
}

// What the user shared goes on the clipboard as a file manager puts copied files there (copies
// among the copied images, every one of them), one image as its picture too; a toast confirms it.
void FileWriterTest::shareMenuCopiesTheImages() {
  QFETCH(int, count);
  QFETCH(bool, fromBytes);
  QFETCH(QString, title);
  QFETCH(QString, toast);
  QWidget parent;
  QList<platform::ShareItem> items;
  QList<QImage> images;
  for (int i = 0; i < count; ++i) {
    images << picture(64 + i, 48);
    platform::ShareItem item;
    if (fromBytes)
      item.bytes = pngBytes(images.last());
    else
      item.image = images.last();
    if (i == 0) item.fileName = QStringLiteral("Pictavo_2026-01-02_03-04-05.png");
    items << item;
  }
  QStringList reports;
  platform::ShareMenu::popup(items, QPoint(10, 10), &parent,
                             [&](const QString& message, bool isError) {
                               reports << message + (isError ? " (error)" : "");
                             });
  auto* menu = parent.findChild<QMenu*>("shareMenu");
  QVERIFY(menu);
  QVERIFY(!actionNamed(menu, "Copy Link"));  // no item has a URL
  QAction* copy = actionNamed(menu, title);
  QVERIFY(copy && copy->isEnabled());
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  copy->trigger();
  QVERIFY(QTest::qWaitFor([&] { return !reports.isEmpty(); }, 20000));
  QCOMPARE(reports, QStringList{toast});

  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  QVERIFY(data);
  QVERIFY(!data->text().contains("before"));  // what was there before is gone
  const QList<QUrl> files = data->urls();
  QCOMPARE(files.size(), count);
  QByteArray copied = "copy";
  for (int i = 0; i < count; ++i) {
    QVERIFY(files[i].isLocalFile());
    // Each in the folder of its content, among the copied images.
    QCOMPARE(QFileInfo(QFileInfo(files[i].toLocalFile()).absolutePath()).absolutePath(),
             platform::CopiedImages::folder());
    QCOMPARE(QImage(files[i].toLocalFile()).convertToFormat(QImage::Format_ARGB32),
             images[i].convertToFormat(QImage::Format_ARGB32));
    copied += "\n" + files[i].toEncoded();
  }
  QCOMPARE(QFileInfo(files[0].toLocalFile()).fileName(),
           QStringLiteral("Pictavo_2026-01-02_03-04-05.png"));
  QCOMPARE(data->data("x-special/gnome-copied-files"), copied);
  QCOMPARE(data->hasImage(), count == 1);
  if (count == 1)
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32),
             images[0].convertToFormat(QImage::Format_ARGB32));
  QVERIFY(FileSandbox::entries(m_folder).isEmpty());  // never a copy in Downloads
}

// Every URL, one a line, confirmed as the other Copy URL actions are.
void FileWriterTest::shareMenuCopiesTheLinks() {
  QWidget parent;
  const QImage image = picture(16, 16);
  QStringList reports;
  platform::ShareMenu::popup(
      {{image, {}, "https://cdn.example/a.png", {}}, {image, {}, "https://cdn.example/b.png", {}}},
      QPoint(10, 10), &parent, [&](const QString& message, bool) { reports << message; });
  auto* menu = parent.findChild<QMenu*>("shareMenu");
  QAction* link = actionNamed(menu, "Copy Link");
  QVERIFY(link);
  link->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(),
           QStringLiteral("https://cdn.example/a.png\nhttps://cdn.example/b.png"));
  QCOMPARE(reports, QStringList{"Copied URL"});
}

void FileWriterTest::shareMenuOpensACopyWithTheDefaultApp() {
  QWidget parent;
  const QImage image = picture(32, 32);
  const QByteArray original = pngBytes(image);
  OpenedFiles opened;
  platform::ShareMenu::popup(
      {{image, original, {}, "Pictavo_2026-01-02_03-04-05.png"}, {image, {}, {}, {}}},
      QPoint(10, 10), &parent);
  auto* menu = parent.findChild<QMenu*>("shareMenu");
  QVERIFY(menu);
  QAction* open = actionNamed(menu, "Open with Default App");
  QVERIFY(open);
  open->trigger();
  QCOMPARE(opened.urls.size(), 2);
  const QString folder = platform::PrivateTempFolder::shared().path();
  for (const QUrl& url : opened.urls) {
    QVERIFY(url.isLocalFile());
    QCOMPARE(QFileInfo(url.toLocalFile()).absolutePath(), folder);
    QVERIFY(FileSandbox::read(url.toLocalFile()).startsWith("\x89PNG"));
  }
  QCOMPARE(QFileInfo(opened.urls[0].toLocalFile()).fileName(),
           QStringLiteral("Pictavo_2026-01-02_03-04-05.png"));
  QCOMPARE(FileSandbox::read(opened.urls[0].toLocalFile()), original);
  QVERIFY(FileSandbox::entries(m_folder).isEmpty());  // never a copy in Downloads
}

void FileWriterTest::shareMenuSavesAs() {
  QWidget parent;
  const QImage image = picture(32, 32);
  const QByteArray original = pngBytes(image);
  platform::ShareMenu::popup({{image, original, {}, "Pictavo_shared.png"}}, QPoint(10, 10),
                             &parent);
  auto* menu = parent.findChild<QMenu*>("shareMenu");
  QVERIFY(menu);
  actionNamed(menu, "Save As…")->trigger();
  QFileDialog* dialog = nullptr;
  QTRY_VERIFY((dialog = parent.findChild<QFileDialog*>("shareSaveDialog")));
  QCOMPARE(dialog->selectedFiles().value(0), m_folder + "/Pictavo_shared.png");
  // The user names it ".jpg": the file holds what its name says.
  dialog->selectFile(m_folder + "/mine.jpg");
  static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it
  QTRY_VERIFY(QFileInfo::exists(m_folder + "/mine.jpg"));
  QVERIFY(FileSandbox::read(m_folder + "/mine.jpg").startsWith("\xff\xd8\xff"));

  // Several go into a folder the user picks, each a new file; a PNG asked for as ".webp" is
  // named ".png".
  QTRY_VERIFY(!parent.findChild<QFileDialog*>("shareSaveDialog"));  // the first one closed
  const QString chosen = m_folder + "/chosen";
  QVERIFY(QDir().mkpath(chosen));
  QVERIFY(FileSandbox::write(chosen + "/Pictavo.png", "earlier"));
  platform::ShareMenu::popup(
      {{image, original, {}, "Pictavo.png"}, {image, {}, {}, "Pictavo.webp"}, {image, {}, {}, {}}},
      QPoint(10, 10), &parent);
  actionNamed(parent.findChildren<QMenu*>("shareMenu").last(), "Save As…")->trigger();
  QTRY_VERIFY((dialog = parent.findChild<QFileDialog*>("shareSaveDialog")));
  QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
  dialog->selectFile(chosen);
  static_cast<QDialog*>(dialog)->accept();
  QTRY_COMPARE(FileSandbox::entries(chosen),
               QStringList({"Image 3.png", "Pictavo (2).png", "Pictavo (3).png", "Pictavo.png"}));
  QCOMPARE(FileSandbox::read(chosen + "/Pictavo.png"), QByteArray("earlier"));
  QCOMPARE(FileSandbox::read(chosen + "/Pictavo (2).png"), original);
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsSet(kChildRun)) return childRun(argc, argv);
  if (qEnvironmentVariableIsSet(kChildWrite)) return childWrite();
  QApplication app(argc, argv);
  FileWriterTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_filewriter.moc"
