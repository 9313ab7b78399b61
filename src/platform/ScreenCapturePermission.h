#pragma once

#include <QString>
#include <optional>

// Whether this desktop lets the app capture the screen. X11 needs no permission at all. On
// Wayland the desktop portal asks the user at each capture, so there is nothing to grant ahead
// of time; without a portal a Wayland session offers no capture.
namespace platform::ScreenCapturePermission {

enum class Kind { notNeeded, askedAtEachCapture, unavailable };

// Read from the session once per call: the platform plugin and, on Wayland, the portal.
Kind kind();
// Tests pin the kind; std::nullopt restores detection.
void setKindOverride(std::optional<Kind> kind);

// Whether capturing can go ahead without asking first.
bool preflight();
// There is no standing permission to ask for on this system: the answer is the preflight. When
// capture cannot work, the line says so (there is no privacy settings page to open).
bool request();

// Whether the desktop portal's service runs on the session bus.
bool hasDesktopPortal();

// What the permission card adds to its description for this kind (empty when nothing).
QString note(Kind kind);

}  // namespace platform::ScreenCapturePermission
