#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>
#include <cstdio>
#include <optional>

// Window tests that need a real X display run their executable again under xvfb-run (the xcb
// platform), one test function at a time; childFlag tells the child to run the test itself.
namespace xvfbchild {

// What a failed child reported, first, since the child may log a lot after it: each FAIL! line
// with what follows it up to its Loc line, and each QFATAL line; then the end of the output.
inline QString failureText(const QByteArray& output, qsizetype tailChars = 6000) {
  QStringList reasons;
  bool inReason = false;
  for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1String("QFATAL"))) reasons.append(line);
    if (line.startsWith(QLatin1String("FAIL!"))) inReason = true;
    if (!inReason) continue;
    reasons.append(line);
    if (line.trimmed().startsWith(QLatin1String("Loc:"))) inReason = false;
  }
  const QString tail = QString::fromUtf8(output.right(tailChars));
  if (reasons.isEmpty()) return tail;
  return reasons.join(QLatin1Char('\n')) + QStringLiteral("\n--- end of the child's output:\n") +
         tail;
}

// The child's lines where a painter complained (a device painted by two painters, a painter not
// active): each is a picture the user saw wrong, so a child that prints one has failed.
inline QStringList painterWarnings(const QByteArray& output) {
  QStringList lines;
  for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n')))
    if (line.contains(QLatin1String("QPainter::")) ||
        line.contains(QLatin1String("Painter not active")))
      lines.append(line);
  return lines;
}

// Empty on success, the child's failure reasons and the end of its output on failure (a painter
// warning is one); nothing when xvfb-run is missing. At a scale other than 1 the child (and what
// it starts) runs with QT_SCALE_FACTOR on a screen as many times larger, so the same windows fit.
inline std::optional<QString> rerun(const char* childFlag, const QString& testSelector,
                                    int timeoutMs = 240000, int scale = 1) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
  if (xvfb.isEmpty()) return std::nullopt;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(childFlag), QStringLiteral("1"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  if (scale != 1) env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  const QString screen = QStringLiteral("-screen 0 %1x%2x24").arg(1400 * scale).arg(1000 * scale);
  child.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), screen,
                     QCoreApplication::applicationFilePath(), testSelector});
  if (!child.waitForStarted(10000)) return QStringLiteral("xvfb-run did not start");
  const bool finished = child.waitForFinished(timeoutMs);
  const QByteArray output = child.readAll();
  if (finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0) {
    const QStringList warnings = painterWarnings(output);
    if (warnings.isEmpty()) return QString();
    return QStringLiteral("the child passed but painted wrongly:\n") +
           warnings.join(QLatin1Char('\n'));
  }
  // QTest cuts a failure's message short: the whole of it goes to the test's log first.
  const QString failure =
      failureText(output) + (finished ? QString() : QStringLiteral("\n(timed out)"));
  std::fputs(qPrintable(failureText(output, output.size()) + QLatin1Char('\n')), stderr);
  return failure;
}

// The test function with the current data row, as the command line selects it.
inline QString selector(const char* testFunction) {
  const char* tag = QTest::currentDataTag();
  return QString::fromLatin1(testFunction) +
         (tag ? QLatin1Char(':') + QString::fromUtf8(tag) : QString());
}

}  // namespace xvfbchild

// In a test function (and its current data row): runs it under Xvfb (at scale) and returns, unless
// this is the child.
#define XVFB_CHILD_AT_SCALE_OR_RETURN(flag, function, scale)                              \
  do {                                                                                    \
    if (!qEnvironmentVariableIsSet(flag)) {                                               \
      const auto failure = xvfbchild::rerun(flag, xvfbchild::selector(function), 240000, \
                                            scale);                                       \
      if (!failure) QSKIP("xvfb-run is not installed");                                   \
      QVERIFY2(failure->isEmpty(), qPrintable(*failure));                                 \
      return;                                                                             \
    }                                                                                     \
  } while (false)
#define XVFB_CHILD_OR_RETURN(flag, function) XVFB_CHILD_AT_SCALE_OR_RETURN(flag, function, 1)
