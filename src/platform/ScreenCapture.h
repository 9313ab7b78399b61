#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>

// One interactive screen capture: the desktop portal's screenshot dialog over D-Bus when a
// portal offers one, else (X11) a frozen grab of the screen with a selection window of our own. The
// image comes from the capture itself; the clipboard is never read or written.
namespace platform::ScreenCapture {

enum class Outcome { captured, cancelled, failed };

struct Result {
  Outcome outcome = Outcome::failed;
  QImage image;           // set when captured
  QString error;          // set when failed
  bool tooLarge = false;  // failed: the screenshot's file is over the image decoder's budget
};
using Callback = std::function<void(const Result&)>;

enum class Method { portal, regionSelector, none };

// Finds out how a capture started now would run: the portal when it runs on the session bus
// and offers screenshots (a portal may offer only some of its interfaces, settings alone for
// one), else the selector when the screen can be grabbed (X11, or a grab a test installed).
// The portal is asked over the bus without waiting for it; `done` runs later on the main thread,
// and not at all when `context` is gone by then.
void findMethod(QObject* context, std::function<void(Method)> done);

// Starts one capture by the method findMethod finds and returns at once; `done` runs once,
// later, on the main thread, and not at all when `context` is gone by then.
void capture(QObject* context, Callback done);

// Logs a capture that brought no image ("📸 Screen capture cancelled", "❌ Screen capture
// error: " and why); true when it brought one.
bool logOutcome(const Result& result);

// The toast of a capture that failed ("Screen capture failed: " and why); empty for any other
// outcome, and for a screenshot over the decoder's budget, which has the file toast instead.
QString failureToast(const Result& result);

// Tests replace the screen grab (the offscreen platform has no screen to grab); an empty
// function restores it.
void setScreenGrabHook(std::function<QImage()> grab);

}  // namespace platform::ScreenCapture
