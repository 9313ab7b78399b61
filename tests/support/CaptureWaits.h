#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "platform/ScreenCapture.h"
#include "platform/ScreenCaptureSelector.h"
#include "support/TestEnvironment.h"

// The capture's region selector and its method, for tests that wait for them: both are found
// after a question to the bus, never inside the call that starts a capture.
namespace capturewaits {

// The selector on screen now, if any.
inline ScreenCaptureSelector* shownSelector() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* s = qobject_cast<ScreenCaptureSelector*>(w); s && s->isVisible()) return s;
  return nullptr;
}

// The selector once it shows; nullptr when none shows within the time.
inline ScreenCaptureSelector* waitForSelector(int timeoutMs = 5000) {
  waitUntil([] { return shownSelector() != nullptr; }, timeoutMs);
  return shownSelector();
}

// How a capture started now would run, once the bus has answered.
inline std::optional<platform::ScreenCapture::Method> method(int timeoutMs = 5000) {
  QObject context;
  std::optional<platform::ScreenCapture::Method> found;
  platform::ScreenCapture::findMethod(&context,
                                      [&found](platform::ScreenCapture::Method m) { found = m; });
  waitUntil([&found] { return found.has_value(); }, timeoutMs);
  return found;
}

}  // namespace capturewaits
