#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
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

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
inline qint64 statusKiB(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field))
      return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
  return -1;
}

inline qint64 residentKiB() { return statusKiB("VmRSS:"); }

// The peak resident memory of this process so far (since resetPeakResident, when it worked).
inline qint64 peakResidentKiB() { return statusKiB("VmHWM:"); }

// Starts the peak afresh from the resident memory of now; false where the kernel does not let
// it (then the peak stays the process's own since its start).
inline bool resetPeakResident() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The machine's load averages over 1, 5 and 15 minutes, printed beside lateness figures.
inline QString loadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readLine()).section(' ', 0, 2)
                                        : QStringLiteral("?");
}

// Which display xvfb-run starts its server on: the number PICTAVO_BENCH_DISPLAY names, so a
// run on a shared machine keeps to the displays it was given; else the first free one.
inline QStringList xvfbDisplayArgs() {
  const QString number = qEnvironmentVariable("PICTAVO_BENCH_DISPLAY");
  if (!number.isEmpty()) return {QStringLiteral("-n"), number};
  return {QStringLiteral("-a")};
}

// For benchmarks that need an X display: runs this program again under xvfb-run, with Qt on
// xcb, and returns its exit status.
inline int rerunUnderXvfb(int argc, char* argv[]) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
  if (xvfb.isEmpty()) {
    std::fprintf(stderr, "No X display and no xvfb-run.\n");
    return 1;
  }
  QStringList args = xvfbDisplayArgs();
  args << QStringLiteral("-s") << QStringLiteral("-screen 0 1400x1000x24")
       << QString::fromLocal8Bit(argv[0]);
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(xvfb, args);
  child.waitForFinished(-1);
  return child.exitCode();
}

// Waits as the application's event loop does: asleep until an event comes, the condition checked
// after each. (Polling with short sleeps adds a wake-up to every hop of a chain of queued steps,
// and a busy machine stretches each of them.)
inline bool waitForEvents(const std::function<bool()>& predicate, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  QTimer wake;  // so that the deadline is seen when no event comes
  wake.start(50);
  while (!predicate()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}
