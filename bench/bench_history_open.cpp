// The History tab (1200 x 800, four columns) opened on a history of 2,000 generations of 4
// images (their 1000-pixel thumbnails in the disk cache, the memory cold) and scrolled to the
// end and back as a user's wheel does: on a real X display (Xvfb, Qt on xcb), the pointer over
// the grid and wheel notches sent through the X server's XTest extension, so each goes the way
// a mouse's does, from the server through Qt's input handling to the view. The notches come in
// flicks of 12, 20 ms apart, with 150 ms between flicks (about 3,700 px a second). The grid
// pages from the local backend's store as it scrolls, as in the app. On the way down the wheel
// alone; on the way back up, with the thumbnails read again from the disk, every 10 flicks a
// card in view is clicked the same way (a press and release on its text) and the time until
// its detail has painted is taken; the detail is closed again.
//
// Figures: how late a timer due every 10 ms fires on the main thread, each way, outside the
// clicks (target: never later than 50 ms; a click's own wait is its detail's time); each time
// the grid reached its bottom before the whole history was listed, how long until it grew with
// no further move (a stop is 5 s without growing: target none); resident memory after the
// first screen and at the end of the way down (target: grown by no more than the thumbnail
// budget plus 20 %); the clicked cards' details (target: within 150 ms).
// The load average is printed with the figures, since a busy machine's scheduler shows in the
// lateness too. Without a display the benchmark runs itself under xvfb-run.
#include <malloc.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "GenerationBenchSupport.h"
#include "HistoryBenchSupport.h"
#include "services/HistorySettings.h"
#include "views/common/ToastController.h"
#include "views/history/CardThumbnailCache.h"
#include "views/history/HistoryGenerationCard.h"
#include "views/history/HistoryGridModel.h"
#include "views/history/HistoryView.h"
#include "workspace/WorkspaceStore.h"

namespace {

constexpr int kGenerations = 2000;
constexpr int kNotchesPerFlick = 12;
constexpr int kNotchMs = 20;
constexpr int kFlickPauseMs = 150;
constexpr int kClickEvery = 10;
constexpr int kStopMs = 5000;
// HistoryService's budget for decoded thumbnails.
constexpr double kThumbnailBudgetMiB = 128;

// Notes the detail's first paint.
class FirstPaint : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

// The event loop runs for that long, asleep between events.
void pause(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// The pointer and its buttons, driven through the X server as a mouse would drive them.
class XPointer {
 public:
  XPointer() : m_connection(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_connection)) return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    auto* reply = xcb_test_get_version_reply(
        m_connection, xcb_test_get_version(m_connection, 2, 2), nullptr);
    m_ready = reply != nullptr;
    free(reply);
  }
  ~XPointer() { xcb_disconnect(m_connection); }
  bool ready() const { return m_ready; }

  void moveTo(const QPoint& global) {
    fake(XCB_MOTION_NOTIFY, 0, global);
    m_at = global;
  }
  void click(int button) {
    fake(XCB_BUTTON_PRESS, button, m_at);
    fake(XCB_BUTTON_RELEASE, button, m_at);
  }
  // One notch of the wheel, towards the end of the list or back.
  enum Direction { up = 4, down = 5 };
  void notch(Direction direction) { click(direction); }

 private:
  void fake(uint8_t type, int detail, const QPoint& at) {
    xcb_test_fake_input(m_connection, type, uint8_t(detail), XCB_CURRENT_TIME, m_root,
                        int16_t(at.x()), int16_t(at.y()), 0);
    xcb_flush(m_connection);
  }

