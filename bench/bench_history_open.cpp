// The History tab (1200 x 800, four columns) opened on a history of 2,000 generations of 4
// images (their 1000-pixel thumbnails in the disk cache, the memory cold) and scrolled to the
// end as a user would: 600 px, then a pause of 150 ms (so the grid reports its cards, asks for
// thumbnails and, near the end, for the next page), on real timers. Every 40 steps a card in
// view is clicked (a press and release on its text) and the time until its detail has painted
// is taken; the detail is closed again. Meanwhile a timer due every 10 ms records how late the
// main thread answers. Targets: never later than 50 ms; every clicked card's detail shown
// within 150 ms.
#include <malloc.h>

#include <QApplication>
#include <QDialog>
#include <QScrollBar>
#include <QtTest>
#include <vector>

#include "GenerationBenchSupport.h"
#include "HistoryBenchSupport.h"
#include "services/HistorySettings.h"
#include "views/common/ToastController.h"
#include "views/history/HistoryGenerationCard.h"
#include "views/history/HistoryGridModel.h"
#include "views/history/HistoryView.h"
#include "workspace/WorkspaceStore.h"

namespace {

constexpr int kGenerations = 2000;
constexpr int kStep = 600;
constexpr int kPauseMs = 150;
constexpr int kClickEvery = 40;

// Notes the detail's first paint.
class FirstPaint : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

void pause(int ms) {
  QDeadlineTimer until(ms);
  while (!until.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  QApplication app(argc, argv);
  GenerationFixture f;
  if (!setUpBenchUser(f)) return std::printf("no backend\n"), 1;
  auto& history = HistoryService::shared();
  std::printf("writing %d generations of 4 images, their thumbnails on disk...\n", kGenerations);
  std::fflush(stdout);
  if (!buildBenchHistory(f, kGenerations, 3)) return std::printf("could not build it\n"), 1;
  HistorySettings::shared().setGridColumns(4);

  ToastController toasts;
  MainThreadLateness lateness;
  lateness.start();
  QElapsedTimer total;
  total.start();
  history.startListening(f.uid);
  HistoryView view(f.env.context().service<WorkspaceStore>(), toasts);
  view.resize(1200, 800);
  view.show();
  QScrollBar* bar = view.verticalScrollBar();
  waitUntil([&] { return history.generations().size() == 50; }, 30000);

  std::vector<double> opens;
  int steps = 0;
  int shownWithPicture = 0, shownCards = 0;
  for (;; ++steps) {
    pause(kPauseMs);
    if (steps % kClickEvery == kClickEvery / 2) {
      const auto [first, last] = view.rowsInView();
      const int row = std::min(last, first + 5);
      const QRectF card = view.cardRect(row);
      const QPoint at(int(card.center().x()), int(card.bottom()) - 12);
      QElapsedTimer timer;
      timer.start();
      QTest::mousePress(view.viewport(), Qt::LeftButton, {}, at);
      QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, at);
      QDialog* detail = view.detailDialog();
      FirstPaint paint;
      if (detail) detail->installEventFilter(&paint);
      waitUntil([&] { return detail && detail->isVisible() && paint.painted; }, 10000);
      opens.push_back(timer.nsecsElapsed() / 1e6);
      if (detail) detail->reject();
      pause(kPauseMs);
    }
    // What the user sees once the pause is over: the cards in view with their pictures.
    const auto [first, last] = view.rowsInView();
    for (int row = first; row <= last; ++row) {
      ++shownCards;
      if (!view.card().thumbnails(view.gridModel().generations()[row]).isEmpty())
        ++shownWithPicture;
    }
    const bool atEnd = bar->value() >= bar->maximum();
    if (atEnd && int(history.generations().size()) >= kGenerations && !history.isLoading()) break;
    if (total.elapsed() > 600000) {
      std::printf("gave up after %d steps\n", steps);
      break;
    }
    bar->setValue(bar->value() + kStep);
  }
  lateness.stop();
  const double worstOpen = opens.empty() ? 0 : *std::max_element(opens.begin(), opens.end());
  std::printf(
      "scrolled %d steps over %lld generations in %.1f s; cards in view with their "
      "picture after a pause: %d of %d\n",
      steps, qint64(history.generations().size()), total.elapsed() / 1000.0, shownWithPicture,
      shownCards);
  std::printf(
      "main thread late: max %.1f ms, p99 %.1f ms, p90 %.1f ms over %zu ticks "
      "(target <= 50) %s\n",
      lateness.maxMs(), lateness.percentileMs(0.99), lateness.percentileMs(0.9), lateness.samples(),
      lateness.maxMs() <= 50 ? "OK" : "LATE");
  std::printf("card clicked to detail painted: %zu clicks, max %.1f ms (target <= 150) %s:",
              opens.size(), worstOpen, worstOpen <= 150 ? "OK" : "SLOW");
  for (double ms : opens) std::printf(" %.0f", ms);
  std::printf("\n");
  return 0;
}
