#pragma once

#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "context/AppContext.h"
#include "localbackend/LocalBackend.h"
#include "support/ScriptedImageProvider.h"

// A fresh world for one test: a local backend in a temporary folder (real SQLite, real loopback
// HTTP), a composition root over it, and Qt's test locations for settings and caches.
class TestEnvironment {
 public:
  TestEnvironment();
  ~TestEnvironment();

  bool isReady() const { return m_ready; }  // QVERIFY(env.isReady()) at the start of a test
  QString errorText() const { return m_error; }

  localbackend::LocalBackend& backend() { return *m_backend; }
  AppContext& context() { return *m_context; }
  // What makes the generations' pictures in every backend this environment starts.
  ScriptedImageProvider& imageProvider() { return *m_imageProvider; }
  QString dataFolder() const { return m_dir.path() + QStringLiteral("/backend"); }
  QString scratchFolder() const { return m_dir.path() + QStringLiteral("/scratch"); }
  // Stops the backend and its composition root, then starts both again on the same data folder,
  // as a relaunch of the app would; whileStopped runs in between (to take the port, say). False,
  // with errorText, when the new start fails.
  bool restartBackend(const std::function<void()>& whileStopped = {});

 private:
  QTemporaryDir m_dir;
  std::shared_ptr<ScriptedImageProvider> m_imageProvider =
      std::make_shared<ScriptedImageProvider>();
  std::unique_ptr<localbackend::LocalBackend> m_backend;
  std::unique_ptr<AppContext> m_context;
  bool m_ready = false;
  QString m_error;
};

// Runs the event loop until the predicate holds or the time runs out (no fixed sleeps).
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 5000);
