#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include "StoreFixture.h"
#include "localbackend/LocalBackend.h"
#include "localbackend/StoreCheckpointer.h"
#include "support/DamagedFiles.h"

// What the backend refuses at open (a damaged database or signing key, data it cannot write),
// and how a page damaged while it runs shows: as an error, never as a shorter result.
namespace {

constexpr char kOpenBackend[] = "--open-backend";
constexpr char kWriteAndDie[] = "--write-and-die";
constexpr int kThings = 8;

QString fileOf(const backend::Error& e) {
  return e.details.toMap().value(QString::fromLatin1(backend::kErrorFileKey)).toString();
}

// Eight documents large enough that they fill several pages of the table, each with a marker
// of its own.
std::optional<backend::Error> writeThings(localbackend::LocalDocumentStore& store) {
  for (int i = 0; i < kThings; ++i)
    if (auto e = store.setDocument(QStringLiteral("things/t%1").arg(i),
                                   {{QStringLiteral("n"), i},
                                    {QStringLiteral("text"), QStringLiteral("marker-%1 ").arg(i) +
                                                                 QString(1500, QChar(u'a' + i))}}))
      return e;
  return std::nullopt;
}

// Opens a backend on the folder, as the app does, and prints what open() answered.
int openBackendAndReport(const QString& folder) {
  localbackend::LocalBackend backend(folder);
  const auto e = backend.open();
  QJsonObject answer{{QStringLiteral("code"), e ? e->code : QString()},
                     {QStringLiteral("file"), e ? fileOf(*e) : QString()},
                     {QStringLiteral("message"), e ? e->message : QString()}};
  QFile out;
  if (!out.open(stdout, QIODevice::WriteOnly)) return 2;
  out.write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
  return 0;
}

// Opens the store on the file, writes, and ends the process without closing anything: a crash,
// as far as the file can tell.
[[noreturn]] void writeAndDie(const QString& file) {
  localbackend::LocalDocumentStore store;
  const bool wrote = !store.open(file) && !writeThings(store);
  ::_exit(wrote ? 0 : 2);
}

// Garbage over a page of the file under a running store, as a failing disk leaves it, and then
// a commit by another connection, which makes the store read the file again rather than its
// cache. That commit stays in the log, not yet in the file.
bool damageUnderTheStore(const QString& file) {
  if (!damaged::overwriteTablePage(file, "marker-4")) return false;
  bool wrote = false;
  {
    QSqlDatabase other =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
    other.setDatabaseName(file);
    QSqlQuery write(other);
    wrote = other.open() && write.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0")) &&
            write.exec(QStringLiteral(
                "INSERT OR REPLACE INTO metadata (key, value) VALUES ('other', '1')"));
    write.finish();
    other.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("other"));
  return wrote;
}

// A checkpoint of the file's log by a plain SQLite connection: whether all of it is in the file.
bool checkpointByAnotherConnection(const QString& file, const char* mode) {
  bool whole = false;
  {
    QSqlDatabase other =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("checkpoint"));
    other.setDatabaseName(file);
    QSqlQuery checkpoint(other);
    whole = other.open() &&
            checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(%1)").arg(QLatin1String(mode))) &&
            checkpoint.next() && checkpoint.value(0).toInt() == 0 &&
            checkpoint.value(2).toInt() == checkpoint.value(1).toInt();
    checkpoint.finish();
    other.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("checkpoint"));
  return whole;
}

// Runs writeAndDie in a child process.
bool writesAndDies(const QString& file) {
  QProcess child;
  child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kWriteAndDie), file});
  return child.waitForFinished(30000) && child.exitStatus() == QProcess::NormalExit &&
         child.exitCode() == 0;
}

}  // namespace

class OpenChecksTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void damagedPageIsRefusedAtOpen() {
    StoreFixture f;
    QVERIFY(f.ok());
    QVERIFY_NO_ERROR(writeThings(*f.store));
    f.store.reset();  // closing plays the journal into the file
    QVERIFY(damaged::overwriteTablePage(f.file(), "marker-4"));
    const QByteArray damagedBytes = damaged::bytesOf(f.file());

