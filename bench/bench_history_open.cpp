// A user's first scroll through the History tab of the real main window (toolbar, tab strip, the
// History tab and its scroll bar), over 2,000 generations of four pictures each as the local
// backend's generate path stores them, with the thumbnail disk cache and the memory cold: every
// card's pictures are made from the stored outputs by the app's own thumbnail pipeline
// (download, decode, re-encode, write to the disk cache) while the grid scrolls.
//
// The run is four passes, each the app started afresh on a fresh copy of the fixture (made once
// by the backend's own renderer into a cached folder, keyed by its version) under an Xvfb of its
// own: at a device pixel ratio of 1 (1920 x 1080) and of 2 (QT_SCALE_FACTOR=2 on 2880 x 1800),
// each once on a quiet machine and once with busy loops at the ordinary priority on every core
// but one. In each pass the app runs in this process as its entry point sets it up, signed in,
// in its own window at its own size; the pointer rests over the grid and wheel notches are sent
// through the X server (XTest), in flicks of 20, 15 ms apart, 150 ms between flicks (about
// 4,000 px a second). Down to the end with the wheel alone, resting 0.5 s every 8 flicks; then
// back up over the last 600 generations (long gone from memory by then), resting every 4 flicks,
// and every 6 flicks a card in view clicked (a press and release on its text), the time until
// its detail has painted taken and the detail closed again. At each rest the cards in view
// that still show no picture are counted.
//
// Figures, each with the load average: how late the main thread answers a _NET_WM_PING sent to
// the window every 10 ms (as bench_app_idle takes it), down and up (outside the clicks), with
// the worst of each fifth of the way; each time the grid sat at its bottom before the whole
// history was listed, how long until it grew; the blank cards at the rests; the clicked cards'
// details; resident memory from the first screen to the end of the way down and back up,
// against the budget of the thumbnails and the card pictures; the CPU time.
//
// Fails (non-zero exit) when late over 50 ms or when the grid sits at its bottom over 1 s (in
// every pass), when a card in view is still blank at a rest on the way back up (the quiet
// passes), when a detail takes over 150 ms, or when memory grows past the budget + 20 %.
// Arguments: --ratio 1|2, and --quiet or --busy, run only those passes. The app's own log of
// each pass is left in the temporary folder; PICTAVO_BENCH_SHOT=file.png saves the window as the
// first screen showed it; PICTAVO_BENCH_STALL_MS=N adds to that log where the main thread was
// whenever it stalled over N ms.
#include <sys/resource.h>
#ifdef PICTAVO_MIMALLOC
#include <mimalloc.h>
#endif

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFontDatabase>
#include <QImageReader>
#include <QMainWindow>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "GenerationBenchSupport.h"
#include "HistoryOpenBenchSupport.h"
#include "MainThreadStalls.h"
#include "app/AppStyle.h"
#include "app/PictavoApp.h"
#include "context/AppContext.h"
#include "platform/ColorScheme.h"
#include "platform/WorkPools.h"
#include "services/HistoryService.h"
#include "views/history/CardThumbnailCache.h"
#include "views/history/HistoryGenerationCard.h"
#include "views/history/HistoryGridModel.h"
#include "views/history/HistoryView.h"
#include "workspace/WorkspaceStore.h"

using namespace historyopen;

namespace {

constexpr int kNotchesPerFlick = 20;
constexpr int kNotchMs = 15;
constexpr int kFlickPauseMs = 150;
constexpr int kDownRestEvery = 8;
constexpr int kUpRestEvery = 4;
constexpr int kClickEvery = 6;
// How far back up: far enough that what was read on the way down has long left memory.
constexpr int kUpGenerations = 600;
constexpr int kRestMs = 500;
constexpr int kFillWaitMs = 5000;
// A grid that has not grown in this long stopped: the pass ends there.
constexpr int kStopMs = 30000;
constexpr double kLateTargetMs = 50;
constexpr double kBottomTargetMs = 1000;
constexpr double kDetailTargetMs = 150;
// HistoryService's budget for the thumbnails it holds decoded; the card pictures' own budget is
// read from the grid's cache.
constexpr double kThumbnailBudgetMiB = 128;

// Where a pass writes its figures: a file the run prints, apart from the app's own log.
FILE* g_report = stdout;

__attribute__((format(printf, 1, 2))) void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(g_report, format, args);
  va_end(args);
  std::fflush(g_report);
}

