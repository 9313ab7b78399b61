// History pages against the local backend: the first page and a next page for a user with
// 10,000 generations (target under 15 ms each), and resident memory while paging through 500
// generations of 4 images each (target: flat after the first pages, under 400 MB).

#include <QApplication>
#include <QBuffer>

#include "GenerationBenchSupport.h"
#include "backend/Value.h"
#include "localbackend/LocalIdentity.h"
#include "localbackend/LocalImageGenerator.h"
#include "localbackend/LocalObjectStorage.h"
#include "services/HistoryService.h"
#include "support/TestEnvironment.h"

namespace {

// Measures the shared history service over data written straight into the local backend's store.
// Both measurements build their own environment, sign a user in, add that user's generations in
// one transaction and only then start listening, so the first page finds them there. Each step of
// the service is awaited by polling its state or a flag set by its callback. The figures are
// printed beside their targets and do not affect the exit status.
bool signIn(TestEnvironment& env, const QString& uid) {
  auto* identity = dynamic_cast<localbackend::LocalIdentity*>(env.backend().identity());
  if (!identity) return false;
  identity->signInWithCustomToken(identity->mintToken(uid, "bench@example.com"), nullptr, {});
  // No callback is passed, so the backend's current user, read straight after the call, tells
  // whether the sign-in took effect.
  return env.backend().currentUid() == uid;
}

void addGenerations(TestEnvironment& env, const QString& uid, int count, const QVariantList& urls) {
  // A fixed start with one second added per generation gives each a distinct time, the highest
  // index being the newest.
  const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  env.backend().store().runTransaction([&](localbackend::LocalTransaction& tx) {
    for (int i = 0; i < count; ++i) {
      // Padding to six digits, as in g000042 for 42, makes the ids sort in the order of their
      // times.
      tx.set(QStringLiteral("users/%1/generations/g%2").arg(uid).arg(i, 6, 10, QLatin1Char('0')),
             {{"status", "completed"},
              {"prompt", "a benchmark"},
              {"modelId", "m"},
              {"outputImageUrls", urls},
              {"generatedAt", backend::timestampValue(start.addSecs(i))}});
    }
    return std::optional<backend::Error>();
  });
}

void pageTimes() {
  TestEnvironment env;
  if (!env.isReady() || !signIn(env, "bench")) return void(std::printf("no backend\n"));
  // Outputs that are no URL: the pages are measured, not downloads.
  addGenerations(env, "bench", 10'000, {"not a url"});
  auto& history = HistoryService::shared();
  const double first = medianMs(7, [&] {
    history.startListening("bench");
    waitUntil([&] { return history.generations().size() == 50 && !history.isLoading(); }, 10000);
  });
  const double next = medianMs(7, [&] {
    // Each run listens afresh and waits for 50 entries, so that the page loaded next is the second
    // one.
    history.startListening("bench");
    waitUntil([&] { return history.generations().size() == 50 && !history.isLoading(); }, 10000);
    bool done = false;
    history.loadNextPage([&] { done = true; });
    waitUntil([&] { return done; }, 10000);
  });
  // The next page alone: the second measurement includes a first page, so subtract it.
  std::printf("%-44s %8.1f ms   (target < 15 ms)\n", "first history page of 10,000", first);
  // For example, medians of 12 ms for the first page and 20 ms for both give 8 ms; noise that
  // would make the difference negative shows as 0.
  std::printf("%-44s %8.1f ms   (target < 15 ms)\n", "next history page of 10,000",
              std::max(0.0, next - first));
}

void pagingMemory() {
  TestEnvironment env;
  if (!env.isReady() || !signIn(env, "mem")) return void(std::printf("no backend\n"));
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(env.backend().storage());
  QVariantList urls;
  // All 500 generations share these four stored images, so the store stays small while the history
  // still lists 2,000 outputs.
  for (int i = 0; i < 4; ++i) {
    const auto out = localbackend::LocalImageGenerator::renderEncoded({"memory", {}, {}}, i);
    const QString path = QStringLiteral("bench/out_%1.jpeg").arg(i);
    storage->write(path, out.bytes, "image/jpeg");
    urls << storage->publicUrl(path);
  }
  addGenerations(env, "mem", 500, urls);
  auto& history = HistoryService::shared();
  // Pictures cached on disk earlier would change what the paging has to load.
  history.diskCache().clearDisk();
  history.startListening("mem");
  waitUntil([&] { return history.generations().size() == 50 && !history.isLoading(); }, 60000);
  std::printf("resident memory while paging (500 generations x 4 images, target < 400 MB):\n");
  for (int page = 1; page <= 10; ++page) {
    // Memory is read only once the page's image loads have ended, so that their pictures are in
    // the figure.
    waitUntil([&] { return history.runningLoads() == 0; }, 120000);
    std::printf("  after page %2d (%3d listed): %6lld MB\n", page,
                int(history.generations().size()), residentKiB() / 1024);
    bool done = false;
    history.loadNextPage([&] { done = true; });
    waitUntil([&] { return done; }, 120000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Set before the application object is made, since Qt picks its platform plugin there.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  pageTimes();
  pagingMemory();
  return 0;
}
