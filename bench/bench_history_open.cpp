// A user's first scroll through the History tab of the real main window (toolbar, tab strip, the
// History tab and its scroll bar), over 2,000 generations of four pictures each as the local
// backend's generate path stores them, with the thumbnail disk cache and the memory cold: every
// card's pictures are made from the stored outputs by the app's own thumbnail pipeline
// (download, decode, re-encode, write to the disk cache) while the grid scrolls.
//
// The run is four passes, each the app started afresh on a fresh copy of the fixture (made once
// by the backend's own renderer into a cached folder, keyed by its version) under an Xvfb of its
// own: at a device pixel ratio of 1 (1920 x 1080) and of 2 (QT_SCALE_FACTOR=2 on 2880 x 1800),
// each once on a quiet machine and once with a busy loop at the ordinary priority on every core
// (the window's too). In each pass the app runs in this process as its entry point sets it up,
// signed in, in its own window at its own size, its main thread doing nothing but the app's
// event loop, under a window manager as on a desktop (openbox when installed; without one the
// hand gives the keyboard to the detail and back as a window manager would). The user's hand is a
// thread of its own, at a raised priority: it sends through the X server (XTest) what a mouse and a
// keyboard send, on its own clock whatever the app's main thread does, and reads what the screen
// shows from the X server's pixels. The pointer rests over the grid and the wheel turns in flicks
// of 20 notches, 15 ms apart, 150 ms between flicks (about 4,000 px a second): down to the end,
// resting 0.5 s every 8 flicks; then all the way back up to the top, resting every 4 flicks, and
// every 6 flicks a card in view is clicked (a press and release on its text), the detail walked
// with the arrow keys (four steps to the right, over the generation's pictures into the next
// generation, and one back) and closed with Escape. At each rest the cards in view whose picture
// area shows no picture on the screen are counted, and where some are, the wheel waits until they
// all show.
//
// Figures, each with the load average: how late the main thread answers a _NET_WM_PING sent to
// the window every 10 ms (by a pinger at real-time priority where allowed, its own wait taken
// off), down, up (outside the details) and in the details (from each click to its close), with
// the worst of each fifth of the way; each time the grid sat at its bottom before the whole
// history was listed, how long until it grew; the blank cards at the rests; for each detail
// opened and each arrow key, the time until the detail stopped changing on the screen (its
// last change, read from the screen's pixels every 20 ms, before 0.7 s without one; a repaint
// of the same pixels is none), and until Escape closed it; resident memory from the first screen to
// the end of the way down and back up and its peak since the first screen, against the budgets of
// the thumbnails (the card pictures in it) and of the full images, with what the history's caches,
// the card pictures and the allocator hold at each of those moments; the CPU time.
//
// Fails (non-zero exit) when late over 50 ms anywhere, when the grid sits at its bottom over 1 s
// (in every pass), when a card in view is still blank at a rest on the way back up (the quiet
// passes), when the cards in view take over 1 s (at 1x) or 2 s (at 2x) after a rest to all show
// (the busy passes), when a detail or an arrow key takes over 150 ms to settle, a detail never
// opens or does not close, or when memory's peak grows past the budgets + 20 %. Arguments:
// --ratio 1|2, and --quiet or --busy, run only those passes. The app's own log of each pass is left
// in the temporary folder; PICTAVO_BENCH_DISPLAY=N puts the passes' X servers on display N;
// PICTAVO_BENCH_WM=none runs them without a window manager; PICTAVO_BENCH_SHOT=file.png saves the
// screen as the first screen showed it; PICTAVO_BENCH_STALL_MS=N adds to that log where the main
// thread was whenever it stalled over N ms.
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
#include <QMetaObject>
#include <QPointer>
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
#include <optional>
#include <thread>

#include "BusyLoops.h"
#include "GenerationBenchSupport.h"
#include "HeldMemory.h"
#include "HistoryOpenBenchSupport.h"
#include "MainThreadStalls.h"
#include "app/AppStyle.h"
#include "app/PictavoApp.h"
#include "context/AppContext.h"
#include "platform/ColorScheme.h"
#include "platform/FreedMemory.h"
#include "platform/ImageDecoder.h"
#include "platform/WorkPools.h"
#include "services/HistoryService.h"
#include "views/history/CardThumbnailCache.h"
#include "views/history/GenerationDetailView.h"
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
constexpr int kRestMs = 500;
constexpr int kFillWaitMs = 5000;
// A detail has stopped changing when it has not painted for this long.
constexpr int kSettledMs = 700;
// A grid that has not grown in this long stopped: the pass ends there.
constexpr int kStopMs = 30000;
constexpr double kLateTargetMs = 50;
constexpr double kBottomTargetMs = 1000;
constexpr double kDetailTargetMs = 150;
// Beside a busy loop on every core, the cards in view all show within this of a rest.
constexpr double kBusyFillTargetMs[] = {1000, 2000};
// What the app may hold beyond its first screen, from HistoryService's own limits: its budget
// for the thumbnails it keeps decoded, which counts room for the grid's card-sized copy of each
// (the card pictures), and its budget for the full images, which the details opened on the way up
// fill (each generation a detail showed stays in memory for its next opening).
constexpr double kThumbnailBudgetMiB = 128;
constexpr double kFullImageBudgetMiB = 160;