// Notes when the detail first paints, from the application's events (it may be made, shown and
// painted within one turn of the event loop).
class DetailPaint : public QObject {
 public:
  explicit DetailPaint(HistoryView& view) : m_view(view) { qApp->installEventFilter(this); }
  ~DetailPaint() override { qApp->removeEventFilter(this); }
  qint64 paintedAtNs = -1;
  QElapsedTimer clock;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || paintedAtNs >= 0) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    QDialog* detail = m_view.detailDialog();
    if (detail && widget && widget->window() == detail) paintedAtNs = clock.nsecsElapsed();
    return false;
  }

 private:
  HistoryView& m_view;
};

// The event loop runs for that long, asleep between events.
void pause(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The calling thread's time on a CPU and waiting in the run queue for one, in seconds: a main
// thread that was late while it waited for a CPU was held by the machine's scheduler, one that
// was late while it ran was held by its own work.
struct ThreadTimes {
  double runS = 0;
  double waitS = 0;
  static ThreadTimes now() {
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    if (fields.size() < 2) return {};
    return {fields[0].toDouble() / 1e9, fields[1].toDouble() / 1e9};
  }
  ThreadTimes operator-(const ThreadTimes& start) const {
    return {runS - start.runS, waitS - start.waitS};
  }
};

// How long the grid sat at its bottom before the whole history was listed: watched every 20 ms,
// from when the scroll bar reached its end until more generations were listed.
class BottomWatch : public QObject {
 public:
  BottomWatch(QScrollBar& bar, HistoryService& history) : m_bar(bar), m_history(history) {
    m_clock.start();
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &BottomWatch::look);
    m_timer.start();
  }
  std::vector<double> waitsMs;
  // How long it has sat there now; 0 when it does not.
  double sittingMs() const { return m_since < 0 ? 0 : double(m_clock.elapsed() - m_since); }
  void look() {
    const int listed = int(m_history.generations().size());
    if (m_since >= 0 && listed > m_listedAt) {
      waitsMs.push_back(double(m_clock.elapsed() - m_since));
      m_since = -1;
    }
    if (m_since < 0 && m_bar.value() >= m_bar.maximum() && listed < kGenerations) {
      m_since = m_clock.elapsed();
      m_listedAt = listed;
    }
  }
  double worstMs() const {
    double worst = sittingMs();
    for (double ms : waitsMs) worst = std::max(worst, ms);
    return worst;
  }

 private:
  QScrollBar& m_bar;
  HistoryService& m_history;
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_since = -1;
  int m_listedAt = 0;
};

// The cards in view that paint no picture yet: no thumbnails published, or no card picture made.
std::pair<int, int> blankCardsInView(HistoryView& view) {
  const auto [first, last] = view.rowsInView();
  int blank = 0;
  for (int row = first; row <= last; ++row) {
    const GenerationItem& generation = view.gridModel().generations()[row];
    const QList<QImage> images = view.card().thumbnails(generation);
    const int index = std::clamp(view.card().currentImageIndex(generation), 0,
                                 std::max(0, int(images.size()) - 1));
    if (images.isEmpty() || view.card().thumbnailCache().pixmap(images[index]).isNull()) ++blank;
  }
  return {blank, std::max(0, last - first + 1)};
}

