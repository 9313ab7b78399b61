#pragma once

#include <QtGlobal>

namespace platform {

// Qt's transfer time-out starts again with every byte, so a server that trickles keeps a
// transfer alive for ever. An overall deadline ends it, fitted to the bytes it carries: a floor,
// plus time for each byte at the slowest rate still worth waiting for.
struct TransferDeadline {
  int baseMs = 30000;
  // Zero or less: the floor alone, whatever the size.
  qint64 minimumBytesPerSecond = 32 * 1024;

  // The deadline for a transfer of bytes, in milliseconds (capped at INT_MAX).
  int forBytes(qint64 bytes) const;
};

}  // namespace platform
