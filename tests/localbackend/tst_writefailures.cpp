#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "StoreFixture.h"
#include "localbackend/LocalBackend.h"
#include "localbackend/LocalIdentity.h"
#include "localbackend/LocalObjectStorage.h"
#include "platform/AtomicWrite.h"
#include "support/FullDisk.h"

// The backend's files on a full disk, the store's among them, and with a write failure injected
// where mounting a small disk is not allowed: a write that did not land is reported, and nothing is
// left empty.

namespace {

// Generations as a long use leaves them, each a few pages of the store.
std::optional<backend::Error> writeGenerations(localbackend::LocalDocumentStore& store, int count) {
  return store.runTransaction(
      [&](localbackend::LocalTransaction& tx) -> std::optional<backend::Error> {
        for (int i = 0; i < count; ++i)
          if (auto e =
                  tx.set(QStringLiteral("users/u/generations/g%1").arg(i, 4, 10, QLatin1Char('0')),
                         {{"status", "completed"},
                          {"prompt", QString(3000, QLatin1Char('a' + i % 26))},
                          {"index", i}}))
            return e;
        return std::nullopt;
      });
}

// A store of its own on a small disk, with room for its log when it opens.
struct StoreOnASmallDisk {
  FullDisk disk{QString(), 32 * 1024 * 1024};
  QString file = disk.path() + "/documents.sqlite";
  localbackend::LocalDocumentStore store;
  std::optional<backend::Error> openError =
      disk.isMounted() ? store.open(file) : std::optional<backend::Error>();
};

// The folder of one case: on the full disk or a plain temporary one. Empty when the case cannot
// run here.
struct Place {
  FullDisk disk;
  QTemporaryDir plain;
  bool fullDisk = false;

  QString folder() const { return (fullDisk ? disk.path() : plain.path()) + "/data"; }
  // Makes the writes fail from now on, under folder().
  bool breakWrites() {
    if (fullDisk) return disk.fill();
    platform::setWriteFailureForTests(
        [prefix = folder() + "/"](const QString& path) { return path.startsWith(prefix); });
    return true;
  }
  void mendWrites() {
    disk.free();
    platform::setWriteFailureForTests({});
  }
};

#define PLACE(place)                                                                   \
  QFETCH(bool, fullDisk);                                                              \
  place.fullDisk = fullDisk;                                                           \
  if (fullDisk && !place.disk.isMounted()) QSKIP(qPrintable(place.disk.skipReason())); \
  QVERIFY(QDir().mkpath(place.folder()))

void addFaults() {
  QTest::addColumn<bool>("fullDisk");
  QTest::newRow("full disk") << true;
  QTest::newRow("injected failure") << false;
}

}  // namespace

class TestWriteFailures : public QObject {
  Q_OBJECT
 private slots:
  void cleanup() { platform::setWriteFailureForTests({}); }

  void objectsThatDidNotLandAreNotStored_data() { addFaults(); }
  void objectsThatDidNotLandAreNotStored() {
    Place place;
    PLACE(place);
    localbackend::LocalObjectStorage storage(place.folder(), "http://127.0.0.1:1/storage/");
    QVERIFY(!storage.write("users/u/old.png", "old bytes", "image/png"));
    QVERIFY(place.breakWrites());

    auto error = storage.write("users/u/new.png", "new bytes", "image/png");
    QVERIFY(error);
    QCOMPARE(error->code, QStringLiteral("unavailable"));
    QVERIFY(!storage.read("users/u/new.png"));
    // A failed replacement keeps the object as it was.
    QVERIFY(storage.write("users/u/old.png", "other bytes", "image/png"));
    QCOMPARE(storage.read("users/u/old.png")->bytes, QByteArray("old bytes"));
    // An upload hears of it too.
    std::optional<std::optional<backend::Error>> uploaded;
    QObject context;
    storage.putData("users/u/up.png", "up bytes", "image/png", &context,
                    [&](const auto& e) { uploaded = e; });
    QTRY_VERIFY_WITH_TIMEOUT(uploaded.has_value(), 15000);
    QVERIFY(*uploaded);
    QVERIFY(!storage.read("users/u/up.png"));

    place.mendWrites();
    QVERIFY(!storage.write("users/u/new.png", "new bytes", "image/png"));
    QCOMPARE(storage.read("users/u/new.png")->bytes, QByteArray("new bytes"));
  }

