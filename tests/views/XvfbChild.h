#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

// A test function that needs a real X display (QDrag::exec runs its own loop only there) runs
// again by itself in a child of this executable under xvfb-run, with the xcb platform and flag
// set in its environment.
namespace xvfbchild {

struct Result {
  bool skipped = false;  // no xvfb-run on this machine
  bool passed = false;
  QByteArray output;  // the end of what the child printed
};

inline Result run(const char* flag, const QString& testFunction, int timeoutMs = 120000) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
  if (xvfb.isEmpty()) return {true, false, {}};
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(flag), QStringLiteral("1"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(xvfb, {"-a", "-s", "-screen 0 1400x1000x24", QCoreApplication::applicationFilePath(),
                     testFunction});
  if (!child.waitForStarted(10000)) return {false, false, "xvfb-run did not start"};
  const bool finished = child.waitForFinished(timeoutMs);
  const QByteArray output = child.readAll().right(4000);
  return {false, finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
          output};
}

}  // namespace xvfbchild

// In a test function: runs it under Xvfb and returns, unless this is the child.
#define XVFB_CHILD_OR_RETURN(flag, function)                                           \
  do {                                                                                 \
    if (!qEnvironmentVariableIsSet(flag)) {                                            \
      const xvfbchild::Result result = xvfbchild::run(flag, QStringLiteral(function)); \
      if (result.skipped) QSKIP("xvfb-run is not installed");                          \
      QVERIFY2(result.passed, result.output.constData());                              \
      return;                                                                          \
    }                                                                                  \
  } while (false)