// Where a pass writes its figures: a file the run prints, apart from the app's own log.
FILE* g_report = stdout;

__attribute__((format(printf, 1, 2))) void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(g_report, format, args);
  va_end(args);
  std::fflush(g_report);
}

void sleepMs(double ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::microseconds(qint64(ms * 1000)));
}

// What work runs on the main thread, asked from the hand's thread: it waits for the answer, as
// a user waits to see the screen.
template <typename F>
auto onMain(F work) {
  decltype(work()) result{};
  QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection, &result);
  return result;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The main thread's time on a CPU and waiting in the run queue for one, in seconds: a main
// thread that was late while it waited for a CPU was held by the machine's scheduler, one that
// was late while it ran was held by its own work. Readable from any thread.
struct ThreadTimes {
  double runS = 0;
  double waitS = 0;
  static ThreadTimes ofMain() {
    QFile file(QStringLiteral("/proc/self/task/%1/schedstat").arg(::getpid()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    if (fields.size() < 2) return {};
    return {fields[0].toDouble() / 1e9, fields[1].toDouble() / 1e9};
  }
  ThreadTimes operator-(const ThreadTimes& start) const {
    return {runS - start.runS, waitS - start.waitS};
  }
};

// How long the grid sat at its bottom before the whole history was listed: watched every 20 ms
// on the main thread, from when the scroll bar reached its end until more generations were
// listed.
class BottomWatch : public QObject {
 public:
  BottomWatch(QScrollBar& bar, HistoryService& history) : m_bar(bar), m_history(history) {
    m_clock.start();
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &BottomWatch::look);
    m_timer.start();
  }
  // How long it has sat there now; 0 when it does not.
  double sittingMs() const { return m_since < 0 ? 0 : double(m_clock.elapsed() - m_since); }
  void look() {
    const int listed = int(m_history.generations().size());
    if (m_since >= 0 && listed > m_listedAt) {
      m_waitsMs.push_back(double(m_clock.elapsed() - m_since));
      m_since = -1;
    }
    if (m_since < 0 && m_bar.value() >= m_bar.maximum() && listed < kGenerations) {
      m_since = m_clock.elapsed();
      m_listedAt = listed;
    }
  }
  double worstMs() const {
    double worst = sittingMs();
    for (double ms : m_waitsMs) worst = std::max(worst, ms);
    return worst;
  }
  size_t bottoms() const { return m_waitsMs.size(); }
  void stop() { m_timer.stop(); }

 private:
  QScrollBar& m_bar;
  HistoryService& m_history;
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_since = -1;
  int m_listedAt = 0;
  std::vector<double> m_waitsMs;
};

// What the hand's user sees of the grid at a moment, read on the main thread.
struct GridLook {
  int value = 0;
  int maximum = 0;
  int listed = 0;
  double bottomSittingMs = 0;
  // The part of each card's picture in view, in the screen's (device) pixels.
  std::vector<QRect> pictures;
  // On the text of a card in view, in the screen's pixels; null when there is none.
  QPoint clickAt;
};

GridLook lookAt(HistoryView& view, const BottomWatch& bottom, qreal ratio) {
  GridLook look;
  QScrollBar* bar = view.verticalScrollBar();
  look.value = bar->value();
  look.maximum = bar->maximum();
  look.listed = int(view.gridModel().generations().size());
  look.bottomSittingMs = bottom.sittingMs();
  const QRect inView = view.viewport()->rect();
  const auto onScreen = [&](const QRectF& r) {
    const QPoint topLeft = view.viewport()->mapToGlobal(r.topLeft().toPoint());
    return QRect((QPointF(topLeft) * ratio).toPoint(), (r.size() * ratio).toSize());
  };
  const auto [first, last] = view.rowsInView();
  for (int row = first; row <= last; ++row) {
    const QRectF card = view.cardRect(row);
    const QRectF picture(card.topLeft(), QSizeF(card.width(), card.width()));
    const QRectF shown = picture & QRectF(inView);
    // A card only peeking in at an edge shows too little to tell.
    if (shown.height() * 3 < picture.height()) continue;
    look.pictures.push_back(onScreen(shown));
  }
  if (last >= first) {
    const QRectF card = view.cardRect(std::min(last, first + 4));
    const QPointF text(card.center().x(), card.bottom() - 12);
    if (inView.contains(text.toPoint()))
      look.clickAt = (QPointF(view.viewport()->mapToGlobal(text.toPoint())) * ratio).toPoint();
  }
  return look;
}

// The cards whose picture areas the screen shows without a picture, of those in view.
std::pair<int, int> blankCards(XHand& hand, const GridLook& look) {
  int blank = 0;
  for (const QRect& picture : look.pictures) blank += looksBlank(hand.pixels(picture));
  return {blank, int(look.pictures.size())};
}

// The detail as the main thread shows it: whether it shows, when it hid (on the pings' clock),
// the keys it was given and what in it painted; read by the hand. It is known by its class as it
// shows: the History view learns of it only once it has shown.
class DetailWatch : public QObject {
 public:
  explicit DetailWatch(const PingWatch& clock) : m_clock(clock) { qApp->installEventFilter(this); }
  ~DetailWatch() override { qApp->removeEventFilter(this); }
  std::atomic<bool> shown{false};
  std::atomic<double> hiddenAtMs{-1};
  // The keys the window system handed to the app's windows while a detail was open: all of
  // them, and those to the detail's window while it was the active one (the only ones it acts
  // on). A key to no window of the app, or to one the detail blocks, is not counted.
  std::atomic<int> keys{0};
  std::atomic<int> keysToDetail{0};
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::Show && qobject_cast<GenerationDetailView*>(watched)) {
      m_detail = static_cast<QDialog*>(watched);
      shown = true;
      return false;
    }
    QDialog* detail = m_detail;
    if (!detail) return false;
    if (type == QEvent::KeyPress && watched->isWindowType()) {
      ++keys;
      keysToDetail += watched == detail->windowHandle() && QApplication::activeWindow() == detail;
    } else if (type == QEvent::Hide && watched == detail) {
      hiddenAtMs = m_clock.nowMs();
      shown = false;
    } else if (type == QEvent::Paint) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && widget->window() == detail) {
        const QString name = widget->objectName();
        ++m_painters[name.isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                    : name];
      }
    }
    return false;
  }
  // What painted in the detail since the last call, the most often first; main thread only.
  QString takePainters() {
    QList<std::pair<int, QString>> counts;
    for (auto it = m_painters.cbegin(); it != m_painters.cend(); ++it)
      counts.append({it.value(), it.key()});
    std::sort(counts.begin(), counts.end(), std::greater<>());
    QStringList names;
    for (const auto& [count, name] : counts.mid(0, 4))
      names << QStringLiteral("%1 %2").arg(name).arg(count);
    m_painters.clear();
    return names.join(QStringLiteral(", "));
  }
  // The detail that shows, or null; main thread only.
  QDialog* detail() const { return m_detail && m_detail->isVisible() ? m_detail.data() : nullptr; }

 private:
  const PingWatch& m_clock;
  QPointer<QDialog> m_detail;
  QHash<QString, int> m_painters;
};

