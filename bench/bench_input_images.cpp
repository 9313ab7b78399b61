// Large input images through the generate screen's real input path: a 36 MP camera JPEG and an
// 8000 × 8000 HEIC, each picked with the screen's file chooser (answered in code) into a tab that
// the real input column shows, until the column has painted its thumbnail; then the JPEG and a
// 61 MP one typed as addresses (the local backend's object storage, over loopback) and added
// as Return adds them. The fixtures are made
// at run time in a temporary folder (a QImage saved as JPEG; the HEIC through libheif's encoder,
// skipped where there is none). For each image it measures:
// - the main thread's lateness: a 10 ms precise timer records how much later than due each of its
//   ticks fires, from the choice to the thumbnail painted and 200 ms beyond; the largest counts,
//   target at most 100 ms;
// - peak memory: the process's peak resident size (VmHWM, reset before the load through
//   /proc/self/clear_refs) above its resident size just before the load, target within the image
//   decoder's byte budget plus 20 %;
// - memory at rest: the resident size above the one before the load once the thumbnail has
//   painted and the work is done, while the image is still an input (what the tab holds for as
//   long as it is one); no target, printed for comparison.
// Prints both ratios (measured / target). The allocator hands large blocks back as the app's
// does, so the resident size at rest is what is really still held.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "GenerationBenchSupport.h"
#include "localbackend/LocalObjectStorage.h"
#include "platform/ImageDecoder.h"
#include "support/TestEnvironment.h"
#include "support/TestImages.h"
#include "views/generate/ImageThumbnailView.h"
#include "views/generate/InputImageActions.h"
#include "views/generate/InputPanelContent.h"
#include "workspace/GlobalDropdownOverlay.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceFixture.h"
#include "workspace/WorkspaceStore.h"

