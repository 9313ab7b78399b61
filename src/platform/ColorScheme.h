#pragma once

#include <functional>
#include <optional>

// Whether the desktop prefers a dark appearance: the desktop portal's "color-scheme" setting
// over D-Bus (1 = prefer dark), else the lightness of the desktop palette's window colour, as
// it was before the application set a palette of its own.
namespace platform::ColorScheme {

bool systemPrefersDark();

// The portal's answer alone: absent when no portal answers or it states no preference.
std::optional<bool> portalPrefersDark();

// Tests replace the system's answer; an empty function restores it.
void setSystemPrefersDarkOverride(std::function<bool()> provider);

}  // namespace platform::ColorScheme