struct Rests {
  int rests = 0;
  int withBlank = 0;
  int blankCards = 0;
  int cards = 0;
  int worstBlank = 0;
  // How long after a rest until no card in view was blank, where some still were at its end
  // (the wheel waits for it, up to kFillWaitMs, as a user waits to see the pictures).
  double worstFillMs = 0;
  int neverFilled = 0;
  bool filledWithin(double ms) const { return neverFilled == 0 && worstFillMs <= ms; }
  void add(std::pair<int, int> blankOfCards) {
    ++rests;
    withBlank += blankOfCards.first > 0;
    blankCards += blankOfCards.first;
    cards += blankOfCards.second;
    worstBlank = std::max(worstBlank, blankOfCards.first);
  }
  // fillTargetMs: how soon the cards in view must all show, or 0 where that is no target.
  void print(const char* way, double fillTargetMs) const {
    say("  %s, 0.5 s after the wheel rests (read from the screen): %d of %d rests with blank "
        "cards in view, %d of %d cards blank (%.0f %%), at most %d at once; load %s\n",
        way, withBlank, rests, blankCards, cards, cards ? 100.0 * blankCards / cards : 0.0,
        worstBlank, qPrintable(loadAverage()));
    say("  the cards in view all showed their pictures at most %.1f s after the wheel rested; "
        "%d rests still had blank cards %.0f s after",
        std::max(worstFillMs, withBlank < rests ? kRestMs : 0.0) / 1000, neverFilled,
        kFillWaitMs / 1000.0);
    if (fillTargetMs > 0)
      say(" (target <= %.0f s) %s", fillTargetMs / 1000,
          filledWithin(fillTargetMs) ? "OK" : "SLOW");
    say("; load %s\n", qPrintable(loadAverage()));
  }
};

