/*
 * Each tick raises one plain process-wide counter, unguarded because calls stay on one thread, and
 * logs a line.
 */
#include "platform/Haptics.h"

#include "platform/Log.h"

namespace {
int g_ticks = 0;
}  // namespace

void Haptics::performAlignment() {
  ++g_ticks;
  pictavo::logLine(QStringLiteral("📳 Haptic feedback: alignment"));
}

int Haptics::tickCount() { return g_ticks; }

void Haptics::resetTickCount() { g_ticks = 0; }
