#pragma once

#include <QVariant>
#include <optional>

class SettingsManager;

// The tick of the number-of-images and advanced sliders: one for each change of the value a
// control stores while the control is on screen, whatever caused the change, and only while
// the user's haptic preference is on (read at each tick).
class HapticFeedback {
 public:
  explicit HapticFeedback(const SettingsManager& settings) : m_settings(settings) {}

  // One tick when the preference is on, none when it is off.
  static void hapticFeedback(const SettingsManager& settings);

  // The value the control stores, each time the session publishes. The first value after the
  // control came on screen is only recorded; each later one that differs gives a tick.
  void observe(const QVariant& value);
  // The control left the screen.
  void forget() { m_last.reset(); }

 private:
  const SettingsManager& m_settings;
  std::optional<QVariant> m_last;
};
