#pragma once

#include <QMetaObject>
#include <functional>
#include <optional>

class QObject;

// Whether the desktop prefers a dark appearance: the desktop portal's "color-scheme" setting
// over D-Bus (1 = prefer dark); until the portal has answered, the preference the last run
// heard, when one is remembered; else the lightness of the desktop palette's window colour, as
// it was before the application set a palette of its own.
namespace platform::ColorScheme {

bool systemPrefersDark();

// Starts reaching the portal on a worker, so that the session bus connection is made while the
// app starts; the first answer waits for it. Without this call the first answer starts it.
void startWatching();

// The portal's answer alone: absent when no portal answers or it states no preference.
std::optional<bool> portalPrefersDark();
// Whether the portal has answered (or was found missing) yet.
bool portalHasAnswered();

// The desktop's preference as an earlier run last heard it, which stands in until the portal
// answers; absent for none. Main thread, before the first window.
void setRememberedPreference(std::optional<bool> dark);

// Runs handler (in context's thread, while context lives) each time the desktop's colour
// scheme changes: the portal's SettingChanged signal for the appearance's "color-scheme".
QMetaObject::Connection onSystemPreferenceChanged(QObject* context, std::function<void()> handler);

// Tests replace the system's answer; an empty function restores it.
void setSystemPrefersDarkOverride(std::function<bool()> provider);

}  // namespace platform::ColorScheme
