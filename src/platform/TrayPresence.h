#pragma once

#include <functional>

class QObject;

// Whether the desktop has a tray to show the app's icon in, found without the main thread
// waiting. Qt's own question (QSystemTrayIcon::isSystemTrayAvailable) makes blocking calls on the
// session bus from the thread that asks, and on a busy machine the window's first frames waited
// behind them. Here the same two places are looked at on a thread of the app's own: a
// StatusNotifier watcher on the session bus with a host registered, else (on X) an owner of the
// screen's tray selection. Without either, Qt would find no tray either.
namespace platform::TrayPresence {

// Calls answer on the main thread with whether a tray may be there, later, never inside this
// call, and not at all once context is gone.
void ask(QObject* context, std::function<void(bool)> answer);

}  // namespace platform::TrayPresence
