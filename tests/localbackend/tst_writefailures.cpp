#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "localbackend/LocalBackend.h"
#include "localbackend/LocalIdentity.h"
#include "localbackend/LocalObjectStorage.h"
#include "platform/AtomicWrite.h"
#include "support/FullDisk.h"

// The backend's files on a full disk, and with a write failure injected where mounting a small
// disk is not allowed: a write that did not land is reported, and nothing is left empty.

namespace {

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
};

QTEST_MAIN(TestWriteFailures)
#include "tst_writefailures.moc"
