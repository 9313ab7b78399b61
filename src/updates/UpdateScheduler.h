#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

// Runs a block on the main thread after a delay, never once the context is gone. Tests hand in
// their own, so no test waits for real time.
using UpdateScheduler = std::function<void(int ms, QObject* context, std::function<void()> block)>;

inline UpdateScheduler realUpdateScheduler() {
  return [](int ms, QObject* context, std::function<void()> block) {
    QTimer::singleShot(ms, context, std::move(block));
  };
}
