/*
 * Builds the backend and the context over one temporary folder, and turns the event loop for tests
 * that wait. The first start and later restarts share restartBackend(), which keeps the order:
 * context down before backend, backend open before context.
 */
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

TestEnvironment::TestEnvironment() {
  QStandardPaths::setTestModeEnabled(true);
  QSettings().clear();
  QDir().mkpath(scratchFolder());
  m_ready = restartBackend();
}

bool TestEnvironment::restartBackend(const std::function<void()>& whileStopped) {
  // The services reach into the backend: they go first.
  m_context.reset();
  m_backend.reset();
  if (whileStopped) whileStopped();
  m_backend = std::make_unique<localbackend::LocalBackend>(dataFolder());
  // Each new backend gets the same provider object, so a test's script survives a restart.
  m_backend->setImageProvider(m_imageProvider);
  if (auto error = m_backend->open()) {
    m_error = error->localizedDescription();
    // The backend object stays but no context exists, so context() must not be used after a failed
    // start.
    return false;
  }
  m_context = std::make_unique<AppContext>(*m_backend);
  return true;
}

TestEnvironment::~TestEnvironment() {
  m_context.reset();
  m_backend.reset();
  QSettings().clear();
}

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs) {
#if defined(__SANITIZE_ADDRESS__)
  // Instrumented code runs several times slower: a wait that fails is a wait that ran out.
  timeoutMs *= 3;
#endif
  QDeadlineTimer deadline(timeoutMs);
  while (!predicate()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents returns at once when nothing is pending; the short sleep keeps the wait from
    // spinning.
    if (!predicate()) QThread::msleep(1);
  }
  return true;
}