struct Rests {
  int rests = 0;
  int withBlank = 0;
  int blankCards = 0;
  int cards = 0;
  int worstBlank = 0;
  // On the way up, how long after a rest until no card in view was blank (the wheel waits for
  // it, up to kFillWaitMs, as a user waits to see the pictures).
  double worstFillMs = 0;
  int neverFilled = 0;
  void add(std::pair<int, int> blankOfCards) {
    ++rests;
    withBlank += blankOfCards.first > 0;
    blankCards += blankOfCards.first;
    cards += blankOfCards.second;
    worstBlank = std::max(worstBlank, blankOfCards.first);
  }
  void print(const char* way) const {
    say("  %s, 0.5 s after the wheel rests: %d of %d rests with blank cards in view, "
        "%d of %d cards blank (%.0f %%), at most %d at once\n",
        way, withBlank, rests, blankCards, cards, cards ? 100.0 * blankCards / cards : 0.0,
        worstBlank);
    if (worstFillMs > 0 || neverFilled > 0)
      say("  the cards in view all showed their pictures at most %.1f s after the wheel rested; "
          "%d rests still had blank cards %.0f s after\n",
          worstFillMs / 1000, neverFilled, kFillWaitMs / 1000.0);
  }
};

void printLate(const char* way, const LateFigures& f) {
  say("  %s: main thread late max %.1f ms, p99 %.1f ms, %d over 50 ms, %d over 200 ms, "
      "%zu pings (target <= %.0f) %s; by fifths of the way: %.0f %.0f %.0f %.0f %.0f ms; "
      "load %s\n",
      way, f.maxMs, f.p99Ms, f.over50, f.over200, f.pings, kLateTargetMs,
      f.maxMs <= kLateTargetMs ? "OK" : "LATE", f.fifthsMaxMs[0], f.fifthsMaxMs[1],
      f.fifthsMaxMs[2], f.fifthsMaxMs[3], f.fifthsMaxMs[4], qPrintable(loadAverage()));
}