namespace {

constexpr int kTickMs = 10;
constexpr double kAllowedLateMs = 100;
constexpr double kAllowedPeak = 1.2;  // times the decoder's budget

bool resetPeak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

void settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

bool thumbnailPainted(const QWidget& column) {
  const auto tiles = column.findChildren<ImageThumbnailView*>();
  return !tiles.isEmpty() && tiles.first()->hasThumbnail();
}

struct Run {
  double lateMs = 0;
  double lateAtMs = 0;    // when the largest lateness ended
  double arrivedMs = -1;  // when the image reached the tab
  double peakMiB = 0;
  double restMiB = 0;
  double totalMs = 0;
  bool loaded = false;
};

// source is a file's path, picked through the chooser, or an address typed into the URL field.
Run load(InputImageActions& actions, ModelSession& session, const QWidget& column,
         const QString& source) {
  session.setInputImages({});
  settle(300);
  const bool typed = source.startsWith(QLatin1String("http"));
  actions.setFileChooser(
      [source](const InputImageActions::ChooserRequest&, InputImageActions::ChooserAnswer answer) {
        answer(QStringList{source});
      });
  session.setImageURL(typed ? source : QString());
  Run run;
  resetPeak();
  const qint64 before = residentKiB();
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  double late = 0;
  QTimer ticks;
  ticks.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (now - last - kTickMs > late) {
      late = double(now - last - kTickMs);
      run.lateAtMs = now;
    }
    last = now;
  });
  const auto arrival = QObject::connect(&session, &ModelSession::inputsChanged, [&] {
    if (run.arrivedMs < 0 && !session.inputImages().isEmpty()) run.arrivedMs = clock.elapsed();
  });
  ticks.start(kTickMs);
  if (typed)
    actions.loadImageFromURL();
  else
    actions.selectImages();
  while (clock.elapsed() < 60000 && !thumbnailPainted(column))
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  run.totalMs = clock.elapsed();
  run.loaded = thumbnailPainted(column) && session.inputImages().size() == 1;
  settle(200);
  ticks.stop();
  QObject::disconnect(arrival);
  run.lateMs = late;
  run.peakMiB = (peakResidentKiB() - before) / 1024.0;
  settle(300);
  run.restMiB = (residentKiB() - before) / 1024.0;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TestEnvironment env;
  if (!env.isReady()) return std::printf("no environment: %s\n", qPrintable(env.errorText())), 1;
  QTemporaryDir dir;
  struct Fixture {
    const char* name;
    QString path;
  };
  QList<Fixture> fixtures;
  {
    std::printf("making the fixtures...\n");
    const QString jpeg = dir.filePath("camera.jpg");
    QFile file(jpeg);
    if (file.open(QIODevice::WriteOnly) &&
        file.write(testimages::encoded(testimages::photo(QSize(7360, 4912)), "JPEG")) > 0)
      fixtures.append({"36 MP JPEG (7360 x 4912)", jpeg});
    const QByteArray heic = testimages::heicBytes(testimages::photo(QSize(8000, 8000)));
    const QString heicPath = dir.filePath("square.heic");
    QFile heicFile(heicPath);
    if (!heic.isEmpty() && heicFile.open(QIODevice::WriteOnly) && heicFile.write(heic) > 0)
      fixtures.append({"64 MP HEIC (8000 x 8000)", heicPath});
    else
      std::printf("no HEIC fixture: libheif has no HEVC encoder here, or it refused 8000 x 8000\n");
    // Typed addresses of the local backend's object storage, served on its server's thread.
    auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(env.backend().storage());
    file.close();
    if (storage && file.open(QIODevice::ReadOnly) &&
        !storage->write(QStringLiteral("bench/camera.jpg"), file.readAll(), "image/jpeg"))
      fixtures.append({"36 MP JPEG, typed address", storage->publicUrl("bench/camera.jpg")});
    if (storage &&
        !storage->write(QStringLiteral("bench/camera61.jpg"),
                        testimages::encoded(testimages::photo(QSize(9568, 6376)), "JPEG"),
                        "image/jpeg"))
      fixtures.append({"61 MP JPEG, typed address", storage->publicUrl("bench/camera61.jpg")});
  }

  AIModel::ModelParameters parameters;
  parameters.supportsInputImage = true;
  parameters.maxImages = 4;
  WorkspaceStore store(env.context(), workspacefixture::model(QStringLiteral("edit"), parameters));
  InputImageActions actions(store);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  new GlobalDropdownOverlay(&window);
  auto* column = new InputPanelContent(store.activeSession(), actions, {});
  layout->addWidget(column);
  window.resize(530, 900);
  window.show();
  settle(300);

  const double budgetMiB = double(platform::ImageDecoder::kByteBudget) / (1024 * 1024);
  std::printf("decoder budget %.0f MiB; targets: lateness <= %.0f ms, peak <= %.0f MiB\n",
              budgetMiB, kAllowedLateMs, budgetMiB * kAllowedPeak);
  for (const Fixture& fixture : fixtures) {
    const Run run = load(actions, *store.activeSession(), *column, fixture.path);
    if (!run.loaded) {
      std::printf("%-30s NOT LOADED after %.0f ms\n", fixture.name, run.totalMs);
      continue;
    }
    const double lateRatio = run.lateMs / kAllowedLateMs;
    const double peakRatio = run.peakMiB / (budgetMiB * kAllowedPeak);
    std::printf(
        "%-30s in the tab after %6.0f ms, thumbnail after %6.0f ms; main thread late at most "
        "%5.1f ms (at %.0f ms), ratio %.2f %s; peak +%6.1f MiB, ratio %.2f %s; at rest "
        "+%6.1f MiB; load %s\n",
        fixture.name, run.arrivedMs, run.totalMs, run.lateMs, run.lateAtMs, lateRatio,
        lateRatio <= 1 ? "OK" : "LATE", run.peakMiB, peakRatio, peakRatio <= 1 ? "OK" : "OVER",
        run.restMiB, qPrintable(loadAverage()));
  }
  return 0;
}
