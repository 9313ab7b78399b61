#pragma once

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/WorkPools.h"

namespace pictavo::background {

// The future of work run on pool as a Worker: work(promise) fills the promise. Work that its
// pool drops unrun (the app's end clears the picture pools) leaves the future cancelled.
template <typename Result, typename Work>
QFuture<Result> promised(QThreadPool* pool, Work&& work, platform::WorkPools::Load load) {
  auto promise = std::make_shared<QPromise<Result>>();
  QFuture<Result> future = promise->future();
  promise->start();
  // Held by pointer, so that the pool's copyable task can carry what cannot be copied.
  auto held = std::make_shared<std::decay_t<Work>>(std::forward<Work>(work));
  platform::WorkPools::start(
      pool,
      [promise, held] {
        std::invoke(*held, *promise);
        promise->finish();
      },
      load);
  return future;
}

// Work on pool whose end a watcher, context's child, hands to done on context's thread; nothing
// comes once context is gone, nor for work that its pool dropped unrun. progress, when given,
// gets each fraction work reports, at the pace Qt paces a future's progress at (a few dozen a
// second, the last always), all before done.
template <typename Result, typename Work, typename Progress, typename Done>
void watched(QThreadPool* pool, QObject* context, Work&& work, Progress&& progress, Done&& done,
             platform::WorkPools::Load load) {
  constexpr bool reports = !std::is_same_v<std::decay_t<Progress>, std::nullptr_t>;
  auto* watcher = new QFutureWatcher<Result>(context);
  if constexpr (reports)
    QObject::connect(watcher, &QFutureWatcherBase::progressValueChanged, watcher,
                     [progress = std::forward<Progress>(progress)](int value) mutable {
                       progress(value / 1000.0);
                     });
  else
    (void)progress;
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                   [watcher, done = std::forward<Done>(done)]() mutable {
                     watcher->deleteLater();
                     if (watcher->isCanceled()) return;
                     if constexpr (std::is_void_v<Result>)
                       done();
                     else if (watcher->future().resultCount() > 0)
                       done(watcher->result());
                   });
  watcher->setFuture(promised<Result>(
      pool,
      [work = std::forward<Work>(work)](QPromise<Result>& promise) mutable {
        const auto run = [&] {
          if constexpr (reports) {
            promise.setProgressRange(0, 1000);
            return std::invoke(work, [&promise](double fraction) {
              promise.setProgressValue(int(qBound(0.0, fraction, 1.0) * 1000));
            });
          } else {
            return std::invoke(work);
          }
        };
        if constexpr (std::is_void_v<Result>)
          run();
        else
          promise.addResult(run());
      },
      load));
}

}  // namespace pictavo::background

namespace pictavo {

// The one way the app's work hands a result back. Runs work on the given pool, one of the app's
// own (never Qt's global pool: see WorkPools.h), as a WorkPools::Worker, and hands its result to
// done on context's thread, later, never inside this call, and not at all once context is gone.
// A continuation bound to context (QFuture::then) would look at the dead context from the pool
// thread.
//
// For a context on the main thread the result goes over as one event posted to the application
// object, which outlives the app's pools, and done stays on the main thread. Each event posted
// takes a lock the main thread takes too, and a lowered worker that a busy machine stops inside it
// holds the window up: a future's watcher would post three and share the future's lock as well.
template <typename Work, typename Done>
void runInBackground(QThreadPool* pool, QObject* context, Work&& work, Done&& done,
                     platform::WorkPools::Load load = platform::WorkPools::Load::processor) {
  using Result = std::invoke_result_t<std::decay_t<Work>>;
  QCoreApplication* application = QCoreApplication::instance();
  if (!application || context->thread() != application->thread()) {
    background::watched<Result>(pool, context, std::forward<Work>(work), nullptr,
                                std::forward<Done>(done), load);
    return;
  }
  // Held by pointer, so that the pool's copyable task can carry what cannot be copied.
  auto held = std::make_shared<std::decay_t<Work>>(std::forward<Work>(work));
  auto handedOver = std::make_shared<std::decay_t<Done>>(std::forward<Done>(done));
  platform::WorkPools::start(
      pool,
      [held, handedOver, application, context = QPointer<QObject>(context)]() mutable {
        const auto deliver = [&](auto&& give) {
          QMetaObject::invokeMethod(
              application,
              [context = std::move(context), give = std::forward<decltype(give)>(give)]() mutable {
                if (context) give();
              },
              Qt::QueuedConnection);
        };
        // Only the main thread touches done: the worker lets go of it before the event is read.
        if constexpr (std::is_void_v<Result>) {
          std::invoke(*held);
          deliver([finish = std::move(handedOver)] { (*finish)(); });
        } else {
          deliver([finish = std::move(handedOver), result = std::invoke(*held)]() mutable {
            (*finish)(std::move(result));
          });
        }
      },
      load);
}

// The same for work that tells how far it has got, such as an unpacking that a bar follows:
// work(report) calls report(fraction) as it goes, with a fraction from 0 to 1, and progress gets
// them on context's thread, at most a few dozen a second, all before done. Through a future's
// watcher, whose pace keeps a report of each block from posting an event each.
template <typename Work, typename Progress, typename Done>
void runInBackgroundWithProgress(
    QThreadPool* pool, QObject* context, Work&& work, Progress&& progress, Done&& done,
    platform::WorkPools::Load load = platform::WorkPools::Load::processor) {
  using Result = std::invoke_result_t<std::decay_t<Work>, std::function<void(double)>>;
  background::watched<Result>(pool, context, std::forward<Work>(work),
                              std::forward<Progress>(progress), std::forward<Done>(done), load);
}

}  // namespace pictavo