// The desktop's UI font when it sets one; Inter otherwise, as the app's entry point chooses.
void chooseFont() {
  if (!qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP")) return;
  if (!QFontDatabase::families().contains(QStringLiteral("Inter"))) return;
  QFont font(QStringLiteral("Inter"));
  font.setPointSizeF(QApplication::font().pointSizeF());
  QApplication::setFont(font);
}

// One pass: the app in this process, in the home the environment names, scrolled down and up.
int runPass(int argc, char** argv, bool busy) {
#ifdef PICTAVO_MIMALLOC
  // How late the window answers rests on the allocator the app is built with.
  void* probe = std::calloc(1, 64);
  const bool mimallocs = mi_is_in_heap_region(probe);
  std::free(probe);
  if (!mimallocs) return say("malloc is not mimalloc's: the app's allocator is not in effect\n"), 1;
#endif
  QApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Pictavo"));
  QCoreApplication::setOrganizationName(QStringLiteral("Pictavo"));
  QApplication::setDesktopFileName(QStringLiteral("pictavo"));
  QApplication::setStyle(new AppStyle);
  platform::ColorScheme::startWatching();
  XPointer pointer;
  if (!pointer.ready()) return say("no XTest on this display\n"), 1;

  const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                             QStringLiteral("/backend");
  localbackend::LocalBackend backend(dataFolder);
  backend.prepareOpen();
  if (backend.open()) return say("the backend did not open\n"), 1;
  chooseFont();
  AppContext ctx(backend);
  PictavoApp app(ctx);
  app.start();
  std::unique_ptr<QThread> imageFormats(QThread::create([] {
    platform::WorkPools::lowerThisThread();  // as the entry point's start-up steps run
    QImageReader::supportedImageFormats();
  }));
  app.afterFirstFrame([&] { imageFormats->start(); });
  const qreal ratio = qApp->devicePixelRatio();

  // The History tab, opened as its button in the generate screen's header opens it.
  auto& workspace = ctx.service<WorkspaceStore>();
  HistoryView* view = nullptr;
  const bool shown = waitForEvents(
      [&] {
        QMainWindow* window = app.mainWindow();
        if (!window || !window->isVisible() || !app.showsWorkspace()) return false;
        if (workspace.sessions().isEmpty()) return false;
        if (!view) workspace.openHistorySession();
        for (auto* candidate : window->findChildren<HistoryView*>())
          if (candidate->isVisible()) view = candidate;
        return view != nullptr;
      },
      60000);
  if (!shown) return say("the History tab never showed\n"), 1;
  QMainWindow* window = app.mainWindow();
  auto& history = ctx.service<HistoryService>();
  QScrollBar* bar = view->verticalScrollBar();
  MainThreadStalls stalls;
  QElapsedTimer sinceTab;
  sinceTab.start();
  if (!waitForEvents(
          [&] { return blankCardsInView(*view).first == 0 && blankCardsInView(*view).second > 0; },
          120000))
    return say("the first screen never showed its pictures\n"), 1;
  const double firstScreenMs = double(sinceTab.elapsed());
  // PICTAVO_BENCH_SHOT=file.png: the window as the first screen showed it, to look at.
  if (const QString shot = qEnvironmentVariable("PICTAVO_BENCH_SHOT"); !shot.isEmpty())
    window->grab().save(shot, "PNG");
  pause(2000);
  const qint64 firstScreenKiB = residentKiB();
  // The card pictures' room follows what is published; its largest counts.
  double cardBudgetMiB = double(view->card().thumbnailCache().budgetBytes()) / 1048576.0;
  // XTest takes the X server's pixels.
  const auto devicePixels = [&](const QPoint& global) {
    return (QPointF(global) * ratio).toPoint();
  };
  const QPoint overGrid =
      devicePixels(view->viewport()->mapToGlobal(view->viewport()->rect().center()));
  pointer.moveTo(overGrid);
  pause(200);

  PingWatch pings;
  if (!pings.start(xcb_window_t(window->windowHandle()->winId())))
    return say("no X connection for the pings\n"), 1;
  const double cpuStart = cpuSeconds();
  const ThreadTimes mainStart = ThreadTimes::now();
  // The hand keeps its own time, as a user's does: each notch goes when it is due by the clock,
  // and when the main thread was held past that, the notches due meanwhile go at once on its
  // return (as they would have queued at the X server), rather than the whole scroll slowing.
  QElapsedTimer hand;
  hand.start();
  double dueMs = 0;
  const auto waitFor = [&](double ms) {
    dueMs += ms;
    const double ahead = dueMs - double(hand.nsecsElapsed()) / 1e6;
    if (ahead > 0) pause(int(std::ceil(ahead)));
  };
  const auto flick = [&](XPointer::Direction direction) {
    for (int n = 0; n < kNotchesPerFlick; ++n) {
      pointer.notch(direction);
      waitFor(kNotchMs);
    }
    waitFor(kFlickPauseMs);
  };
  // A rest of the wheel: its time kept, whatever the main thread did meanwhile.
  const auto rest = [&] {
    waitFor(kRestMs);
    dueMs = std::max(dueMs, double(hand.nsecsElapsed()) / 1e6);
  };

  // Down to the end, the wheel alone.
  const double downStart = pings.nowMs();
  BottomWatch bottom(*bar, history);
  Rests downRests;
  int flicks = 0;
  bool stuck = false;
  for (;; ++flicks) {
    flick(XPointer::down);
    if (flicks % kDownRestEvery == kDownRestEvery - 1) {
      rest();
      downRests.add(blankCardsInView(*view));
    }
    bottom.look();
    if (bottom.sittingMs() > kStopMs) {
      stuck = true;
      say("the grid stopped at its bottom with %lld generations listed\n",
          qint64(history.generations().size()));
      break;
    }
    if (bar->value() >= bar->maximum() && int(history.generations().size()) >= kGenerations) break;
    if (flicks > 3000) {
      say("gave up after %d flicks\n", flicks);
      stuck = true;
      break;
    }
  }
  const double downEnd = pings.nowMs();
  const double downCpu = cpuSeconds() - cpuStart;
  const ThreadTimes downMain = ThreadTimes::now() - mainStart;
  pause(2000);
  const qint64 endDownKiB = residentKiB();
  const auto cardBudgetNow = [&] {
    cardBudgetMiB =
        std::max(cardBudgetMiB, double(view->card().thumbnailCache().budgetBytes()) / 1048576.0);
  };
  cardBudgetNow();
  const double bottomWorst = bottom.worstMs();
  const size_t bottoms = bottom.waitsMs.size();

  // Back up to the top, a card clicked every few flicks.
  const double upStart = pings.nowMs();
  const double upCpuStart = cpuSeconds();
  const ThreadTimes upMainStart = ThreadTimes::now();
  Rests upRests;
  std::vector<double> opens;
  std::vector<std::pair<double, double>> clickSpans;
  int upFlicks = 0;
  dueMs = double(hand.nsecsElapsed()) / 1e6;
  for (int up = 0; !stuck && bar->value() > 0 && up < 3000; ++up, ++upFlicks) {
    if (view->rowsInView().first < kGenerations - kUpGenerations) break;
    flick(XPointer::up);
    if (up % kUpRestEvery == kUpRestEvery - 1) {
      rest();
      const auto blank = blankCardsInView(*view);
      upRests.add(blank);
      if (blank.first > 0) {
        QElapsedTimer filling;
        filling.start();
        if (waitForEvents([&] { return blankCardsInView(*view).first == 0; },
                          kFillWaitMs - kRestMs))
          upRests.worstFillMs = std::max(upRests.worstFillMs, double(kRestMs + filling.elapsed()));
        else
          ++upRests.neverFilled;
        dueMs = double(hand.nsecsElapsed()) / 1e6;
      }
      // PICTAVO_BENCH_SHOT_UP=prefix: the window at each rest on the way up, to look at.
      if (const QString shots = qEnvironmentVariable("PICTAVO_BENCH_SHOT_UP"); !shots.isEmpty())
        window->grab().save(shots + QStringLiteral("-%1.png").arg(up), "PNG");
    }
    if (up % kClickEvery != kClickEvery / 2) continue;
    const auto [first, last] = view->rowsInView();
    if (last < first) continue;
    const int row = std::min(last, first + 4);
    const QRectF card = view->cardRect(row);
    const QPoint at(int(card.center().x()), int(card.bottom()) - 12);
    const double clickStart = pings.nowMs();
    pointer.moveTo(devicePixels(view->viewport()->mapToGlobal(at)));
    pause(60);
    DetailPaint paint(*view);
    paint.clock.start();
    pointer.click(1);
    const bool opened = waitForEvents([&] { return paint.paintedAtNs >= 0; }, 10000);
    opens.push_back(opened ? double(paint.paintedAtNs) / 1e6 : -1);
    if (QDialog* detail = view->detailDialog()) detail->reject();
    pause(kFlickPauseMs);
    pointer.moveTo(overGrid);
    pause(60);
    clickSpans.emplace_back(clickStart, pings.nowMs());
    dueMs = double(hand.nsecsElapsed()) / 1e6;
  }
  const double upEnd = pings.nowMs();
  const double upCpu = cpuSeconds() - upCpuStart;
  const ThreadTimes upMain = ThreadTimes::now() - upMainStart;
  pause(1000);
  const qint64 endUpKiB = residentKiB();
  cardBudgetNow();
  const qint64 peakKiB = peakResidentKiB();
  pings.stop();
  const auto all = pings.pings();
  const LateFigures down = LateFigures::of(all, downStart, downEnd);
  const LateFigures upFigures = LateFigures::of(all, upStart, upEnd, clickSpans);

  const double worstOpen = opens.empty() ? 0 : *std::max_element(opens.begin(), opens.end());
  const auto neverOpened = std::count(opens.begin(), opens.end(), -1.0);
  const double grownDownMiB = double(endDownKiB - firstScreenKiB) / 1024;
  const double grownUpMiB = double(endUpKiB - firstScreenKiB) / 1024;
  const double allowedMiB = (kThumbnailBudgetMiB + cardBudgetMiB) * 1.2;
  const bool memoryOk = grownDownMiB <= allowedMiB && grownUpMiB <= allowedMiB;
  const bool upBlankFails = !busy && upRests.withBlank > 0;

  say("window %dx%d at a pixel ratio of %.0f, %s; first screen's pictures %.1f s after "
      "the History tab showed; load %s\n",
      window->width(), window->height(), ratio, busy ? "busy loops on every core but one" : "quiet",
      firstScreenMs / 1000, qPrintable(loadAverage()));
  say("down: %d flicks of %d notches to the end of %lld generations in %.1f s, "
      "CPU %.1f s (the main thread %.1f s, and %.1f s waiting for a CPU)\n",
      flicks, kNotchesPerFlick, qint64(history.generations().size()), (downEnd - downStart) / 1000,
      downCpu, downMain.runS, downMain.waitS);
  printLate("down", down);
  say("  at its bottom short of the end: %zu times, sat there at most %.0f ms "
      "(target <= %.0f) %s; load %s\n",
      bottoms, bottomWorst, kBottomTargetMs,
      stuck                            ? "STOPPED"
      : bottomWorst <= kBottomTargetMs ? "OK"
                                       : "WAITED",
      qPrintable(loadAverage()));
  downRests.print("down");
  say("up: %d flicks back over the last %d generations in %.1f s, CPU %.1f s (the main thread "
      "%.1f s, and %.1f s waiting for a CPU)\n",
      upFlicks, kUpGenerations, (upEnd - upStart) / 1000, upCpu, upMain.runS, upMain.waitS);
  printLate("up, outside the clicks", upFigures);
  upRests.print("up");
  say("  blank cards on the way up (target none%s) %s\n",
      busy ? "; not a target with busy loops" : "",
      upRests.withBlank == 0 ? "OK"
      : busy                 ? "(busy)"
                             : "BLANK");
  say("  card clicked to detail painted: %zu clicks, max %.1f ms, %lld never opened (target "
      "<= %.0f) %s:",
      opens.size(), worstOpen, qint64(neverOpened), kDetailTargetMs,
      worstOpen <= kDetailTargetMs && neverOpened == 0 ? "OK" : "SLOW");
  for (double ms : opens) say(" %.0f", ms);
  say("; load %s\n", qPrintable(loadAverage()));
  say("memory: %.0f MiB after the first screen, %+.0f MiB at the end of the way down, "
      "%+.0f MiB back at the top, peak %+.0f MiB (target: at most +%.0f MiB, the "
      "budget %.0f + %.0f MiB + 20 %%) %s; load %s\n",
      firstScreenKiB / 1024.0, grownDownMiB, grownUpMiB, double(peakKiB - firstScreenKiB) / 1024,
      allowedMiB, kThumbnailBudgetMiB, cardBudgetMiB, memoryOk ? "OK" : "OVER",
      qPrintable(loadAverage()));
  std::fflush(stdout);
  const bool failed = stuck || down.maxMs > kLateTargetMs || upFigures.maxMs > kLateTargetMs ||
                      bottomWorst > kBottomTargetMs || upBlankFails ||
                      worstOpen > kDetailTargetMs || neverOpened > 0 || !memoryOk;
  window->hide();
  imageFormats->wait();
  return failed ? 1 : 0;
}

struct Pass {
  int ratio;
  bool busy;
};

// Runs one pass as a process of its own under an Xvfb of the ratio's size, in a fresh copy of
// the fixture, with the busy loops beside it when asked.
int runPassProcess(const QString& self, const QString& fixture, const Pass& pass) {
  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/pictavo-bench-home-XXXXXX"));
  QTemporaryDir runtime(QDir(QStringLiteral("/dev/shm")).exists()
                            ? QStringLiteral("/dev/shm/pictavo-bench-XXXXXX")
                            : QString());
  if (!home.isValid() || !runtime.isValid() || !copyFixture(fixture, home.path())) {
    std::printf("could not copy the fixture\n");
    return 1;
  }
  QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  HomeFolders{home.path()}.exportTo(env, runtime.path());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.remove(QStringLiteral("QT_SCALE_FACTOR"));
  env.remove(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"));
  if (pass.ratio != 1) env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(pass.ratio));
  const QString screen = pass.ratio == 1 ? QStringLiteral("-screen 0 1920x1080x24")
                                         : QStringLiteral("-screen 0 2880x1800x24");
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
  if (xvfb.isEmpty()) return std::printf("no xvfb-run\n"), 1;
  // The app's own log, kept apart from the figures.
  const QString log = QDir::tempPath() + QStringLiteral("/bench_history_open-%1x-%2.log")
                                             .arg(pass.ratio)
                                             .arg(pass.busy ? "busy" : "quiet");
  const QString report = home.path() + QStringLiteral("/report.txt");
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.setStandardOutputFile(log);
  const int loops = pass.busy ? std::max(1, QThread::idealThreadCount() - 1) : 0;
  std::printf("\n== pass at a pixel ratio of %d, %s; load %s\n", pass.ratio,
              pass.busy ? qPrintable(QStringLiteral("%1 busy loops").arg(loops)) : "quiet",
              qPrintable(loadAverage()));
  std::fflush(stdout);
  BusyLoops busy(loops);
  QStringList command{xvfb,
                      QStringLiteral("-a"),
                      QStringLiteral("-s"),
                      screen,
                      self,
                      QStringLiteral("--pass"),
                      pass.busy ? QStringLiteral("busy") : QStringLiteral("quiet"),
                      report};
  // A session bus of its own, as a desktop session gives the app (and none is left behind).
  const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
  if (!session.isEmpty()) command = QStringList{session, QStringLiteral("--")} + command;
  child.start(command.first(), command.mid(1));
  child.waitForFinished(-1);
  const int status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
  QFile figures(report);
  if (figures.open(QIODevice::ReadOnly)) std::printf("%s", figures.readAll().constData());
  std::printf("(the app's log: %s)\n", qPrintable(log));
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A pass: --pass quiet|busy REPORT-FILE.
  for (int i = 1; i + 2 < argc; ++i)
    if (qstrcmp(argv[i], "--pass") == 0) {
      g_report = std::fopen(argv[i + 2], "w");
      if (!g_report) return 1;
      return runPass(argc, argv, qstrcmp(argv[i + 1], "busy") == 0);
    }

  QCoreApplication core(argc, argv);
  std::vector<Pass> passes;
  const QStringList args = core.arguments();
  for (int ratio : {1, 2})
    for (bool busy : {false, true}) {
      const int asked = args.indexOf(QStringLiteral("--ratio"));
      if (asked >= 0 && args.value(asked + 1).toInt() != ratio) continue;
      if (busy && args.contains(QStringLiteral("--quiet"))) continue;
      if (!busy && args.contains(QStringLiteral("--busy"))) continue;
      passes.push_back({ratio, busy});
    }
  const QString fixture = fixtureFolder();
  if (!QFileInfo::exists(fixture)) {
    std::printf("rendering the fixture once (%d generations of %d pictures) into %s...\n",
                kGenerations, kImagesPerGeneration, qPrintable(fixture));
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    if (!buildFixture(fixture)) return std::printf("could not build the fixture\n"), 1;
    std::printf("  made in %.0f s\n", timer.elapsed() / 1000.0);
  }
  std::vector<std::pair<Pass, int>> results;
  for (const Pass& pass : passes)
    results.emplace_back(pass,
                         runPassProcess(QCoreApplication::applicationFilePath(), fixture, pass));
  std::printf("\n");
  bool failed = false;
  for (const auto& [pass, status] : results) {
    std::printf("pass at a pixel ratio of %d, %s: %s\n", pass.ratio,
                pass.busy ? "busy loops" : "quiet", status == 0 ? "OK" : "FAILED");
    failed = failed || status != 0;
  }
  return failed ? 1 : 0;
}
