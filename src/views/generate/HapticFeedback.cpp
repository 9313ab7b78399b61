/*
 * Turns a run of stored values into ticks by comparing each with the remembered one before
 * overwriting it.
 */
#include "views/generate/HapticFeedback.h"

#include "platform/Haptics.h"
#include "services/SettingsManager.h"

void HapticFeedback::hapticFeedback(const SettingsManager& settings) {
  if (settings.hapticFeedbackEnabled()) Haptics::performAlignment();
}

void HapticFeedback::observe(const QVariant& value) {
  const bool changed = m_last && *m_last != value;
  m_last = value;
  if (changed) hapticFeedback(m_settings);
}
