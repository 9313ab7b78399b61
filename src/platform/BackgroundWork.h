#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent>
#include <type_traits>
#include <utility>

#include "platform/WorkPools.h"

namespace platform::WorkPools {

// QtConcurrent::run on pool, the work running as a Worker.
template <typename Function>
auto run(QThreadPool* pool, Function&& function, Load load = Load::processor) {
  return QtConcurrent::task([pool, load, function = std::forward<Function>(function)]() mutable {
           const Worker worker(pool, load);
           return std::invoke(function);
         })
      .onThreadPool(*pool)
      .withPriority(poolPriority(load))
      .spawn();
}

// The same for work that reports through a promise (progress, cancellation).
template <typename Result, typename Function>
QFuture<Result> runWithPromise(QThreadPool* pool, Function&& function,
                               Load load = Load::processor) {
  return QtConcurrent::run(pool, [pool, load, function = std::forward<Function>(function)](
                                     QPromise<Result>& promise) mutable {
    const Worker worker(pool, load);
    std::invoke(function, promise);
  });
}

}  // namespace platform::WorkPools

namespace pictavo {

// Runs work on the given pool, one of the app's own (never Qt's global pool: see WorkPools.h),
// as a WorkPools::Worker,
// and hands its result to done on context's thread, later, never inside this call, and not at all
// once context is gone. The watcher is a child of context, so context may go while work still runs:
// a continuation bound to context (QFuture::then) would instead look at the dead context from the
// pool thread.
template <typename Work, typename Done>
void runInBackground(QThreadPool* pool, QObject* context, Work&& work, Done&& done,
                     platform::WorkPools::Load load = platform::WorkPools::Load::processor) {
  using Result = std::invoke_result_t<std::decay_t<Work>>;
  auto* watcher = new QFutureWatcher<Result>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                   [watcher, done = std::forward<Done>(done)]() mutable {
                     watcher->deleteLater();
                     done(watcher->result());
                   });
  watcher->setFuture(platform::WorkPools::run(pool, std::forward<Work>(work), load));
}

}  // namespace pictavo
