#pragma once

#include <QString>

namespace platform {

// Shows the file selected in the desktop's file manager (org.freedesktop.FileManager1 on the
// session bus); when no file manager answers, opens the folder that holds it instead. Returns
// at once: the file manager's answer arrives later on the event loop.
void showInFolder(const QString& filePath);

}  // namespace platform
