#pragma once

#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "platform/BackgroundWork.h"
#include "platform/ImageDecoder.h"
#include "platform/WorkPools.h"

// Holds a thread pool (by default the app's picture pool): one thread, busy until release().
// Work handed to the pool meanwhile waits, so a test can tell work done on the pool from work done
// on the spot, or show that work meant for another pool never waits for this one.
class HeldThreadPool {
 public:
  explicit HeldThreadPool(QThreadPool* pool = platform::ImageDecoder::workPool())
      : m_pool(pool), m_threads(m_pool->maxThreadCount()) {
    m_pool->waitForDone();
    m_pool->setMaxThreadCount(1);
    // The semaphore is shared: the blocker may only get to it after this object has gone.
    m_pool->start([release = m_release] { release->acquire(); });
  }
  ~HeldThreadPool() { release(); }
  HeldThreadPool(const HeldThreadPool&) = delete;
  HeldThreadPool& operator=(const HeldThreadPool&) = delete;

  void release() {
    if (m_released) return;
    m_released = true;
    m_release->release();
    m_pool->setMaxThreadCount(m_threads);
  }

 private:
  QThreadPool* m_pool;
  int m_threads;
  std::shared_ptr<QSemaphore> m_release = std::make_shared<QSemaphore>();
  bool m_released = false;
};

// Waits until the app's picture pool and the cards in view's (where the copies of shown pictures
// are made) are idle and what their work sent back to the main thread has been delivered: the
// pools are seen idle first, so every result is queued by then. Idle again after the delivery,
// since a result may start more (a copy that came for a picture replaced meanwhile repaints, and
// the paint asks for the new picture's).
inline bool waitForPictureWork(int timeoutMs = 10000) {
  const auto idle = [] {
    return platform::ImageDecoder::workPool()->activeThreadCount() == 0 &&
           platform::WorkPools::shownPool()->activeThreadCount() == 0;
  };
  return QTest::qWaitFor(
      [&] {
        if (!idle()) return false;
        QCoreApplication::processEvents();
        return idle();
      },
      timeoutMs);
}

// Runs work on the app's picture pool while Qt's global pool is held (the pool Qt's own painting
// waits on) and gives its result if it ended meanwhile, none if it waited for that pool. Either
// way the work is let finish before this returns; one that does not (a failure of the calling
// test) delivers its late result into a state of its own, never into this frame.
template <typename Work>
std::optional<std::invoke_result_t<Work>> resultBesideHeldGlobalPool(QObject* context, Work work) {
  using Result = std::invoke_result_t<Work>;
  HeldThreadPool held(QThreadPool::globalInstance());
  auto result = std::make_shared<std::optional<Result>>();
  pictavo::runInBackground(platform::ImageDecoder::workPool(), context, std::move(work),
                           [result](const Result& r) { *result = r; });
  const bool beside = QTest::qWaitFor([&] { return result->has_value(); }, 20000);
  held.release();
  if (!QTest::qWaitFor([&] { return result->has_value(); }, 20000)) {
    QTest::qFail("the work on the picture pool never ended", __FILE__, __LINE__);
    return std::nullopt;
  }
  return beside ? *result : std::nullopt;
}

// Runs paint (which paints through the raster engine, as on screen) while Qt's global pool is
// held, and gives its picture if it ended meanwhile, none if it waited for that pool, which is
// let go after a few seconds so that the test goes on to fail.
template <typename Paint>
std::optional<QImage> paintBesideHeldGlobalPool(Paint paint) {
  HeldThreadPool held(QThreadPool::globalInstance());
  std::mutex mutex;
  std::condition_variable painted;
  bool done = false;
  bool waited = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (painted.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) return;
    waited = true;
    held.release();
  });
  const QImage shot = paint();
  {
    const std::lock_guard lock(mutex);
    done = true;
  }
  painted.notify_one();
  watchdog.join();
  held.release();
  return waited ? std::nullopt : std::optional<QImage>(shot);
}

// The widget grabbed while Qt's global pool is held, as above.
inline std::optional<QImage> grabBesideHeldGlobalPool(QWidget& widget) {
  return paintBesideHeldGlobalPool([&widget] { return widget.grab().toImage(); });
}
