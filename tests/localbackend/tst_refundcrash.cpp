#include <QApplication>
#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>

#include "../services/GenerationFixture.h"
#include "localbackend/LocalGenerateFunction.h"
#include "localbackend/LocalObjectStorage.h"
#include "localbackend/LocalRemovals.h"
#include "support/TestImages.h"

// A generation's end changes the user's credits and the generation's status. A run killed
// between the two must leave both or neither, so that the next start gives credits back once,
// and a generation that ends that way leaves none of its pictures behind. A quit is no kill:
// pictures all stored by then are the user's, charged once. The test runs itself as a child
// ("--child <case> <data folder>") that dies or quits at that point, then starts the backend
// again on the child's data folder.

namespace {

const QString kUid = QStringLiteral("user-1");
const QString kGeneration = QStringLiteral("users/user-1/generations/stuck");
const QString kId = QStringLiteral("0F8A2C4E-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
constexpr qint64 kCredits = 100;

const QString kKilledBefore = QStringLiteral("killed before ");

// The object paths the user's generation documents name: their outputs, kept inputs and the
// uploads they were read from. A failed one is shown nowhere: only its uploads are kept.
QStringList namedObjects(localbackend::LocalBackend& backend) {
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(backend.storage());
  backend::Query generations;
  generations.collectionPath = "users/" + kUid + "/generations";
  QStringList paths;
  for (const auto& generation : backend.store().runQuery(generations).documents) {
    if (generation.data.value("status") != QStringLiteral("failed"))
      for (const char* field : {"outputImageUrls", "inputImageUrls"})
        for (const QVariant& url : generation.data.value(field).toList())
          if (const auto path = storage->pathOfPublicUrl(url.toString())) paths << *path;
    for (const QVariant& path : generation.data.value("inputUploads").toList())
      paths << path.toString();
  }
  paths.sort();
  return paths;
}

// The child of the removal cases: a completed generation that stays, and another with an
// uploaded input that is deleted, fails or is interrupted; the process dies before what goes
// with it is removed, or once its inputs are kept.
int runRemovalChild(localbackend::LocalBackend& backend, ScriptedImageProvider& provider,
                    const QString& killedAt) {
  auto& store = backend.store();
  auto* controls = backend.findChild<localbackend::LocalGenerationControls*>();
  auto* generate = backend.findChild<localbackend::LocalGenerateFunction*>();
  auto* removals = backend.findChild<localbackend::LocalRemovals*>();
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(backend.storage());
  if (!removals) return 11;
  auto upload = [&](const QString& name) {
    const QString path = "users/" + kUid + "/temp_inputs/" + name;
    storage->write(path, testimages::pngBytes(Qt::red), "image/png");
    return storage->publicUrl(path);
  };
  const QString dataUrl =
      QString::fromLatin1("data:image/png;base64," + testimages::pngBytes(Qt::red).toBase64());
  auto generation = [&](const QString& id, const QString& uploadName) {
    bool answered = false;
    backend.functions()->call(
        "generateImage",
        QVariantMap{
            {"generationId", id},
            {"modelId", "t2i"},
            {"prompt", "a red fox"},
            {"parameters", QVariantMap{{"num_images", 2},
                                       {"image_url", QVariantList{dataUrl, upload(uploadName)}}}}},
        nullptr, [&](const auto&, const auto&) { answered = true; });
    return waitUntil([&] { return answered; }, 60000);
  };
  if (!generation(QStringLiteral("1F8A2C4E-1B3D-4E5F-8A9B-0C1D2E3F4A5B"), "41_0.png")) return 12;

  removals->beforeRemoving = [] { std::raise(SIGKILL); };
  if (killedAt == "removing an interrupted generation's objects") {
    // As a run that died mid-render leaves it: charged, in progress, an input and an output kept.
    const QString path = "users/" + kUid + "/generations/" + kId;
    setPurchaseCredits(store, kUid, purchaseCreditsOf(store, kUid) - 4);
    store.setDocument(path,
                      {{"status", "processing"},
                       {"creditCost", 4},
                       {"creditDebits", QVariantMap{{"purchase", 4}}},
                       {"inputUploads", QStringList{"users/" + kUid + "/temp_inputs/42_0.png"}}});
    upload("42_0.png");
    for (const char* name : {"input_0.png", "output_0.png"})
      storage->write(path + "/" + name, testimages::pngBytes(Qt::green), "image/png");
    generate->failInterruptedGenerations();
    return 13;
  }
  if (killedAt == "taking the credits") {
    removals->beforeRemoving = {};
    controls->afterInputsKept = [] { std::raise(SIGKILL); };
  }
  if (killedAt == "removing a failed generation's objects")
    provider.failWith = QStringLiteral("The provider is down");
  generation(kId, "42_0.png");
  if (killedAt == "removing a deleted generation's objects") {
    bool deleted = false;
    backend.database()->deleteDocument("users/" + kUid + "/generations/" + kId, nullptr,
                                       [&](const auto&) { deleted = true; });
    waitUntil([&] { return deleted; });
  }
  return 14;  // never killed
}

// The child: reaches the end of a generation in the given way and dies or quits there.
int runChild(const QString& scenario, const QString& folder) {
  // Told before the backend hears of the quit.
  std::atomic<bool> loopEnded{false};
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&loopEnded] { loopEnded = true; });
  localbackend::LocalBackend backend(folder);
  auto provider = std::make_shared<ScriptedImageProvider>();
  provider->renderDelayMs = 0;
  backend.setImageProvider(provider);
  if (backend.open()) return 10;
  auto& store = backend.store();
  auto* controls = backend.findChild<localbackend::LocalGenerationControls*>();
  auto* generate = backend.findChild<localbackend::LocalGenerateFunction*>();
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(backend.storage());
  if (!controls || !generate || !storage) return 11;
  const bool removal = scenario.startsWith(kKilledBefore);
  if (!scenario.startsWith("quit") && !removal)
    controls->afterCreditChange = [] { std::raise(SIGKILL); };

