#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

#ifdef PICTAVO_MIMALLOC
#include <mimalloc.h>
#endif

// This process's resident memory in KiB, as the system counts it; -1 when it cannot be read.
inline qint64 residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
}

#ifdef PICTAVO_MIMALLOC
// The bytes the allocator holds committed: what it gives back shows here at once, where the
// resident set also counts the pages of files and libraries.
inline size_t allocatorCommitted() {
  size_t current = 0;
  mi_process_info(nullptr, nullptr, nullptr, nullptr, nullptr, &current, nullptr, nullptr);
  return current;
}
#endif
