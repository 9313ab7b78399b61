#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent>
#include <type_traits>
#include <utility>

namespace pictavo {

// Runs work on the given pool, one of the app's own (never Qt's global pool: see WorkPools.h),
// and hands its result to done on context's thread, later, never inside this call, and not at all
// once context is gone. The watcher is a child of context, so context may go while work still runs:
// a continuation bound to context (QFuture::then) would instead look at the dead context from the
// pool thread.
template <typename Work, typename Done>
void runInBackground(QThreadPool* pool, QObject* context, Work&& work, Done&& done) {
  using Result = std::invoke_result_t<std::decay_t<Work>>;
  auto* watcher = new QFutureWatcher<Result>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                   [watcher, done = std::forward<Done>(done)]() mutable {
                     watcher->deleteLater();
                     done(watcher->result());
                   });
  watcher->setFuture(QtConcurrent::run(pool, std::forward<Work>(work)));
}

}  // namespace pictavo
