#pragma once

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QtConcurrent>
#include <memory>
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
// once context is gone. A continuation bound to context (QFuture::then) would look at the dead
// context from the pool thread.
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
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, done = std::forward<Done>(done)]() mutable {
                       watcher->deleteLater();
                       if constexpr (std::is_void_v<Result>)
                         done();
                       else
                         done(watcher->result());
                     });
    watcher->setFuture(platform::WorkPools::run(pool, std::forward<Work>(work), load));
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

}  // namespace pictavo