  if (scenario == "start") {
    // What a run that died mid-render leaves behind: 6 credits taken, the document in progress,
    // its input kept and one output stored.
    setPurchaseCredits(store, kUid, kCredits - 6);
    store.setDocument(kGeneration, {{"status", "processing"},
                                    {"creditCost", 6},
                                    {"creditDebits", QVariantMap{{"purchase", 6}}}});
    for (const char* name : {"input_0.png", "output_0.png"})
      if (storage->write(kGeneration + "/" + name, testimages::pngBytes(Qt::green), "image/png"))
        return 15;
    generate->failInterruptedGenerations();
    return 12;
  }

  setPurchaseCredits(store, kUid, kCredits);
  store.setDocument("models/t2i",
                    {{"id", "t2i"},
                     {"name", "Text Model"},
                     {"enabled", true},
                     {"credits", 2},
                     {"parameters", QVariantMap{{"num_images", QVariantMap{{"min", 1}, {"max", 4}}},
                                                {"supports_input_image", true}}}});
  auto* identity = dynamic_cast<localbackend::LocalIdentity*>(backend.identity());
  if (!identity) return 13;
  identity->signInWithCustomToken(identity->mintToken(kUid, "user@example.com"), nullptr, {});
  if (removal) return runRemovalChild(backend, *provider, scenario.mid(kKilledBefore.size()));
  QVariantMap parameters{{"num_images", 2}};
  if (scenario == "failed") {
    provider->failWith = QStringLiteral("The provider is down");
  } else if (scenario == "partial") {
    provider->failImages = {1};
  } else {
    // The input is kept with the generation, as the outputs are.
    parameters.insert("image_url", QString::fromLatin1("data:image/png;base64," +
                                                       testimages::pngBytes(Qt::red).toBase64()));
  }
  // Long enough that a quit comes while the first picture is drawn.
  if (scenario == "quit while drawing") provider->renderDelayMs = 2000;
  if (scenario == "stored") controls->afterOutputsStored = [] { std::raise(SIGKILL); };
  // A quit once the last output is stored; the render's end comes after the event loop's.
  if (scenario == "quit once stored")
    controls->afterOutputsStored = [&loopEnded] {
      QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
      while (!loopEnded) QThread::msleep(1);
    };
  bool answered = false;
  backend.functions()->call("generateImage",
                            QVariantMap{{"generationId", kId},
                                        {"modelId", "t2i"},
                                        {"prompt", "a red fox"},
                                        {"parameters", parameters}},
                            nullptr, [&](const auto&, const auto&) { answered = true; });
  if (scenario.startsWith("quit")) {
    if (scenario == "quit while drawing") QTimer::singleShot(200, qApp, &QCoreApplication::quit);
    return QCoreApplication::exec();
  }
  waitUntil([&] { return answered; }, 60000);
  return 14;  // the hook never ran
}

// Runs this test as the child for scenario on folder, to its end.
bool runChild(QProcess& child, const QString& scenario, const QString& folder) {
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(), {"--child", scenario, folder});
  return child.waitForFinished(120000);
}

