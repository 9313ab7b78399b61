#pragma once

#include <QIcon>

// The app's icon on its windows.
namespace appicon {

// Draws the pictures a window manager is given (16 to 128 pixels) from the SVG, once. Any
// thread may call it, so a start draws them on a worker before the first window shows.
void prepare();

// The pictures prepare() drew (waiting for a drawing under way); the SVG itself before that.
QIcon windowIcon();

}  // namespace appicon