  xcb_connection_t* m_connection;
  xcb_window_t m_root = 0;
  QPoint m_at;
  bool m_ready = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    QCoreApplication core(argc, argv);
    return rerunUnderXvfb(argc, argv);
  }
  mallopt(M_MMAP_THRESHOLD, 1 << 20);  // as the app sets it
  QApplication app(argc, argv);
  XPointer pointer;
  if (!pointer.ready()) return std::printf("no XTest on this display\n"), 1;
  GenerationFixture f;
  if (!setUpBenchUser(f)) return std::printf("no backend\n"), 1;
  auto& history = HistoryService::shared();
  std::printf("writing %d generations of 4 images, their thumbnails on disk...\n", kGenerations);
  std::fflush(stdout);
  if (!buildBenchHistory(f, kGenerations, 3)) return std::printf("could not build it\n"), 1;
  HistorySettings::shared().setGridColumns(4);

  ToastController toasts;
  history.startListening(f.uid);
  HistoryView view(f.env.context().service<WorkspaceStore>(), toasts);
  view.setGeometry(40, 40, 1200, 800);
  view.show();
  QScrollBar* bar = view.verticalScrollBar();
  const auto cardsInViewShown = [&] {
    const auto [first, last] = view.rowsInView();
    if (last < first) return false;
    for (int row = first; row <= last; ++row)
      if (view.card().thumbnails(view.gridModel().generations()[row]).isEmpty()) return false;
    return true;
  };
  if (!waitForEvents([&] { return view.isVisible() && cardsInViewShown(); }, 60000))
    return std::printf("the first screen never showed its pictures\n"), 1;
  pause(2000);
  const qint64 firstScreenKiB = residentKiB();
  pointer.moveTo(view.viewport()->mapToGlobal(view.viewport()->rect().center()));
  pause(200);

  MainThreadLateness lateness;
  lateness.start();
  QElapsedTimer total;
  total.start();

  // Down to the end, the wheel alone.
  std::vector<double> bottomWaits;
  int flicks = 0;
  qint64 bottomSince = -1;  // when the grid reached its bottom short of the whole history
  int listedAtBottom = 0;
  bool stuck = false;
  for (;; ++flicks) {
    for (int n = 0; n < kNotchesPerFlick; ++n) {
      pointer.notch(XPointer::down);
      pause(kNotchMs);
    }
    pause(kFlickPauseMs);
    const int listed = int(history.generations().size());
    const bool atBottom = bar->value() >= bar->maximum();
    if (bottomSince >= 0 && listed > listedAtBottom) {
      bottomWaits.push_back(double(total.elapsed() - bottomSince));
      bottomSince = -1;
    }
    if (atBottom && listed < kGenerations && bottomSince < 0) {
      bottomSince = total.elapsed();
      listedAtBottom = listed;
    }
    if (bottomSince >= 0 && total.elapsed() - bottomSince > kStopMs) {
      stuck = true;
      std::printf("the grid stopped at its bottom with %d generations listed\n", listed);
      break;
    }
    if (atBottom && listed >= kGenerations && !history.isLoading()) break;
    if (total.elapsed() > 600000) {
      std::printf("gave up after %d flicks\n", flicks);
      break;
    }
  }
  const double downSeconds = total.elapsed() / 1000.0;
  const double downLateMax = lateness.maxMs();
  const double downLateP99 = lateness.percentileMs(0.99);
  const size_t downTicks = lateness.samples();
  pause(2000);
  const qint64 endKiB = residentKiB();
  const qint64 endPeakKiB = peakResidentKiB();
  const qint64 thumbnailBytes = [&] {
    qint64 sum = 0;
    for (const auto& list : history.loadedThumbnails())
      for (const QImage& image : list) sum += image.sizeInBytes();
    for (const auto& list : history.thumbnailData())
      for (const QByteArray& bytes : list) sum += bytes.size();
    return sum + view.card().thumbnailCache().totalBytes();
  }();

  // Back up to the top, a card clicked every few flicks, its thumbnails read again from the disk.
  lateness.start();
  std::vector<double> opens;
  double clickLate = 0;  // the longest, from a click until its detail was closed
  std::vector<std::pair<size_t, size_t>> clickSpans;
  for (int up = 0; !stuck && bar->value() > 0 && up < 2000; ++up) {
    for (int n = 0; n < kNotchesPerFlick; ++n) {
      pointer.notch(XPointer::up);
      pause(kNotchMs);
    }
    pause(kFlickPauseMs);
    if (up % kClickEvery != kClickEvery / 2) continue;
    const auto [first, last] = view.rowsInView();
    const int row = std::min(last, first + 5);
    const QRectF card = view.cardRect(row);
    const QPoint at(int(card.center().x()), int(card.bottom()) - 12);
    const QPoint back = view.viewport()->mapToGlobal(view.viewport()->rect().center());
    pointer.moveTo(view.viewport()->mapToGlobal(at));
    pause(60);
    QElapsedTimer timer;
    timer.start();
    const size_t before = lateness.samples();
    pointer.click(1);
    FirstPaint paint;
    QDialog* detail = nullptr;
    waitForEvents(
        [&] {
          if (!detail && (detail = view.detailDialog())) detail->installEventFilter(&paint);
          return detail && detail->isVisible() && paint.painted;
        },
        10000);
    opens.push_back(timer.nsecsElapsed() / 1e6);
    if (detail) {
      detail->removeEventFilter(&paint);
      detail->reject();
    }
    pause(kFlickPauseMs);
    clickSpans.emplace_back(before, lateness.samples());
    clickLate = std::max(clickLate, lateness.maxMsBetween(before, lateness.samples()));
    pointer.moveTo(back);
    pause(60);
  }
  lateness.stop();

  const double worstOpen = opens.empty() ? 0 : *std::max_element(opens.begin(), opens.end());
  const double worstBottom =
      bottomWaits.empty() ? 0 : *std::max_element(bottomWaits.begin(), bottomWaits.end());
  const double grownMiB = double(endKiB - firstScreenKiB) / 1024;
  const double allowedMiB = kThumbnailBudgetMiB * 1.2;
  std::printf("down: %d flicks of %d notches to the end of %lld generations in %.1f s; load %s\n",
              flicks, kNotchesPerFlick, qint64(history.generations().size()), downSeconds,
              qPrintable(loadAverage()));
  std::printf("  main thread late: max %.1f ms, p99 %.1f ms over %zu ticks (target <= 50) %s\n",
              downLateMax, downLateP99, downTicks, downLateMax <= 50 ? "OK" : "LATE");
  std::printf("  at its bottom short of the end: %zu times, grew after at most %.0f ms without a "
              "move; %s (target: never stops)\n",
              bottomWaits.size(), worstBottom, stuck ? "STOPPED" : "never stopped");
  std::printf("  memory: %.0f MiB after the first screen, %.0f MiB at the end (+%.0f MiB; the "
              "thumbnails and card pictures %.0f MiB), peak %.0f MiB (target: at most +%.0f MiB) "
              "%s\n",
              firstScreenKiB / 1024.0, endKiB / 1024.0, grownMiB, thumbnailBytes / 1048576.0,
              endPeakKiB / 1024.0, allowedMiB, grownMiB <= allowedMiB ? "OK" : "OVER");
  const double upLate = lateness.maxMsOutside(clickSpans);
  std::printf("up, with clicks: main thread late outside the clicks: max %.1f ms, p99 %.1f ms "
              "overall (target <= 50) %s; load %s\n",
              upLate, lateness.percentileMs(0.99), upLate <= 50 ? "OK" : "LATE",
              qPrintable(loadAverage()));
  std::printf("  card clicked to detail painted: %zu clicks, max %.1f ms (target <= 150) %s; "
              "late at most %.1f ms from a click until its detail closed:",
              opens.size(), worstOpen, worstOpen <= 150 ? "OK" : "SLOW", clickLate);
  for (double ms : opens) std::printf(" %.0f", ms);
  std::printf("\n");
  return stuck ? 1 : 0;
}
