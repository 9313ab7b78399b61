// The result column: from the local backend writing "completed" to the result tiles painted
// (the service fetching and decoding the outputs, the session filled, the tiles laid out and
// painted), beside fetching and decoding the same output images one after another through
// ImageFetcher from the same loopback server. Both wait as the app's event loop does, asleep until
// the next event. Target: within 1.5x.
#include <QApplication>
#include <QElapsedTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <vector>

#include "GenerationBenchSupport.h"
#include "platform/ImageFetcher.h"
#include "services/FalAIService.h"
#include "services/GenerationFixture.h"
#include "views/generate/OutputPanelContent.h"
#include "views/generate/ResultPreviewView.h"
#include "views/generate/SingleImageView.h"
#include "workspace/ModelSession.h"

namespace {

constexpr int kRuns = 9;
constexpr int kImages = 4;
constexpr double kAllowedRatio = 1.5;

// Notes when every tile of the preview has painted since it was armed.
class TilePaints : public QObject {
 public:
  QSet<QObject*> painted;
  bool armed = false;
  bool eventFilter(QObject* object, QEvent* event) override {
    if (armed && event->type() == QEvent::Paint && qobject_cast<SingleImageView*>(object))
      painted.insert(object);
    return false;
  }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  GenerationFixture fx;
  if (!fx.setUp(100000)) {
    std::printf("no backend\n");
    return 1;
  }
  AIModel model;
  model.id = QStringLiteral("t2i");
  model.name = QStringLiteral("Text Model");
  ModelSession session(model, SessionType::playground, true);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* panel = new OutputPanelContent(&session, {}, &window);
  layout->addWidget(panel);
  window.resize(530, 800);
  window.show();
  QCoreApplication::processEvents();

  TilePaints paints;
  app.installEventFilter(&paints);

  // The moment the backend's commit of "completed" reaches a listener on the main thread.
  qsizetype completedSeen = -1;
  QElapsedTimer clock;
  clock.start();
  qint64 completedAt = 0;
  backend::Query generations;
  generations.collectionPath = QStringLiteral("users/") + fx.uid + QStringLiteral("/generations");
  const auto query = generations.whereField(QStringLiteral("status"), QStringLiteral("completed"));
  auto registration = fx.env.backend().store().addQueryListener(
      query, &app,
      [&](const std::optional<backend::QuerySnapshot>& snapshot,
          const std::optional<backend::Error>&) {
        if (!snapshot) return;
        if (completedSeen >= 0 && snapshot->documents.size() > completedSeen)
          completedAt = clock.nsecsElapsed();
        completedSeen = snapshot->documents.size();
      });
  waitUntil([&] { return completedSeen >= 0; });

  std::vector<double> ours, reference, painting, loading;
  qint64 filledAt = 0;
  for (int run = 0; run < kRuns; ++run) {
    session.setGeneratedImages({});
    QCoreApplication::processEvents();
    completedAt = 0;
    std::optional<GenerationListenerResult> outcome;
    bool done = false;
    paints.painted.clear();
    paints.armed = false;
    FalAIService::shared().generateImage(
        model.id, QStringLiteral("a benchmark %1").arg(run), {{"num_images", kImages}}, {},
        &session,
        [&](const std::optional<GenerationListenerResult>& r, const std::optional<FalAIError>&) {
          outcome = r;
          done = true;
          if (!r) return;
          // As the run fills the session.
          QList<GeneratedImageItem> items;
          for (const GeneratedImage& image : r->images)
            items << GeneratedImageItem{QUuid::createUuid().toString(QUuid::WithoutBraces),
                                        image.image, image.url, false, image.imageData};
          paints.armed = true;
          filledAt = clock.nsecsElapsed();
          session.setGeneratedImages(items);
        });
    const bool painted =
        waitForEvents([&] { return done && paints.painted.size() == qMin(kImages, 4); }, 60000);
    const qint64 paintedAt = clock.nsecsElapsed();
    if (!painted || !outcome || completedAt == 0) {
      std::printf("run %d did not complete\n", run);
      return 1;
    }
    ours.push_back((paintedAt - completedAt) / 1e6);
    painting.push_back((paintedAt - filledAt) / 1e6);
    loading.push_back((filledAt - completedAt) / 1e6);

    // The same outputs, fetched and decoded one after another.
    ImageFetcher fetcher;
    QElapsedTimer t;
    t.start();
    for (const GeneratedImage& image : outcome->images) {
      bool fetched = false;
      fetcher.fetch(QUrl(image.url), &app, [&](const ImageFetcher::Result& result) {
        if (result.ok()) ImageFetcher::decode(result.data);
        fetched = true;
      });
      waitForEvents([&] { return fetched; }, 30000);
    }
    reference.push_back(t.nsecsElapsed() / 1e6);
  }
  registration.remove();
  report("completed to 4 result tiles painted", median(ours), median(reference), kAllowedRatio);
  std::printf("%-44s %8.1f ms\n", "  of which completed to the outputs loaded", median(loading));
  std::printf("%-44s %8.1f ms\n", "  of which session filled to tiles painted", median(painting));
  return 0;
}
