#pragma once

#include <QSemaphore>
#include <QThreadPool>
#include <memory>

#include "platform/ImageDecoder.h"

// Holds a pool (by default the one that decodes and scales input images): one thread, busy until
// release(). Work handed to the pool meanwhile waits, so a test can tell work done on the pool
// from work done on the spot.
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