void printLate(const char* way, const LateFigures& f) {
  say("  %s: main thread late max %.1f ms, p99 %.1f ms, %d over 50 ms, %d over 200 ms, "
      "%zu pings (target <= %.0f) %s; by fifths of the way: %.0f %.0f %.0f %.0f %.0f ms; "
      "load %s\n",
      way, f.maxMs, f.p99Ms, f.over50, f.over200, f.pings, kLateTargetMs,
      f.maxMs <= kLateTargetMs ? "OK" : "LATE", f.fifthsMaxMs[0], f.fifthsMaxMs[1],
      f.fifthsMaxMs[2], f.fifthsMaxMs[3], f.fifthsMaxMs[4], qPrintable(loadAverage()));
  if (f.stalls == 0) return;
  // Where the main thread was while the window was late: on a processor (its own work), in
  // the run queue (held by the machine), or asleep (a lock, a wait for another thread or X).
  const auto sleptMs = [](double late, double run, double wait) {
    return std::max(0.0, late - run - wait);
  };
  say("    the main thread in the latest (%.0f ms): ran %.0f ms, waited for a processor %.0f ms, "
      "slept %.0f ms; in all %d stalls over 50 ms (%.0f ms): ran %.0f %%, waited for a "
      "processor %.0f %%, slept %.0f %%\n",
      f.maxMs, f.worstRunMs, f.worstWaitMs, sleptMs(f.maxMs, f.worstRunMs, f.worstWaitMs), f.stalls,
      f.stallsMs, 100 * f.stallsRunMs / f.stallsMs, 100 * f.stallsWaitMs / f.stallsMs,
      100 * sleptMs(f.stallsMs, f.stallsRunMs, f.stallsWaitMs) / f.stallsMs);
}

// Times until the detail settled, as printed: the worst, and each (-1: it never did).
struct Settles {
  std::vector<double> ms;
  double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
  long missed() const { return long(std::count(ms.begin(), ms.end(), -1.0)); }
  bool ok() const { return worst() <= kDetailTargetMs && missed() == 0; }
  void print(const char* what) const {
    say("  %s: %zu, max %.1f ms, %ld never %s (target <= %.0f) %s:", what, ms.size(), worst(),
        missed(), "settled", kDetailTargetMs, ok() ? "OK" : "SLOW");
    for (double one : ms) say(" %.0f", one);
    say("; load %s\n", qPrintable(loadAverage()));
  }
};

