#pragma once

#include <QString>
#include <functional>

class QObject;

namespace platform {

// Shows the file selected in the desktop's file manager (org.freedesktop.FileManager1 on the
// session bus); when no file manager answers, opens the folder that holds it with the desktop's
// opener (xdg-open, found on PATH), which runs detached from the app: in a session of its own,
// its standard streams on /dev/null, so it outlives the app. Returns at once: the answer and the
// opener's exit arrive later on the event loop, and then done (while context lives) learns whether
// anything showed the file or its folder. An opener that starts but cannot open anything (no file
// manager installed) exits with an error, and so counts as not shown; none on PATH is said at once.
void showInFolder(const QString& filePath, QObject* context = nullptr,
                  std::function<void(bool shown)> done = {});

}  // namespace platform
