#pragma once

class QWindow;

namespace platform {

// Puts a window on every workspace (sticky, _NET_WM_DESKTOP 0xFFFFFFFF) on X11: written on the
// window before it is mapped, and asked of the window manager when it already is. Nothing on
// other platforms.
void keepOnAllWorkspaces(QWindow* window);

}  // namespace platform