// The desktop's UI font when it sets one; Inter otherwise, as the app's entry point chooses.
void chooseFont() {
  if (!qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP")) return;
  if (!QFontDatabase::families().contains(QStringLiteral("Inter"))) return;
  QFont font(QStringLiteral("Inter"));
  font.setPointSizeF(QApplication::font().pointSizeF());
  QApplication::setFont(font);
}

// The user: the wheel, the clicks and the keys, on the hand's own thread and clock, and what
// the screen shows; figures printed at the end. Returns whether the pass met its targets.
struct Hand {
  HistoryView& view;
  HistoryService& history;
  QMainWindow& window;
  BottomWatch& bottom;
  DetailWatch& detail;
  PingWatch& pings;
  qreal ratio;
  bool busy;
  QPoint overGrid;
  // Whether a window manager gives the keyboard to the windows; else the hand does.
  bool managed;
  XHand x;
  // Each notch goes when it is due by the hand's clock, whatever the app does meanwhile.
  double dueMs = 0;
  // For each time the detail never settled, what painted in it meanwhile.
  QStringList unsettled;

  GridLook look() {
    return onMain([this] { return lookAt(view, bottom, ratio); });
  }
  void waitUntilDue(double ms) {
    dueMs += ms;
    sleepMs(dueMs - pings.nowMs());
  }
  void flick(XHand::Direction direction) {
    dueMs = std::max(dueMs, pings.nowMs());
    for (int n = 0; n < kNotchesPerFlick; ++n) {
      x.notch(direction);
      waitUntilDue(kNotchMs);
    }
    waitUntilDue(kFlickPauseMs);
  }
  void rest() {
    waitUntilDue(kRestMs);
    dueMs = pings.nowMs();
  }
  // A rest of the wheel, the cards in view read from the screen: at its end, and where some
  // were blank, until none is (up to kFillWaitMs after the wheel stopped, as a user waits to
  // see the pictures).
  void restAndLook(Rests& rests) {
    rest();
    const auto blank = blankCards(x, look());
    rests.add(blank);
    if (blank.first == 0) return;
    const double filling = pings.nowMs();
    bool filled = false;
    while (!filled && pings.nowMs() - filling < kFillWaitMs - kRestMs) {
      sleepMs(50);
      filled = blankCards(x, look()).first == 0;
    }
    if (filled)
      rests.worstFillMs = std::max(rests.worstFillMs, kRestMs + pings.nowMs() - filling);
    else
      ++rests.neverFilled;
    dueMs = pings.nowMs();
  }
  // A fingerprint of what the screen shows over rect (device pixels): squares spread over it.
  size_t fingerprint(const QRect& rect) {
    size_t hash = 0;
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) {
        const QPoint centre(rect.left() + rect.width() * (2 * i + 1) / 10,
                            rect.top() + rect.height() * (2 * j + 1) / 10);
        const QImage square = x.pixels(QRect(centre - QPoint(16, 16), QSize(32, 32)));
        hash = qHashBits(square.constBits(), size_t(square.sizeInBytes()), hash);
      }
    return hash;
  }
  // Where the detail shows, in the screen's pixels; empty when it does not.
  QRect detailRect() {
    return onMain([this] {
      QDialog* dialog = detail.detail();
      if (!dialog) return QRect();
      return QRect((QPointF(dialog->mapToGlobal(QPoint())) * ratio).toPoint(),
                   (QSizeF(dialog->size()) * ratio).toSize());
    });
  }
  // The time from `from` until the detail stopped changing on the screen (read every 20 ms): its
  // last change, once nothing changed for kSettledMs; -1 when nothing changed within
  // firstChangeMs of from, or it never stopped within 10 s. What the detail paints alike again is
  // no change. before: the fingerprint as the screen showed it at from; none when opening, where
  // whatever the detail shows at all is a change.
  double settleFrom(double from, double firstChangeMs, const QRect& rect,
                    std::optional<size_t> before) {
    const double deadline = from + 10000;
    onMain([this] { return detail.takePainters(); });
    const bool opening = !before;
    size_t last = before.value_or(0);
    double changedAt = -1;
    while (!rect.isEmpty() && pings.nowMs() < deadline) {
      sleepMs(20);
      const size_t seen = fingerprint(rect);
      const double at = pings.nowMs();
      if (seen != last || (opening && changedAt < 0)) {
        last = seen;
        changedAt = at;
      }
      if (changedAt < 0 && at - from > firstChangeMs) break;
      if (changedAt >= 0 && at - changedAt >= kSettledMs) return changedAt - from;
    }
    // What kept it changing, or that nothing did.
    const QString painters = onMain([this] { return detail.takePainters(); });
    unsettled << (changedAt < 0        ? QStringLiteral("nothing changed on the screen")
                  : painters.isEmpty() ? QStringLiteral("no paint")
                                       : painters);
    return -1;
  }
  void saveScreen(const QString& file) {
    const QRect frame = onMain([this] {
      return QRect((QPointF(window.mapToGlobal(QPoint())) * ratio).toPoint(),
                   (QSizeF(window.size()) * ratio).toSize());
    });
    x.pixels(frame).save(file, "PNG");
  }

  int run(double firstScreenMs) {
    // Above the app and the busy loops, but not real-time: its reads of the screen take a little
    // processor time, which must not hold the app's main thread off its core.
    const std::string priority = raiseBenchThread(false);
    const double fillTargetMs = busy ? kBusyFillTargetMs[ratio > 1.5 ? 1 : 0] : 0;
    pause(2000);
    const qint64 firstScreenKiB = residentKiB();
    // The peak counts from here: the start's own peak is not the scroll's.
    const bool peakFromHere = resetPeakResident();
    const QString heldFirst = held();
    heldmemory::PeakWatch peakWatch([this] { return heldmemory::describe(history, view.card()); });
    peakWatch.start();
    x.moveTo(overGrid);
    sleepMs(200);
    const double cpuStart = cpuSeconds();
    const ThreadTimes mainStart = ThreadTimes::ofMain();

    // Down to the end, the wheel alone.
    const double downStart = pings.nowMs();
    dueMs = downStart;
    Rests downRests;
    int flicks = 0;
    bool stuck = false;
    for (;; ++flicks) {
      flick(XHand::down);
      if (flicks % kDownRestEvery == kDownRestEvery - 1) restAndLook(downRests);
      const GridLook now = look();
      if (now.bottomSittingMs > kStopMs) {
        stuck = true;
        say("the grid stopped at its bottom with %d generations listed\n", now.listed);
        break;
      }
      if (now.value >= now.maximum && now.listed >= kGenerations) break;
      if (flicks > 3000) {
        say("gave up after %d flicks\n", flicks);
        stuck = true;
        break;
      }
    }
    const double downEnd = pings.nowMs();
    const double downCpu = cpuSeconds() - cpuStart;
    const ThreadTimes downMain = ThreadTimes::ofMain() - mainStart;
    pause(2000);
    const qint64 endDownKiB = residentKiB();
    const QString heldDown = held();
    const double bottomWorst = onMain([this] { return bottom.worstMs(); });
    const size_t bottoms = onMain([this] { return bottom.bottoms(); });

    // Back up to the top, a card clicked and its detail walked every few flicks.
    const double upStart = pings.nowMs();
    const double upCpuStart = cpuSeconds();
    const ThreadTimes upMainStart = ThreadTimes::ofMain();
    Rests upRests;
    Settles opens, steps, closes;
    int unclosed = 0;
    int keysTyped = 0;
    int keysUnsent = 0;
    std::vector<std::pair<double, double>> detailSpans;
    int upFlicks = 0;
    dueMs = pings.nowMs();
    for (int up = 0; !stuck && up < 3000; ++up, ++upFlicks) {
      if (look().value <= 0) break;
      flick(XHand::up);
      if (up % kUpRestEvery == kUpRestEvery - 1) {
        restAndLook(upRests);
        // PICTAVO_BENCH_SHOT_UP=prefix: the screen at each rest on the way up, to look at.
        if (const QString shots = qEnvironmentVariable("PICTAVO_BENCH_SHOT_UP"); !shots.isEmpty())
          saveScreen(shots + QStringLiteral("-%1.png").arg(up));
      }
      if (up % kClickEvery != kClickEvery / 2) continue;
      const QPoint at = look().clickAt;
      if (at.isNull()) continue;
      const double spanStart = pings.nowMs();
      x.moveTo(at);
      sleepMs(60);
      const double clicked = pings.nowMs();
      x.click(1);
      while (!detail.shown && pings.nowMs() - clicked < 10000) sleepMs(5);
      // The keyboard goes to the detail once it shows, as a window manager gives it.
      if (!managed)
        x.focus(onMain([this] {
          QDialog* dialog = detail.detail();
          return dialog ? xcb_window_t(dialog->winId()) : xcb_window_t(0);
        }));
      const QRect shownAt = detail.shown ? detailRect() : QRect();
      const double opened = settleFrom(clicked, 10000, shownAt, std::nullopt);
      opens.ms.push_back(opened);
      if (opened >= 0) {
        // Four steps to the right (the generation's other pictures, then the next generation)
        // and one back.
        for (uint32_t key :
             {XHand::kRight, XHand::kRight, XHand::kRight, XHand::kRight, XHand::kLeft}) {
          const size_t before = fingerprint(shownAt);
          const double typed = pings.nowMs();
          keysTyped += 1;
          keysUnsent += !x.type(key);
          steps.ms.push_back(settleFrom(typed, 2000, shownAt, before));
        }
        const double escaped = pings.nowMs();
        keysTyped += 1;
        keysUnsent += !x.type(XHand::kEscape);
        while (detail.shown && pings.nowMs() - escaped < 5000) sleepMs(10);
        closes.ms.push_back(detail.shown ? -1 : std::max(0.0, detail.hiddenAtMs - escaped));
      }
      // One the bench never saw settle, or that Escape did not close, is closed for the next.
      if (onMain([this] {
            QDialog* dialog = detail.detail();
            if (dialog) dialog->reject();
            return dialog != nullptr;
          }))
        ++unclosed;
      if (!managed) x.focus(onMain([this] { return xcb_window_t(window.winId()); }));
      sleepMs(kFlickPauseMs);
      x.moveTo(overGrid);
      sleepMs(60);
      detailSpans.emplace_back(spanStart, pings.nowMs());
      dueMs = pings.nowMs();
    }
    const double upEnd = pings.nowMs();
    const double upCpu = cpuSeconds() - upCpuStart;
    const ThreadTimes upMain = ThreadTimes::ofMain() - upMainStart;
    pause(1000);
    const qint64 endUpKiB = residentKiB();
    const qint64 peakKiB = std::max({peakResidentKiB(), endDownKiB, endUpKiB});
    const QString heldUp = held();
    peakWatch.stop();
    const auto [nearPeakKiB, heldNearPeak] = peakWatch.heldNearPeak();
    // How much of that the allocator only kept: every picture thread and the main thread give
    // back their freed pages (after the figures above, which this must not change).
    onMain([] {
      platform::FreedMemory::releaseThisThread();
      for (QThreadPool* (*pool)() : {&platform::ImageDecoder::workPool,
                                     &platform::WorkPools::shownPool, &HistoryDiskCache::readPool})
        platform::FreedMemory::releaseAfterQueuedWork(platform::WorkPools::named("freeing", 1),
                                                      pool);
      return true;
    });
    pause(1500);
    const qint64 releasedKiB = residentKiB();
    const auto all = pings.pings();
    const LateFigures down = LateFigures::of(all, downStart, downEnd);
    const LateFigures upFigures = LateFigures::of(all, upStart, upEnd, detailSpans);
    const LateFigures inDetails = LateFigures::of(all, upStart, upEnd, detailSpans, true);

    const double grownDownMiB = double(endDownKiB - firstScreenKiB) / 1024;
    const double grownUpMiB = double(endUpKiB - firstScreenKiB) / 1024;
    const double allowedMiB = (kThumbnailBudgetMiB + kFullImageBudgetMiB) * 1.2;
    const double grownPeakMiB = double(peakKiB - firstScreenKiB) / 1024;
    // The peak is at least either end: what it meets, both ends meet.
    const bool memoryOk = grownPeakMiB <= allowedMiB;
    const bool upBlankFails = !busy && upRests.withBlank > 0;
    const bool fillFails = fillTargetMs > 0 && !(downRests.filledWithin(fillTargetMs) &&
                                                 upRests.filledWithin(fillTargetMs));
    const QSize size = onMain([this] { return window.size(); });

    say("window %dx%d at a pixel ratio of %.0f, %s, %s; first screen's pictures %.1f s after "
        "the History tab showed; %s, the hand at %s; load %s\n",
        size.width(), size.height(), ratio,
        managed ? "under openbox" : "no window manager (the hand gives the keyboard)",
        busy
            ? qPrintable(
                  QStringLiteral("a busy loop on each of the %1 cores").arg(BusyLoops::everyCore()))
            : "quiet",
        firstScreenMs / 1000, pings.priority().c_str(), priority.c_str(),
        qPrintable(loadAverage()));
    say("down: %d flicks of %d notches to the end of %d generations in %.1f s, "
        "CPU %.1f s (the main thread %.1f s, and %.1f s waiting for a CPU)\n",
        flicks, kNotchesPerFlick, look().listed, (downEnd - downStart) / 1000, downCpu,
        downMain.runS, downMain.waitS);
    printLate("down", down);
    say("  at its bottom short of the end: %zu times, sat there at most %.0f ms "
        "(target <= %.0f) %s; load %s\n",
        bottoms, bottomWorst, kBottomTargetMs,
        stuck                            ? "STOPPED"
        : bottomWorst <= kBottomTargetMs ? "OK"
                                         : "WAITED",
        qPrintable(loadAverage()));
    downRests.print("down", fillTargetMs);
    say("up: %d flicks back to the top in %.1f s, CPU %.1f s (the main thread %.1f s, and "
        "%.1f s waiting for a CPU)\n",
        upFlicks, (upEnd - upStart) / 1000, upCpu, upMain.runS, upMain.waitS);
    printLate("up, outside the details", upFigures);
    upRests.print("up", fillTargetMs);
    say("  blank cards on the way up (target none%s) %s\n",
        busy ? "; not a target with busy loops" : "",
        upRests.withBlank == 0 ? "OK"
        : busy                 ? "(busy)"
                               : "BLANK");
    printLate("details, from each click to its close", inDetails);
    opens.print("card clicked to its detail settled");
    steps.print("arrow key to the detail settled");
    say("  Escape to the detail closed: max %.1f ms, %d details closed by the bench instead%s\n",
        closes.worst(), unclosed, unclosed ? " FAILED" : "");
    for (const QString& painters : std::as_const(unsettled))
      say("  never settled; what painted in the detail meanwhile: %s\n", qPrintable(painters));
    say("  keys typed in the details: %d (%d with no key code on this server), %d reached the "
        "app's windows, %d the detail as the active window\n",
        keysTyped, keysUnsent, int(detail.keys), int(detail.keysToDetail));
    say("memory: %.0f MiB after the first screen, %+.0f MiB at the end of the way down, "
        "%+.0f MiB back at the top, peak %+.0f MiB (target: at most +%.0f MiB, the "
        "thumbnail budget %.0f MiB, card pictures in it, + the full images' %.0f MiB + 20 %%) "
        "%s; load %s\n",
        firstScreenKiB / 1024.0, grownDownMiB, grownUpMiB, grownPeakMiB, allowedMiB,
        kThumbnailBudgetMiB, kFullImageBudgetMiB, memoryOk ? "OK" : "OVER",
        qPrintable(loadAverage()));
    if (!peakFromHere)
      say("  (the peak is the process's own since its start: it could not be reset)\n");
    say("  held after the first screen: %s\n", qPrintable(heldFirst));
    say("  held at the end of the way down: %s\n", qPrintable(heldDown));
    say("  held back at the top: %s\n", qPrintable(heldUp));
    say("  held as the resident set last rose (%+.0f MiB): %s\n",
        double(nearPeakKiB - firstScreenKiB) / 1024, qPrintable(heldNearPeak));
    say("  back at the top once every picture thread gave back its freed pages: %+.0f MiB\n",
        double(releasedKiB - firstScreenKiB) / 1024);
    say("the pinger itself waited for a processor at most %.1f ms within a ping (taken off)\n",
        pings.worstOwnWaitMs());
    const bool failed = stuck || down.maxMs > kLateTargetMs || upFigures.maxMs > kLateTargetMs ||
                        inDetails.maxMs > kLateTargetMs || bottomWorst > kBottomTargetMs ||
                        upBlankFails || fillFails || !opens.ok() || !steps.ok() ||
                        opens.ms.empty() || unclosed > 0 || !memoryOk;
    return failed ? 1 : 0;
  }
  static void pause(int ms) { sleepMs(ms); }
  QString held() {
    return onMain([this] { return heldmemory::describe(history, view.card()); });
  }
};

