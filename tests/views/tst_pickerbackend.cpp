#include <QTcpServer>
#include <QtTest>

#include "PickerFixture.h"
#include "localbackend/LocalWebServer.h"
#include "views/generate/ModelPickerGrid.h"
#include "views/generate/ModelPickerOverlay.h"
#include "workspace/ExampleImageCache.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

using namespace pickerfixture;

namespace {

enum class Restart { SamePort, PortTaken };

// Every address the backend handed out must point at the port it listens on now.
bool atPort(const QString& address, quint16 port) {
  const QUrl url(address);
  return url.isValid() && url.host() == QStringLiteral("127.0.0.1") && url.port() == port;
}

// Nothing in memory or on disk: what shows next came over HTTP.
void emptyCache() {
  ExampleImageCache& cache = ExampleImageCache::shared();
  cache.clearMemory();
  cache.clearDisk();
}

// The picker over the live catalog: every card, scrolled to in turn, gets its picture.
void checkPickerThumbnails(TestEnvironment& env) {
  const quint16 port = env.backend().webServer().port();
  WorkspaceStore store(env.context());
  QVERIFY(waitUntil([&] { return store.activeSession() != nullptr; }));
  QWidget window;
  auto* overlay = new ModelPickerOverlay(store, &window);
  window.resize(570, 700);
  overlay->setGeometry(0, 0, 570, 700);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  ModelPickerGrid* grid = overlay->grid();
  QVERIFY(!grid->models().isEmpty());
  for (int row = 0; row < grid->models().size(); ++row) {
    const AIModel& model = grid->models()[row];
    QVERIFY2(model.thumbnailUrl && atPort(*model.thumbnailUrl, port), qPrintable(model.id));
    grid->scrollTo(grid->model()->index(row, 0));
    grid->viewport()->update();
    QVERIFY2(waitUntil([&] { return grid->hasThumbnail(row); }, 15000), qPrintable(model.id));
  }
}

// A playground session of a model with an example receives the example's pictures.
void checkExampleImages(TestEnvironment& env) {
  const quint16 port = env.backend().webServer().port();
  std::optional<AIModel> withExample;
  for (const AIModel& model : ModelService::shared().models())
    if (model.example && model.example->outputImages && !model.example->outputImages->isEmpty()) {
      withExample = model;
      break;
    }
  QVERIFY(withExample);
  const AIModel::ModelExample& example = *withExample->example;
  const QStringList inputs = example.inputImages.value_or(QStringList());
  for (const QString& address : *example.outputImages + inputs)
    QVERIFY2(atPort(address, port), qPrintable(address));
  ModelSession session(*withExample, SessionType::playground);
  QVERIFY(waitUntil([&] { return !session.isLoadingExample(); }, 15000));
  QCOMPARE(session.generatedImages().size(), example.outputImages->size());
  for (const GeneratedImageItem& item : session.generatedImages())
    QVERIFY(item.imageData && !QImage::fromData(*item.imageData).isNull());
  QCOMPARE(session.inputImages().size(), inputs.size());
  for (const InputImage& image : session.inputImages()) QVERIFY(!image.isNull());
}

}  // namespace

Q_DECLARE_METATYPE(Restart)

// The seeded catalog's pictures, rendered and served by the local backend itself, reach the
// picker and the examples on a first start and after a restart, also one that moves the
// addresses to another port.
class TestPickerBackend : public QObject {
  Q_OBJECT
 private slots:
  void picturesLoadAcrossRestarts_data() {
    QTest::addColumn<Restart>("restart");
    QTest::newRow("same port") << Restart::SamePort;
    QTest::newRow("port taken") << Restart::PortTaken;
  }
  void picturesLoadAcrossRestarts() {
    QFETCH(Restart, restart);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QVERIFY(waitUntil([] { return !ModelService::shared().models().isEmpty(); }));
    emptyCache();
    checkPickerThumbnails(env);
    if (QTest::currentTestFailed()) return;
    checkExampleImages(env);
    if (QTest::currentTestFailed()) return;

    const quint16 before = env.backend().webServer().port();
    // Held the way another program would hold it, so that the next start cannot have it.
    QTcpServer taker;
    bool taken = false;
    QVERIFY2(env.restartBackend([&] {
      if (restart == Restart::PortTaken) taken = taker.listen(QHostAddress::LocalHost, before);
    }),
             qPrintable(env.errorText()));
    QCOMPARE(taken, restart == Restart::PortTaken);
    const quint16 after = env.backend().webServer().port();
    QCOMPARE(after == before, restart == Restart::SamePort);
    QVERIFY(waitUntil([] { return !ModelService::shared().models().isEmpty(); }));
    emptyCache();
    checkPickerThumbnails(env);
    if (QTest::currentTestFailed()) return;
    checkExampleImages(env);
  }
};

QTEST_MAIN(TestPickerBackend)
#include "tst_pickerbackend.moc"
