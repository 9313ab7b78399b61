#pragma once

#include <functional>
#include <utility>

class QThreadPool;

// The app's own thread pools. Qt's raster painting and image conversions split their work over
// Qt's global pool and wait for it on the thread that paints, so the window would wait behind any
// long job of the app's there: no work of the app's runs on the global pool. Each pool is made on
// first use and, as Qt does with its own, waited for and deleted when the application object
// goes (work handed over after that gets a pool of its own, made again). Picture work (decoding,
// scaling, encoding, and the files made of pictures) runs on platform::ImageDecoder::workPool().
//
// The app hands work to a pool, whichever it is, in one of two ways: start() below, for work
// whose end nobody takes up, and pictavo::runInBackground() (BackgroundWork.h), for work whose
// result goes to a receiver on the receiver's thread, with its form for work that a progress bar
// follows. Either way the work yields to the window: each pool thread runs below the main
// thread's priority (a higher nice value, so it still progresses on a busy machine, only later),
// and the work that keeps a processor busy takes one of a fixed number of turns, one fewer than
// the processors, so the main thread always finds a core among the threads near its priority
// (shown work has turns of its own, see shownTurns(); the rest sits far below). withTurn() takes
// such a turn for the computing part of work handed over as disk work. main()'s start-up steps
// are not pool work: threads of their own, made before the first window, some of them at its
// priority.
namespace platform::WorkPools {

// Whether a piece of work mostly computes or mostly waits for the disk. Work that waits takes no
// turn: a slow sync must not hold up the pictures. Shown work computes what the window waits to
// show (the cards in view): it has turns of its own beside the rest's, so it never waits for
// a turn that lowered work holds (on a busy machine such a holder runs at a tenth of a core),
// and on the threads of shownPool() runs above the rest of the background work. Lengthy work
// computes for seconds in one call that cannot stop part way (the decode of a large photo): it
// takes no turn, since on a small machine it would hold the only one for its whole length, and
// every render and card would wait behind it; it runs lowered, beside the turns.
enum class Load { processor, disk, shown, lengthy };

// The pool priority work of that load is started with.
inline int poolPriority(Load load) { return load == Load::shown ? 1 : 0; }

// How much higher a worker's nice value is than the main thread's.
inline constexpr int kNiceAboveMain = 10;
// The same for the threads of shown work: between the main thread and the rest, so that on a
// busy machine the cards in view come well before the look-ahead and the upkeep. Two steps: beside
// a program at the ordinary priority such a thread still gets about 40 % of a core (at five,
// a quarter), and each card's share of it is short.
inline constexpr int kShownNiceAboveMain = 2;

// The pool registered under that name, made with at most maxThreads threads on first use; a
// later call's count does not change it. Safe on any thread.
QThreadPool* named(const char* name, int maxThreads);

// The app's file upkeep: emptying and trimming caches, checking and unpacking updates. Two
// threads, so a long unpack never holds up the rest.
QThreadPool* files();

// The threads of shown work: a thread's priority can only be lowered (raising it again needs a
// privilege the app does not have), so shown work keeps threads of its own, which run nothing
// else. Abandoned at exit: what it makes is only shown.
QThreadPool* shownPool();
// shownPool() for shown work, else pool.
QThreadPool* poolFor(QThreadPool* pool, Load load);

// The pool of that name holds only work whose result the running app would show (decoding,
// scaling, caches of pictures written atomically): the app's end drops what is queued there and
// does not wait for what runs. Safe on any thread.
void abandonAtExit(const char* name);

// The app's end, once its windows and services are gone: the pools that may write the user's
// data run their queued work to its end and go; the abandoned ones drop their queues. From then
// on no work waits for a turn, so the end never waits behind picture work that holds one. False
// when abandoned work is still running, which the process must then not wait for, nor tear
// down the statics beneath it. Pools asked for afterwards are made again.
bool finishForExit();

// Puts the calling thread below the main thread, once; the main thread itself is never lowered.
// For a thread of the app's own that does background work (pool threads are lowered by Worker).
void lowerThisThread();
// Whether the calling thread was put below the main thread (a pool thread that ran work as a
// Worker, or a thread that lowered itself): what Qt's painting would split over its own pool
// from there runs there instead, at that priority (QtSplitWork.h).
bool isLoweredThread();
// The same, that many nice steps down (kShownNiceAboveMain for a thread that may run shown work).
void lowerThisThreadBy(int steps);

// How many pieces of processor work run at once across all pools: one fewer than the processors,
// at least one; PICTAVO_PROCESSOR_TURNS, when set, gives the count instead (a test of a small
// machine on a large one).
int processorTurns();
// How many pieces of shown work run at once beside them: two fewer than the processors, at least
// one (PICTAVO_PROCESSOR_TURNS, when set, as above). Shown threads sit only two steps below the
// main thread, so each one on a core the main thread needs takes about 40 % of it: one core is
// left for the main thread and one for the display server, whose round trips the window waits
// for before each paint (with only the main thread's core left, a fifth of the window's longest
// stalls at a pixel ratio of 2 was spent waiting for a processor).
int shownTurns();
// How many pieces of work wait for a turn right now.
int waitingForTurns();

// Held by a piece of work while it runs: puts the pool thread it runs on below the main thread
// (as far as its load asks, never back up) and, for processor and shown work, holds one of the
// turns. A thread outside the
// pool (one that waits for the work and so runs it itself) is left as it is, and a thread that
// already holds a turn takes no second one.
class Worker {
 public:
  Worker(QThreadPool* pool, Load load);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

 private:
  bool m_holdsTurn = false;
  bool m_shownTurn = false;
};

// Runs work on pool as a Worker.
void start(QThreadPool* pool, std::function<void()> work, Load load = Load::processor);

// Runs compute here, holding a processor turn while it runs: for the part that computes inside
// work handed over as disk work (a render between its waits and its writes), which would hold a
// turn through the waits as processor work.
template <typename Compute>
auto withTurn(QThreadPool* pool, Compute&& compute) {
  const Worker worker(pool, Load::processor);
  return std::invoke(std::forward<Compute>(compute));
}

}  // namespace platform::WorkPools