// One pass: the app in this process, in the home the environment names, scrolled down and up by
// the hand's thread while the main thread runs the app's event loop.
int runPass(int argc, char** argv, bool busy) {
#ifdef PICTAVO_MIMALLOC
  // How late the window answers rests on the allocator the app is built with.
  void* probe = std::calloc(1, 64);
  const bool mimallocs = mi_is_in_heap_region(probe);
  std::free(probe);
  if (!mimallocs) return say("malloc is not mimalloc's: the app's allocator is not in effect\n"), 1;
#endif
  // The desktop's window manager, before the app's first window.
  const WindowManager windowManager;
  QApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Pictavo"));
  QCoreApplication::setOrganizationName(QStringLiteral("Pictavo"));
  QApplication::setDesktopFileName(QStringLiteral("pictavo"));
  QApplication::setStyle(new AppStyle);
  platform::ColorScheme::startWatching();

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
  QElapsedTimer sinceTab;
  sinceTab.start();
  QMainWindow* window = app.mainWindow();
  auto& history = ctx.service<HistoryService>();
  MainThreadStalls stalls;
  PingWatch pings;
  pings.watchThread(::gettid());
  if (!pings.start(xcb_window_t(window->windowHandle()->winId())))
    return say("no X connection for the pings\n"), 1;
  BottomWatch bottom(*view->verticalScrollBar(), history);
  DetailWatch detail(pings);
  const QPoint overGrid =
      (QPointF(view->viewport()->mapToGlobal(view->viewport()->rect().center())) * ratio).toPoint();
  Hand hand{*view, history, *window, bottom,   detail,
            pings, ratio,   busy,    overGrid, windowManager.manages(),
            {},    0,       {}};
  if (!hand.x.ready()) return say("no XTest on this display\n"), 1;

  int status = 1;
  QEventLoop loop;
  std::thread user([&] {
    // The first screen, as the screen shows it.
    bool firstScreen = false;
    while (!firstScreen && sinceTab.elapsed() < 120000) {
      sleepMs(100);
      const auto blank = blankCards(hand.x, hand.look());
      firstScreen = blank.first == 0 && blank.second > 0;
    }
    const double firstScreenMs = double(sinceTab.elapsed());
    if (!firstScreen) {
      say("the first screen never showed its pictures\n");
    } else {
      // PICTAVO_BENCH_SHOT=file.png: the screen as the first screen showed it, to look at.
      if (const QString shot = qEnvironmentVariable("PICTAVO_BENCH_SHOT"); !shot.isEmpty())
        hand.saveScreen(shot);
      status = hand.run(firstScreenMs);
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  user.join();
  pings.stop();
  bottom.stop();
  std::fflush(stdout);
  window->hide();
  imageFormats->wait();
  return status;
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
  const int loops = pass.busy ? BusyLoops::everyCore() : 0;
  std::printf("\n== pass at a pixel ratio of %d, %s; load %s\n", pass.ratio,
              pass.busy ? qPrintable(QStringLiteral("%1 busy loops").arg(loops)) : "quiet",
              qPrintable(loadAverage()));
  std::fflush(stdout);
  BusyLoops busy(loops);
  QStringList command = QStringList{xvfb} + xvfbDisplayArgs();
  command << QStringLiteral("-s") << screen << self << QStringLiteral("--pass")
          << (pass.busy ? QStringLiteral("busy") : QStringLiteral("quiet")) << report;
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
