#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

inline double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Median wall time in milliseconds of `runs` calls.
inline double medianMs(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer t;
    t.start();
    body();
    times.push_back(t.nsecsElapsed() / 1e6);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Median wall time of a command line; a negative number when it cannot run.
inline double medianCommandMs(int runs, const QString& program, const QStringList& arguments) {
  bool failed = false;
  const double ms = medianMs(runs, [&] {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, arguments);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) failed = true;
  });
  return failed ? -1 : ms;
}

inline void report(const char* what, double ours, double reference, double allowedRatio) {
  if (reference < 0) {
    std::printf("%-44s %8.1f ms   (reference not available)\n", what, ours);
    return;
  }
  const double ratio = ours / reference;
  std::printf("%-44s %8.1f ms   reference %8.1f ms   ratio %.2f (target <= %.2f) %s\n", what, ours,
              reference, ratio, allowedRatio, ratio <= allowedRatio ? "OK" : "SLOW");
}

inline qint64 residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
}
