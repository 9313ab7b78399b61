/*
 * Turns a byte count into a time limit in whole milliseconds, treating a negative base or size as
 * zero.
 */
#include "platform/TransferDeadline.h"

#include <algorithm>
#include <limits>

namespace platform {

int TransferDeadline::forBytes(qint64 bytes) const {
  const qint64 base = std::max(0, baseMs);
  if (minimumBytesPerSecond <= 0) return int(base);
  const qint64 rate = minimumBytesPerSecond;
  const qint64 n = std::max<qint64>(0, bytes);
  // Whole seconds and the remainder are converted separately, which avoids multiplying all of n by
  // 1000: 49152 bytes at 32768 per second give 30000 + 1000 + 500 = 31500.
  const qint64 ms = base + n / rate * 1000 + n % rate * 1000 / rate;
  return int(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

}  // namespace platform