  void aSigningKeyThatDidNotLandIsMadeAgain_data() { addFaults(); }
  void aSigningKeyThatDidNotLandIsMadeAgain() {
    Place place;
    PLACE(place);
    const QString keyFile = place.folder() + "/identity.key";
    QVERIFY(place.breakWrites());
    {
      localbackend::LocalIdentity identity(place.folder());
      QVERIFY(identity.error());
      QCOMPARE(identity.error()->message, QStringLiteral("Cannot write the identity signing key"));
      QVERIFY(!QFile::exists(keyFile));  // no empty key for the next start to trip over
    }
    place.mendWrites();
    localbackend::LocalIdentity identity(place.folder());
    QCOMPARE(identity.error(), std::nullopt);
    QCOMPARE(QFile(keyFile).size(), 32);
    backend::Error error;
    QVERIFY(identity.verify(identity.mintToken("u1", "a@example.com"), &error));
    localbackend::LocalIdentity restarted(place.folder());
    QCOMPARE(restarted.error(), std::nullopt);
    QVERIFY(restarted.verify(identity.mintToken("u1", "a@example.com"), &error));
  }

  // A first start on a full disk: refused in plain words, and no empty database is left to
  // pass for a new one next time.
  void aBackendOnAFullDiskMakesNoDatabase_data() { addFaults(); }
  void aBackendOnAFullDiskMakesNoDatabase() {
    Place place;
    PLACE(place);
    QVERIFY(place.breakWrites());
    localbackend::LocalBackend backend(place.folder());
    const auto error = backend.open();
    QVERIFY(error);
    QCOMPARE(error->code, QStringLiteral("resource-exhausted"));
    QCOMPARE(error->message,
             QStringLiteral("The disk that holds the data folder %1 is full").arg(place.folder()));
    QCOMPARE(error->details.toMap().value("file").toString(), place.folder());
    QCOMPARE(QDir(place.folder()).entryList(QDir::Files | QDir::Hidden), QStringList());

    // Once there is room, it starts (the seeded pictures need more than the small disk holds).
    if (fullDisk) return;
    place.mendWrites();
    localbackend::LocalBackend again(place.folder());
    QCOMPARE(again.open(), std::nullopt);
  }

  // The store alone on a full disk, where SQLite is the first to meet it.
  void aStoreOnAFullDiskRemovesTheFileItMade() {
    FullDisk disk;
    if (!disk.isMounted()) QSKIP(qPrintable(disk.skipReason()));
    const QString file = disk.path() + "/documents.sqlite";
    QVERIFY(disk.fill());
    localbackend::LocalDocumentStore store;
    const auto error = store.open(file);
    QVERIFY(error);
    QCOMPARE(error->code, QStringLiteral("resource-exhausted"));
    QCOMPARE(error->message,
             QStringLiteral("The database %1 cannot be used: the disk is full").arg(file));
    QVERIFY(!store.isOpen());
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList{".filler"});
  }

  // A user whose disk filled deletes generations to make room: each deletion is a small commit,
  // which lands in the blocks the store's log already holds, before a checkpoint and after.
  void aUsedStoreTakesSmallCommitsOnAFullDisk() {
    StoreOnASmallDisk f;
    if (!f.disk.isMounted()) QSKIP(qPrintable(f.disk.skipReason()));
    QVERIFY_NO_ERROR(f.openError);
    auto& [disk, file, store, openError] = f;
    QVERIFY_NO_ERROR(writeGenerations(store, 300));
    QVERIFY(store.checkpointNow());
    QCOMPARE(documentsInFileAlone(file), 300);
    QVERIFY(disk.fill());

    for (int i = 0; i < 20; ++i) {
      QVERIFY_NO_ERROR(store.deleteDocument(
          QStringLiteral("users/u/generations/g%1").arg(i, 4, 10, QChar('0'))));
      if (i % 5 == 4) QVERIFY(store.checkpointNow());
    }
    std::optional<backend::Error> error;
    QCOMPARE(store.runQuery(inCollection("users/u/generations"), &error).documents.size(), 280);
    QVERIFY(!error);
    QVERIFY(store.checkpointNow());
    QCOMPARE(documentsInFileAlone(file), 280);
  }

  // Commits land in the log while the database file cannot grow to take them: the checkpoint
  // fails, and is tried again (with no further write) until the disk has room.
  void aFailedCheckpointIsTriedAgain() {
    StoreOnASmallDisk f;
    if (!f.disk.isMounted()) QSKIP(qPrintable(f.disk.skipReason()));
    QVERIFY_NO_ERROR(f.openError);
    auto& [disk, file, store, openError] = f;
    QVERIFY(disk.fill());
    QVERIFY_NO_ERROR(writeGenerations(store, 300));
    QTRY_VERIFY_WITH_TIMEOUT(store.checkpointRetryDelayMs() > 0, 30000);
    QVERIFY(documentsInFileAlone(file) < 300);

    disk.free();
    QTRY_COMPARE_WITH_TIMEOUT(documentsInFileAlone(file), 300, 90000);
    QTRY_COMPARE_WITH_TIMEOUT(store.checkpointRetryDelayMs(), -1, 30000);
    std::optional<backend::Error> error;
    QCOMPARE(store.runQuery(inCollection("users/u/generations"), &error).documents.size(), 300);
    QVERIFY(!error);
  }
};

QTEST_MAIN(TestWriteFailures)
#include "tst_writefailures.moc"