    const auto e = f.reopen();
    QVERIFY2(e, "a damaged page opened as if whole");
    QCOMPARE(e->code, QStringLiteral("data-loss"));
    QVERIFY2(e->message.contains(f.file()), qPrintable(e->message));
    QCOMPARE(fileOf(*e), f.file());
    QVERIFY(!f.store->isOpen());
    // Nothing was written over what is left for the user to recover.
    QCOMPARE(damaged::bytesOf(f.file()), damagedBytes);
  }

  // Reading the whole file through is for a file that may not be as a clean close left it.
  void wholeFileIsCheckedUnlessClosedCleanly_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("checked");
    QTest::newRow("a new file") << "new" << true;
    QTest::newRow("closed cleanly") << "clean" << false;
    QTest::newRow("the process died") << "died" << true;
    QTest::newRow("replaced by a copy") << "copy" << true;
    QTest::newRow("its stamp made unreadable") << "stamp" << true;
    QTest::newRow("written, its modification time set back") << "touched" << true;
  }
  void wholeFileIsCheckedUnlessClosedCleanly() {
    QFETCH(QString, before);
    QFETCH(bool, checked);
    StoreFixture f;
    QVERIFY(f.ok());
    if (before == "new") {
      QCOMPARE(f.store->checkedAtOpen(), checked);
      return;
    }
    QVERIFY_NO_ERROR(writeThings(*f.store));
    f.store.reset();
    if (before == "died") {
      QVERIFY(writesAndDies(f.file()));
    } else if (before == "copy") {
      const QString copy = f.file() + ".copy";
      QVERIFY(QFile::copy(f.file(), copy));
      QVERIFY(QFile::remove(f.file()));
      QVERIFY(QFile::rename(copy, f.file()));
    } else if (before == "stamp") {
      QVERIFY(damaged::writeBytes(f.file() + "-closed", "1 2 3"));
    } else if (before == "touched") {
      // Bytes written in place (the same ones, so the file stays whole), then the times put
      // back as `touch -d` would: device, inode, size and modification time all as they were.
      struct stat was {};
      QVERIFY(::stat(QFile::encodeName(f.file()).constData(), &was) == 0);
      QFile file(f.file());
      QVERIFY(file.open(QIODevice::ReadWrite));
      QVERIFY(file.seek(200));
      const QByteArray bytes = file.read(16);
      QVERIFY(file.seek(200));
      QCOMPARE(file.write(bytes), qint64(bytes.size()));
      file.close();
      const timespec times[2] = {was.st_atim, was.st_mtim};
      QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(f.file()).constData(), times, 0) == 0);
      struct stat now {};
      QVERIFY(::stat(QFile::encodeName(f.file()).constData(), &now) == 0);
      QCOMPARE(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
      QCOMPARE(now.st_size, was.st_size);
    }
    f.store = std::make_unique<localbackend::LocalDocumentStore>();
    QVERIFY_NO_ERROR(f.store->open(f.file()));
    QCOMPARE(f.store->checkedAtOpen(), checked);
    std::optional<backend::Error> error;
    QCOMPARE(f.store->runQuery(inCollection(QStringLiteral("things")), &error).documents.size(),
             kThings);
    QVERIFY(!error);
    // This open took the stamp: were the process to die now, the next start checks again.
    QVERIFY(!QFileInfo::exists(f.file() + "-closed"));
  }

  // A commit neither syncs nor checkpoints where it is made: the store's own checkpointer moves
  // the log into the file on its own thread. The main thread here never returns to its event
  // loop, so only another thread can do it. The log keeps its blocks for the next commits.
  void theLogIsCheckpointedOnAThreadOfItsOwn() {
    StoreFixture f;
    QVERIFY(f.ok());
    QVERIFY_NO_ERROR(writeThings(*f.store));
    const QString log = f.file() + "-wal";
    QVERIFY(QFileInfo(log).size() > 0);
    QElapsedTimer waited;
    waited.start();
    while (documentsInFileAlone(f.file()) != kThings && waited.elapsed() < 20000)
      QThread::msleep(5);
    QCOMPARE(documentsInFileAlone(f.file()), kThings);
    QVERIFY(QFileInfo(log).size() > 0);
    std::optional<backend::Error> error;
    QCOMPARE(f.store->runQuery(inCollection(QStringLiteral("things")), &error).documents.size(),
             kThings);
    QVERIFY(!error);
  }

  // Once the log is all in the file, it is started over by a commit of one page, whose header is
  // then synced. No other commit starts it over, with frames of its own over old ones that a
  // power cut could replay unsynced, also when another connection's checkpoint put the log in
  // the file: each follows the header there.
  void theStoreFollowsTheLogHeaderItStartedOver_data() {
    QTest::addColumn<bool>("byTheCheckpointer");
    QTest::newRow("the checkpointer put the log in the file") << true;
    QTest::newRow("another connection put the log in the file") << false;
  }
  void theStoreFollowsTheLogHeaderItStartedOver() {
    QFETCH(bool, byTheCheckpointer);
    StoreFixture f;
    QVERIFY(f.ok());
    QVERIFY_NO_ERROR(writeThings(*f.store));
    auto logHeader = [&] {
      QFile log(f.file() + "-wal");
      return log.open(QIODevice::ReadOnly) ? log.read(32) : QByteArray();
    };
    const QByteArray written = logHeader();
    if (byTheCheckpointer) {
      QVERIFY(f.store->checkpointNow());
      QVERIFY2(logHeader() != written, "the log was not started over");
    } else {
      QVERIFY(checkpointByAnotherConnection(f.file(), "PASSIVE"));
    }
    const QByteArray header = logHeader();
    QCOMPARE(header.size(), 32);
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("things/more"),
                                          {{"text", QString(9000, QChar(u'm'))}}));
    QCOMPARE(logHeader(), header);
  }

  // The checkpointer runs below the window, and a busy machine can keep it off the processor
  // for long. A commit on the main thread never waits for it, also while it is held in the
  // middle of starting the log over, before the new header is synced.
  void aCommitDoesNotWaitForAHeldCheckpointer() {
    QSemaphore reached;
    QSemaphore go;
    localbackend::StoreCheckpointer::setBeforeHeaderSyncForTests([&] {
      reached.release();
      go.acquire();
    });
    auto unhook =
        qScopeGuard([] { localbackend::StoreCheckpointer::setBeforeHeaderSyncForTests({}); });
    StoreFixture f;
    QVERIFY(f.ok());
    auto letGo = qScopeGuard([&] { go.release(1000); });
    QVERIFY_NO_ERROR(writeThings(*f.store));
    // Its next run, a moment after the writes, finds the log in the file: the log starts over.
    QVERIFY2(waitUntil([&] { return reached.available() > 0; }, 20000),
             "the checkpointer never started the log over");
    QVERIFY_NO_ERROR(f.store->setDocument(QStringLiteral("things/more"), {{"text", "more"}}));
    QVERIFY_NO_ERROR(f.store->deleteDocument(QStringLiteral("things/t0")));
    std::optional<backend::Error> error;
    QCOMPARE(f.store->runQuery(inCollection(QStringLiteral("things")), &error).documents.size(),
             kThings);
    QVERIFY(!error);
  }

  // A crash of the app right after its commits loses none of them: they are in the operating
  // system's hands when the commit returns, synced or not.
  void aCrashLosesNoCommit() {
    StoreFixture f;
    QVERIFY(f.ok());
    f.store.reset();
    QVERIFY(writesAndDies(f.file()));
    QVERIFY_NO_ERROR(f.reopen());
    for (int i = 0; i < kThings; ++i) {
      const auto thing = f.store->getDocument(QStringLiteral("things/t%1").arg(i));
      QVERIFY(thing.exists);
      QVERIFY(thing.data.value("text").toString().startsWith(QStringLiteral("marker-%1 ").arg(i)));
    }
  }

  // A damaged page after the process died is caught as after a clean close.
  void damagedPageAfterACrashIsRefusedAtOpen() {
    StoreFixture f;
    QVERIFY(f.ok());
    f.store.reset();
    QVERIFY(writesAndDies(f.file()));
    // The journal the dead process left is played into the file by a plain SQLite connection.
    QVERIFY(checkpointByAnotherConnection(f.file(), "TRUNCATE"));
    QVERIFY(damaged::overwriteTablePage(f.file(), "marker-4"));
    const QByteArray damagedBytes = damaged::bytesOf(f.file());
    f.store = std::make_unique<localbackend::LocalDocumentStore>();
    const auto e = f.store->open(f.file());
    QVERIFY2(e, "a damaged page opened as if whole");
    QCOMPARE(e->code, QStringLiteral("data-loss"));
    QCOMPARE(damaged::bytesOf(f.file()), damagedBytes);
  }

  // The page goes bad under a running store (which checked the file when it opened): every
  // read that reaches it fails, the listener included, and none passes for a shorter result.
  void pageDamagedWhileOpenFailsEveryRead() {
    StoreFixture f;
    QVERIFY(f.ok());
    QVERIFY_NO_ERROR(writeThings(*f.store));
    QVERIFY_NO_ERROR(f.reopen());
    std::optional<backend::Error> error;
    QCOMPARE(f.store->runQuery(inCollection(QStringLiteral("things")), &error).documents.size(),
             kThings);
    QVERIFY(!error);

    QVERIFY(damageUnderTheStore(f.file()));

    const backend::QuerySnapshot all =
        f.store->runQuery(inCollection(QStringLiteral("things")), &error);
    QVERIFY2(error, qPrintable(QStringLiteral("read %1 of %2 documents without an error")
                                   .arg(all.documents.size())
                                   .arg(kThings)));
    QCOMPARE(error->code, QStringLiteral("data-loss"));
    QVERIFY(all.documents.isEmpty());

    f.store->runQuery(inCollection(QStringLiteral("things")).order(QStringLiteral("n")), &error);
    QVERIFY2(error, "an ordered query read past the damaged page");

    std::optional<backend::QuerySnapshot> delivered;
    std::optional<backend::Error> deliveredError;
    int calls = 0;
    auto registration =
        f.store->addQueryListener(inCollection(QStringLiteral("things")), this,
                                  [&](const std::optional<backend::QuerySnapshot>& snapshot,
                                      const std::optional<backend::Error>& e) {
                                    ++calls;
                                    delivered = snapshot;
                                    deliveredError = e;
                                  });
    QVERIFY(waitUntil([&] { return calls > 0; }));
    QVERIFY2(deliveredError, "the listener was given a short snapshot");
    QVERIFY(!delivered);
    QCOMPARE(fileOf(*deliveredError), f.file());

    // Nothing more is written into the damaged file, however whole the document it would touch.
    const QByteArray damagedBytes = damaged::bytesOf(f.file());
    const QByteArray journalBytes = damaged::bytesOf(f.file() + "-wal");
    QSignalSpy found(f.store.get(), &localbackend::LocalDocumentStore::dataLossFound);
    const auto refused = f.store->setDocument(QStringLiteral("others/o1"), {{"n", 1}});
    QVERIFY2(refused, "a write went into a damaged file");
    QCOMPARE(refused->code, QStringLiteral("data-loss"));
    QCOMPARE(fileOf(*refused), f.file());
    QVERIFY(f.store->dataLoss());
    QCOMPARE(fileOf(*f.store->dataLoss()), f.file());
    QCOMPARE(found.count(), 0);  // told once, when first met
    QCOMPARE(damaged::bytesOf(f.file()), damagedBytes);
    QCOMPARE(damaged::bytesOf(f.file() + "-wal"), journalBytes);
  }

  // From the moment the damage is found nothing writes the database, its log or its shared
  // index again: not the checkpointer's next run, not the close. The user is told to keep every
  // file beside the database for recovery, and they stay as they were when it was found.
  void damageFoundWhileOpenLeavesTheFilesAsFound() {
    StoreFixture f;
    QVERIFY(f.ok());
    QVERIFY_NO_ERROR(writeThings(*f.store));
    QVERIFY(f.store->checkpointNow());
    QVERIFY(damageUnderTheStore(f.file()));
    std::optional<backend::Error> error;
    f.store->runQuery(inCollection(QStringLiteral("things")), &error);
    QVERIFY2(error, "the damaged page was not found");
    QVERIFY(f.store->dataLoss());

    const QStringList files{f.file(), f.file() + "-wal", f.file() + "-shm"};
    QList<QByteArray> found;
    for (const QString& file : files) {
      QVERIFY2(QFileInfo::exists(file), qPrintable(file));
      found << damaged::bytesOf(file);
    }
    auto unchanged = [&](const char* after) {
      for (qsizetype i = 0; i < files.size(); ++i) {
        if (!QFileInfo::exists(files[i]))
          return QStringLiteral("%1 is gone after %2").arg(files[i], after);
        if (damaged::bytesOf(files[i]) != found[i])
          return QStringLiteral("%1 was written after %2").arg(files[i], after);
      }
      return QString();
    };
    f.store->checkpointNow();
    QString changed = unchanged("the checkpointer's next run");
    QVERIFY2(changed.isEmpty(), qPrintable(changed));
    f.store.reset();
    changed = unchanged("the close");
    QVERIFY2(changed.isEmpty(), qPrintable(changed));
  }

  void damagedSigningKeyIsRefusedAtOpen_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("isFolder");
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("cut short") << QByteArray(16, char(0x3c)) << false;
    QTest::newRow("text") << QByteArray("not a key at all, just a line of words\n") << false;
    QTest::newRow("zero-filled") << QByteArray(32, '\0') << false;
    QTest::newRow("a folder in its place") << QByteArray() << true;
  }
  void damagedSigningKeyIsRefusedAtOpen() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, isFolder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString key = dir.filePath(QStringLiteral("identity.key"));
    QVERIFY(isFolder ? QDir().mkdir(key) : damaged::writeBytes(key, bytes));

    localbackend::LocalBackend backend(dir.path());
    const auto e = backend.open();
    QVERIFY2(e, "opened with a damaged signing key");
    QCOMPARE(e->code, QStringLiteral("data-loss"));
    QCOMPARE(fileOf(*e), key);
    QVERIFY2(e->message.contains(QStringLiteral("identity signing key")), qPrintable(e->message));
    // The key is left as it was, for the user to move aside.
    if (!isFolder) QCOMPARE(damaged::bytesOf(key), bytes);
  }

  void goodSigningKeyIsKeptAcrossOpens() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString key = dir.filePath(QStringLiteral("identity.key"));
    {
      localbackend::LocalBackend backend(dir.path());
      QVERIFY_NO_ERROR(backend.open());
    }
    const QByteArray made = damaged::bytesOf(key);
    QCOMPARE(made.size(), 32);
    localbackend::LocalBackend again(dir.path());
    QVERIFY_NO_ERROR(again.open());
    QCOMPARE(damaged::bytesOf(key), made);
  }

  // With data already there, the folder (or the database file alone) turns read-only. Root
  // writes through permission bits, so there the test mounts it read-only instead.
  void readOnlyDataIsRefusedAtOpen_data() {
    QTest::addColumn<QString>("readOnly");
    QTest::newRow("data folder") << "";
    QTest::newRow("database file") << "documents.sqlite";
  }
  void readOnlyDataIsRefusedAtOpen() {
    QFETCH(QString, readOnly);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
      localbackend::LocalBackend backend(dir.path());
      QVERIFY_NO_ERROR(backend.open());
    }
    const QString target = readOnly.isEmpty() ? dir.path() : dir.filePath(readOnly);
    const QByteArray before = damaged::bytesOf(dir.filePath(QStringLiteral("documents.sqlite")));

    QJsonObject answer;
    if (::getuid() != 0) {
      const auto keep = QFile::permissions(target);
      QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
      const auto restore = qScopeGuard([&] { QFile::setPermissions(target, keep); });
      localbackend::LocalBackend backend(dir.path());
      const auto e = backend.open();
      answer = {{"code", e ? e->code : QString()}, {"file", e ? fileOf(*e) : QString()}};
    } else {
      QProcess run;
      QString why;
      if (!damaged::runWithReadOnly(target, QCoreApplication::applicationFilePath(),
                                    {QString::fromLatin1(kOpenBackend), dir.path()}, run, &why))
        QSKIP(qPrintable(why));
      QCOMPARE(run.exitCode(), 0);
      answer = QJsonDocument::fromJson(run.readAllStandardOutput()).object();
    }
    QCOMPARE(answer.value("code").toString(), QStringLiteral("permission-denied"));
    QCOMPARE(answer.value("file").toString(), target);
    QCOMPARE(damaged::bytesOf(dir.filePath(QStringLiteral("documents.sqlite"))), before);
  }
};

int main(int argc, char** argv) {
  if (argc == 3 && qstrcmp(argv[1], kWriteAndDie) == 0) {
    QCoreApplication app(argc, argv);
    writeAndDie(QString::fromLocal8Bit(argv[2]));
  }
  if (argc == 3 && qstrcmp(argv[1], kOpenBackend) == 0) {
    QCoreApplication app(argc, argv);
    return openBackendAndReport(QString::fromLocal8Bit(argv[2]));
  }
  QCoreApplication app(argc, argv);
  OpenChecksTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_open_checks.moc"
