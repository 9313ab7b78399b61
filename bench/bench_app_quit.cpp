// Quit of the real app, as a process, while large HEIC input images decode on the picture pool
// (five at once, seconds of decoding each, as a user may choose several photos): timed from the
// app's "🧪 Quit during a decode" line, written as Ctrl+Q's action runs, to the end of the
// process. The app runs offscreen in a home of its own; the first run warms the caches and is
// not counted. Target: the median within 1 s, whatever the decode still has to do. An argument
// names another build of the app to time in place of this one.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/AppRunFixture.h"

namespace {

constexpr int kRuns = 7;
constexpr double kTargetMs = 1000;
constexpr int kImages = 5;

// Milliseconds from the quit to the end of the process; negative when the run went wrong.
double timeQuit(const QString& app, const QString& image) {
  QTemporaryDir dir;
  if (!dir.isValid() || !apprun::makeFolders(dir.path())) return -1;
  QProcessEnvironment env = apprun::environmentIn(dir.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("PICTAVO_TEST_QUIT_DURING_DECODE",
             QStringList(kImages, image).join(QDir::listSeparator()));
  QProcess run;
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start(app, {});
  if (!run.waitForStarted(10000)) return -1;
  QByteArray output;
  QElapsedTimer sinceQuit;
  QElapsedTimer waited;
  waited.start();
  while (!sinceQuit.isValid() && run.state() != QProcess::NotRunning && waited.elapsed() < 90000) {
    run.waitForReadyRead(5);
    output += run.readAll();
    if (output.contains("🧪 Quit during a decode")) sinceQuit.start();
  }
  if (!sinceQuit.isValid()) {
    run.kill();
    run.waitForFinished(10000);
    std::fprintf(stderr, "the app never quit:\n%s\n", output.constData());
    return -1;
  }
  const bool ended = run.state() == QProcess::NotRunning || run.waitForFinished(60000);
  const double ms = double(sinceQuit.nsecsElapsed()) / 1e6;
  if (!ended || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
    run.kill();
    run.waitForFinished(10000);
    std::fprintf(stderr, "the app did not end cleanly:\n%s\n", output.constData());
    return -1;
  }
  return ms;
}

QString loadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("unknown");
  return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication core(argc, argv);
  const QString app = argc > 1 ? QString::fromLocal8Bit(argv[1])
                               : QDir(QCoreApplication::applicationDirPath())
                                     .absoluteFilePath(QStringLiteral("../src/pictavo"));
  const QString image = QStringLiteral(PICTAVO_TEST_DATA "/long-decode.heic");
  if (!QFile::exists(app) || !QFile::exists(image)) {
    std::fprintf(stderr, "missing: %s or %s\n", qPrintable(app), qPrintable(image));
    return 1;
  }
  std::printf("quit to the end of the process, %d HEICs decoding, %d runs, load %s\n", kImages,
              kRuns, qPrintable(loadAverage()));
  std::vector<double> times;
  for (int run = 0; run <= kRuns; ++run) {
    const double ms = timeQuit(app, image);
    if (ms < 0) return 1;
    if (run > 0) times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("quit %7.1f ms median (%.1f-%.1f) (target <= %.0f) %s\n", median, times.front(),
              times.back(), kTargetMs, median <= kTargetMs ? "OK" : "SLOW");
  return median <= kTargetMs ? 0 : 1;
}
