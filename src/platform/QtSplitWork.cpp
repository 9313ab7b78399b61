#include "platform/QtSplitWork.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QtGlobal>
#include <functional>
#include <utility>

#include "platform/WorkPools.h"

namespace {

constexpr char kStartSymbol[] = "_ZN11QThreadPool5startESt8functionIFvvEEi";

using Start = void (*)(QThreadPool*, std::function<void()>, int);

// Qt's own QThreadPool::start, the next definition after this program's.
Start qtStart() {
  static const Start start = [] {
    void* found = dlvsym(RTLD_NEXT, kStartSymbol, "Qt_6");
    if (!found) found = dlsym(RTLD_NEXT, kStartSymbol);
    if (!found) qFatal("QThreadPool::start not found in Qt's libraries");
    return reinterpret_cast<Start>(found);
  }();
  return start;
}

// Where Qt's Gui module is loaded, read once from one of its own functions.
const void* guiBase() {
  static const void* const base = [] {
    Dl_info info{};
    void* symbol = dlsym(RTLD_DEFAULT, "_ZN15QGuiApplication7paletteEv");
    return symbol && dladdr(symbol, &info) ? info.dli_fbase : static_cast<void*>(nullptr);
  }();
  return base;
}

bool calledFromGui(const void* returnAddress) {
  Dl_info info{};
  return guiBase() && dladdr(returnAddress, &info) && info.dli_fbase == guiBase();
}

bool onMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

// Qt's Gui module waits for every piece it hands over here before it goes on, so a piece run on
// the spot keeps its order and its result; a caller that goes on meanwhile (the app's code, any
// other thread) gets Qt's pool as before. The app's lowered workers (a face or a drawing made
// ahead) run their pieces themselves too: on Qt's pool, made at the main thread's priority, the
// app's background work would run raised, and would wait there behind any other.
__attribute__((noinline)) void QThreadPool::start(std::function<void()> functionToRun,
                                                  int priority) {
  if ((onMainThread() || platform::WorkPools::isLoweredThread()) &&
      calledFromGui(__builtin_return_address(0))) {
    functionToRun();
    return;
  }
  qtStart()(this, std::move(functionToRun), priority);
}

namespace platform::QtSplitWork {

bool isInPlace() {
  Dl_info bound{};
  Dl_info here{};
  void* start = dlsym(RTLD_DEFAULT, kStartSymbol);
  return start && dladdr(start, &bound) &&
         dladdr(reinterpret_cast<const void*>(&isInPlace), &here) &&
         bound.dli_fbase == here.dli_fbase;
}

}  // namespace platform::QtSplitWork
