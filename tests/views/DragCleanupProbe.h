#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "ToastTestClock.h"
#include "platform/PrivateTempFolder.h"

// Watches a drag's copy in the private folder through a real drag: the clean-up it schedules
// once the exchange is over runs on the probe's clock (and removes the file as the real one does);
// while the drag's own loop runs, the probe notes the copies there, then ends the drag with Escape.
struct DragCleanupProbe {
  QString pattern;  // the copies' names, as a wildcard
  ToastTestClock clock{};
  std::unique_ptr<ToastTimer> cleanup{};
  int scheduledDelay = -1;
  QStringList duringDrag{};
  bool scheduledDuringDrag = true;

  // What the code under test schedules its removal with: run on the probe's clock.
  std::function<void(int, std::function<void()>)> scheduler() {
    return [this](int delayMs, std::function<void()> removal) {
      scheduledDelay = delayMs;
      cleanup = clock.makeTimer();
      cleanup->start(std::chrono::milliseconds(delayMs), std::move(removal));
    };
  }

  QStringList copies() const {
    return QDir(platform::PrivateTempFolder::shared().path()).entryList({pattern}, QDir::Files);
  }

  // Starts the drag; 200 ms into its loop the copies are noted and Escape goes to keyTarget.
  // Returns once Qt has let go of the drag, which is when its clean-up is scheduled; false when
  // no clean-up was scheduled in time.
  [[nodiscard]] bool drag(QObject* keyTarget, const std::function<void()>& start) {
    QTimer::singleShot(200, [this, keyTarget] {
      duringDrag = copies();
      scheduledDuringDrag = scheduledDelay >= 0;
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(keyTarget, &escape);
    });
    start();
    return QTest::qWaitFor([this] { return scheduledDelay >= 0; }, 5000);
  }

  void advance(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
};
