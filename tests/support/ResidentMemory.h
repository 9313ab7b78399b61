#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

// This process's resident memory in KiB, as the system counts it; -1 when it cannot be read.
inline qint64 residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
}