// The object files the generation's document path holds in the storage below folder.
QStringList objectsOf(const QString& folder, const QString& generation) {
  QStringList files;
  QDirIterator it(folder + "/storage/objects/" + generation, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  return files;
}

// The object paths of every stored file below the user's own folder.
QStringList storedObjects(const QString& folder) {
  const QString root = folder + "/storage/objects/";
  QStringList paths;
  for (const QString& file : objectsOf(folder, "users/" + kUid)) paths << file.mid(root.size());
  paths.sort();
  return paths;
}

// Empty when, in the backend started again, the generation ended as status and the user was
// charged that much in all; else what it found.
QString endedOtherwise(localbackend::LocalBackend& restarted, const QString& generation,
                       const QString& status, qint64 charged) {
  const QString found = restarted.store().getDocument(generation).data.value("status").toString();
  const qint64 credits = purchaseCreditsOf(restarted.store(), kUid);
  if (found == status && credits == kCredits - charged) return {};
  return QStringLiteral("\"%1\" with %2 credits left, not \"%3\" with %4")
      .arg(found)
      .arg(credits)
      .arg(status)
      .arg(kCredits - charged);
}

// The status the loopback server answers for an address.
int statusOf(const QString& url) {
  QNetworkAccessManager network;
  std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
  waitUntil([&] { return reply->isFinished(); });
  return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

}  // namespace

class TestRefundCrash : public QObject {
  Q_OBJECT
 private slots:
  void aKilledEndRefundsOnceAtTheNextStart_data();
  void aKilledEndRefundsOnceAtTheNextStart();
  void aQuitKeepsWhatWasStoredAndNothingElse_data();
  void aQuitKeepsWhatWasStoredAndNothingElse();
  void aKillLeavesNoObjectThatNothingNames_data();
  void aKillLeavesNoObjectThatNothingNames();
};

void TestRefundCrash::aKilledEndRefundsOnceAtTheNextStart_data() {
  QTest::addColumn<QString>("scenario");
  QTest::addColumn<QString>("generation");
  QTest::addColumn<qint64>("debited");
  QTest::newRow("failing an interrupted generation at start") << "start" << kGeneration << 6LL;
  QTest::newRow("a failed render") << "failed"
                                   << "users/user-1/generations/" + kId << 4LL;
  QTest::newRow("a partial refund on completion") << "partial"
                                                  << "users/user-1/generations/" + kId << 4LL;
  QTest::newRow("every output and the input stored") << "stored"
                                                     << "users/user-1/generations/" + kId << 4LL;
}

void TestRefundCrash::aKilledEndRefundsOnceAtTheNextStart() {
  QFETCH(QString, scenario);
  QFETCH(QString, generation);
  QFETCH(qint64, debited);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString folder = dir.filePath("backend");

  QProcess child;
  QVERIFY(runChild(child, scenario, folder));
  QVERIFY2(child.exitStatus() == QProcess::CrashExit,
           qPrintable(QStringLiteral("the child ended with code %1").arg(child.exitCode())));

  {
    // The kill came inside the transaction: neither the credits nor the status were written.
    localbackend::LocalDocumentStore store;
    QVERIFY(!store.open(folder + "/documents.sqlite"));
    QCOMPARE(store.getDocument(generation).data.value("status").toString(),
             QStringLiteral("processing"));
    QCOMPARE(purchaseCreditsOf(store, kUid), kCredits - debited);
  }
  if (scenario != "failed") QVERIFY(!objectsOf(folder, generation).isEmpty());
  for (int start = 0; start < 2; ++start) {
    localbackend::LocalBackend restarted(folder);
    QVERIFY(!restarted.open());
    const auto doc = restarted.store().getDocument(generation);
    QCOMPARE(doc.data.value("status").toString(), QStringLiteral("failed"));
    QCOMPARE(doc.data.value("refundedAmount"), QVariant(debited));
    QCOMPARE(purchaseCreditsOf(restarted.store(), kUid), kCredits);
    // Nothing names its pictures now: none is left.
    QVERIFY2(waitUntil([&] { return objectsOf(folder, generation).isEmpty(); }),
             qPrintable(objectsOf(folder, generation).join(", ")));
  }
}

void TestRefundCrash::aQuitKeepsWhatWasStoredAndNothingElse_data() {
  QTest::addColumn<QString>("scenario");
  QTest::addColumn<QString>("status");
  QTest::addColumn<qint64>("charged");
  QTest::addColumn<int>("objects");
  // Both outputs and the input stay, served for the completed generation.
  QTest::newRow("once every output is stored") << "quit once stored"
                                               << "completed" << 4LL << 3;
  QTest::newRow("while the first picture is drawn") << "quit while drawing"
                                                    << "failed" << 0LL << 0;
}

void TestRefundCrash::aQuitKeepsWhatWasStoredAndNothingElse() {
  QFETCH(QString, scenario);
  QFETCH(QString, status);
  QFETCH(qint64, charged);
  QFETCH(int, objects);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString folder = dir.filePath("backend");
  const QString generation = "users/user-1/generations/" + kId;

  QProcess child;
  QVERIFY(runChild(child, scenario, folder));
  QCOMPARE(child.exitStatus(), QProcess::NormalExit);
  QCOMPARE(child.exitCode(), 0);

  for (int start = 0; start < 2; ++start) {
    localbackend::LocalBackend restarted(folder);
    QVERIFY(!restarted.open());
    auto& store = restarted.store();
    const auto doc = store.getDocument(generation);
    const QString otherwise = endedOtherwise(restarted, generation, status, charged);
    QVERIFY2(otherwise.isEmpty(), qPrintable(otherwise));
    QCOMPARE(store.getDocument("users/" + kUid).data.value("totalGenerations").toLongLong(),
             charged > 0 ? 1 : 0);
    QVERIFY2(waitUntil([&] { return objectsOf(folder, generation).size() == objects; }),
             qPrintable(objectsOf(folder, generation).join(", ")));
    if (status != QLatin1String("completed")) continue;
    auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(restarted.storage());
    QCOMPARE(doc.data.value("outputImageUrls").toList().size(), 2);
    for (const QVariant& url :
         doc.data.value("outputImageUrls").toList() + doc.data.value("inputImageUrls").toList()) {
      const auto path = storage->pathOfPublicUrl(url.toString());
      QVERIFY(path && storage->read(*path));
    }
  }
}

void TestRefundCrash::aKillLeavesNoObjectThatNothingNames_data() {
  QTest::addColumn<QString>("killedAt");
  QTest::addColumn<QString>("status");  // of the generation once the next start has run
  QTest::addColumn<int>("leftBehind");  // its files below its path when the process died
  QTest::addColumn<qint64>("charged");  // for both generations, in the end
  // Its two outputs and two kept inputs, and the upload one was read from.
  QTest::newRow("a deletion") << "removing a deleted generation's objects" << QString() << 4 << 8LL;
  // Its kept inputs; the upload stays the user's, named by the failed document.
  QTest::newRow("a failed render") << "removing a failed generation's objects"
                                   << "failed" << 2 << 4LL;
  QTest::newRow("an interrupted generation ended at start")
      << "removing an interrupted generation's objects"
      << "failed" << 2 << 4LL;
  // Its kept inputs, before anything was charged; deleted after the next start, its upload goes.
  QTest::newRow("inputs kept, credits not yet taken") << "taking the credits"
                                                      << "failed" << 2 << 4LL;
}

// A kill between the commit after which nothing names a generation's objects and their
// removal: the next start removes them, and everything a document names is still served.
void TestRefundCrash::aKillLeavesNoObjectThatNothingNames() {
  QFETCH(QString, killedAt);
  QFETCH(QString, status);
  QFETCH(int, leftBehind);
  QFETCH(qint64, charged);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString folder = dir.filePath("backend");
  const QString generation = "users/" + kUid + "/generations/" + kId;

  QProcess child;
  QVERIFY(runChild(child, kKilledBefore + killedAt, folder));
  QVERIFY2(child.exitStatus() == QProcess::CrashExit,
           qPrintable(QStringLiteral("the child ended with code %1").arg(child.exitCode())));
  QCOMPARE(objectsOf(folder, generation).size(), leftBehind);

  for (int start = 0; start < 2; ++start) {
    localbackend::LocalBackend restarted(folder);
    QVERIFY(!restarted.open());
    const QString otherwise = endedOtherwise(restarted, generation, status, charged);
    QVERIFY2(otherwise.isEmpty(), qPrintable(otherwise));
    if (killedAt == "taking the credits" && start == 1) {
      auto* identity = dynamic_cast<localbackend::LocalIdentity*>(restarted.identity());
      identity->signInWithCustomToken(identity->mintToken(kUid, "user@example.com"), nullptr, {});
      std::optional<std::optional<backend::Error>> deleted;
      restarted.database()->deleteDocument(generation, nullptr,
                                           [&](const auto& error) { deleted = error; });
      QVERIFY(waitUntil([&] { return deleted.has_value(); }));
      QVERIFY(!*deleted);
    }
    QVERIFY2(waitUntil([&] { return storedObjects(folder) == namedObjects(restarted); }),
             qPrintable(storedObjects(folder).join(", ") + " against " +
                        namedObjects(restarted).join(", ")));
    auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(restarted.storage());
    for (const QString& path : namedObjects(restarted))
      QCOMPARE(statusOf(storage->publicUrl(path)), 200);
    // And the records of what was to go are cleared, so they do not pile up in the store.
    backend::Query records;
    records.collectionPath = "pendingRemovals";
    QVERIFY(waitUntil([&] { return restarted.store().runQuery(records).documents.isEmpty(); }));
  }
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  if (arguments.size() == 4 && arguments[1] == "--child")
    return runChild(arguments[2], arguments[3]);
  TestRefundCrash test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_refundcrash.moc"
