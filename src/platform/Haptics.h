#pragma once

// Haptic feedback of the input controls. The desktop has no haptic engine, so a tick is a log
// line; the ticks are counted so that tests can see how many a control gave. Whether the user
// wants ticks is the caller's to check at each tick. Main thread only.
class Haptics {
 public:
  // One alignment tick at the immediate performance time.
  static void performAlignment();
  // Ticks performed since the start or the last reset.
  static int tickCount();
  static void resetTickCount();
};
