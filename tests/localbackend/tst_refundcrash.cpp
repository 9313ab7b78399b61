#include <QApplication>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>

#include "../services/GenerationFixture.h"
#include "localbackend/LocalGenerateFunction.h"
#include "localbackend/LocalObjectStorage.h"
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
  if (!scenario.startsWith("quit")) controls->afterCreditChange = [] { std::raise(SIGKILL); };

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

}  // namespace

class TestRefundCrash : public QObject {
  Q_OBJECT
 private slots:
  void aKilledEndRefundsOnceAtTheNextStart_data();
  void aKilledEndRefundsOnceAtTheNextStart();
  void aQuitKeepsWhatWasStoredAndNothingElse_data();
  void aQuitKeepsWhatWasStoredAndNothingElse();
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
    QCOMPARE(doc.data.value("status").toString(), status);
    QCOMPARE(purchaseCreditsOf(store, kUid), kCredits - charged);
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
