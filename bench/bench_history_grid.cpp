// The History tab (1200 x 800, four columns) scrolled step by step through 10,000 generations of
// the local backend: the median time to paint the viewport with its thumbnails beside painting the
// same number of pixmaps bare, each the size of a card's face (target: within 3x), and the
// resident memory after the first 1,000 and after all 10,000 (target: within 1.2x). Exits
// non-zero when either misses its target.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>

#include "GenerationBenchSupport.h"
#include "backend/Value.h"
#include "services/GenerationFixture.h"
#include "services/HistoryService.h"
#include "services/HistorySettings.h"
#include "views/ToastTestClock.h"
#include "views/common/ToastController.h"
#include "views/history/CardThumbnailCache.h"
#include "views/history/HistoryGenerationCard.h"
#include "views/history/HistoryGridModel.h"
#include "views/history/HistoryView.h"
#include "workspace/WorkspaceStore.h"

namespace {

constexpr int kGenerations = 10000;

double residentMB() { return double(residentKiB()) / 1024; }

double median(QList<double> values) {
  if (values.isEmpty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A thumbnail as the service makes them: 1000 pixels on the longer side.
QImage thumbnail(int n) {
  QImage image(1000, 666, QImage::Format_RGB32);
  image.fill(QColor::fromHsv((n * 37) % 360, 140, 210));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  GenerationFixture f;
  if (!f.setUp()) {
    std::fprintf(stderr, "no backend\n");
    return 1;
  }
  std::printf("writing %d generations...\n", kGenerations);
  const QDateTime base = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
  for (int i = 0; i < kGenerations; ++i)
    f.env.backend().store().setDocument(
        QStringLiteral("users/%1/generations/g%2").arg(f.uid).arg(i, 5, 10, QChar('0')),
        {{"status", "completed"},
         {"prompt", QStringLiteral("A prompt for picture %1").arg(i)},
         {"modelName", "Text Model"},
         // Nothing to download (no scheme: the service fetches nothing): the benchmark
         // publishes the thumbnails itself.
         {"outputImageUrls", QVariantList{"none.png"}},
         {"generatedAt", backend::timestampValue(base.addSecs(-i))}});
  auto& history = HistoryService::shared();
  history.startListening(f.uid);
  waitUntil([&] { return history.generations().size() == 50 && !history.isLoading(); }, 30000);
  HistorySettings::shared().setGridColumns(4);
  // The scroll pause on a clock of its own: each step waits no real time. It outlives the view,
  // whose timer it drives.
  ToastTestClock clock;
  ToastController toasts;
  HistoryView view(f.env.context().service<WorkspaceStore>(), toasts);
  view.setReportTimer(clock.makeTimer());
  view.resize(1200, 800);
  view.show();
  QCoreApplication::processEvents();

  QList<double> gridMs, bareMs;
  double memoryAt1000 = 0;
  int published = 0;
  QScrollBar* bar = view.verticalScrollBar();
  QImage canvas;
  for (int step = 0;; ++step) {
    // The cards in view get their thumbnails, as the service's loads would publish them. The
    // service's own load of a card (its URL refuses at once) stores an empty list when it ends,
    // so a card whose load ended after ours was published gets its thumbnail again.
    const auto [first, last] = view.rowsInView();
    const auto publish = [&, first = first, last = last] {
      bool all = true;
      for (int row = first; row <= last; ++row) {
        const QString id = *view.gridModel().generations()[row].id;
        if (!history.loadedThumbnails().value(id).isEmpty()) continue;
        history.cacheThumbnails({thumbnail(row)}, id);
        all = false;
      }
      return all;
    };
    // Their card-sized pixmaps are made on workers; the paint timed is the one that draws them.
    waitUntil(
        [&] {
          QCoreApplication::processEvents();
          return publish() && view.card().thumbnailCache().pendingCount() == 0;
        },
        30000);
    published = std::max(published, last + 1);
    QElapsedTimer timer;
    timer.start();
    view.viewport()->repaint();
    gridMs << timer.nsecsElapsed() / 1e6;

    // The same number of pixmaps, already at the size of a card's face (its picture, caption
    // and frame, which the grid draws as one copy), painted bare.
    const int cards = last - first + 1;
    const QSize face = view.card().faceRect(view.cardRect(first), &view).size().toSize();
    static QPixmap ready = QPixmap::fromImage(
        thumbnail(1).scaled(face, Qt::IgnoreAspectRatio).convertToFormat(QImage::Format_RGB32));
    const QSize room(4 * (face.width() + 20), (cards + 3) / 4 * (face.height() + 20));
    if (canvas.width() < room.width() || canvas.height() < room.height())
      canvas = QImage(room, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    timer.restart();
    for (int i = 0; i < cards; ++i)
      painter.drawPixmap((i % 4) * (face.width() + 20), (i / 4) * (face.height() + 20), ready);
    painter.end();
    bareMs << timer.nsecsElapsed() / 1e6;

    if (memoryAt1000 == 0 && published >= 1000) memoryAt1000 = residentMB();
    if (published >= kGenerations) break;
    if (bar->value() >= bar->maximum()) {
      // At the end of what is listed: the next page, once the one before has its thumbnails
      // (a card that came into view while that one loaded was refused).
      const int before = int(history.generations().size());
      waitUntil(
          [&] {
            if (!history.isLoading() && history.generations().size() == before)
              history.loadNextPage();
            return history.generations().size() > before && !history.isLoading();
          },
          30000);
      if (history.generations().size() == before) break;
    }
    bar->setValue(bar->value() + 400);
    // The scroll pauses: the cards in view are reported.
    clock.advance(std::chrono::milliseconds(HistoryView::kReportDelayMs));
    QCoreApplication::processEvents();
  }
  const double memoryAtEnd = residentMB();
  const double grid = median(gridMs), bare = median(bareMs);
  std::printf("cards published: %d, steps: %lld\n", published, qint64(gridMs.size()));
  const double paintRatio = bare > 0 ? grid / bare : 0.0;
  const double memoryRatio = memoryAt1000 > 0 ? memoryAtEnd / memoryAt1000 : 0.0;
  const bool paintOk = paintRatio > 0 && paintRatio <= 3.0;
  const bool memoryOk = memoryRatio > 0 && memoryRatio <= 1.2;
  std::printf("viewport paint: median %.2f ms, bare pixmaps %.2f ms (%.1fx, target <= 3x) %s\n",
              grid, bare, paintRatio, paintOk ? "OK" : "SLOW");
  std::printf(
      "resident memory: %.1f MB after 1,000, %.1f MB after %d (%.2fx, target <= 1.2x) %s\n",
      memoryAt1000, memoryAtEnd, published, memoryRatio, memoryOk ? "OK" : "OVER");
  return paintOk && memoryOk ? 0 : 1;
}
