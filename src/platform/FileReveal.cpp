#include "platform/FileReveal.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "platform/Log.h"

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kOpener = QStringLiteral("xdg-open");

using Done = std::function<void(bool)>;

// Tells done, unless its context has gone meanwhile.
Done guarded(QObject* context, Done done) {
  if (!done) return [](bool) {};
  if (!context) return done;
  return [guard = QPointer<QObject>(context), done = std::move(done)](bool shown) {
    if (guard) done(shown);
  };
}

// In the opener's child, before it runs: a session of its own, so it outlives the app and no
// signal meant for the app's terminal or process group reaches it, and none of the app's other
// files left open across the exec.
void detachOpener() {
  ::setsid();
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
}

void openContainingFolder(const QFileInfo& file, const QString& reason, const Done& done) {
  const QString folder = file.absolutePath();
  pictavo::logLine(QStringLiteral("⚠️ No file manager showed the file (") + reason +
                   QStringLiteral("), opening its folder: ") + folder);
  auto failed = [folder, done](const QString& why) {
    pictavo::logLine(QStringLiteral("❌ Could not open the folder: ") + folder +
                     QStringLiteral(" (") + why + QStringLiteral(")"));
    done(false);
  };
  const QString program = QStandardPaths::findExecutable(kOpener);
  if (program.isEmpty()) return failed(kOpener + QStringLiteral(" is not installed"));
  // The opener may run the file manager itself, in the foreground, for as long as it is open:
  // it gets no stream of the app's (its writes to one would kill it once the app has quit) and
  // is only heard when it ends, its exit status being the one sign of whether a folder opened
  // (QDesktopServices reports success as soon as it started).
  auto* opener = new QProcess;
  opener->setProgram(program);
  opener->setArguments({QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});
  opener->setStandardInputFile(QProcess::nullDevice());
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setStandardErrorFile(QProcess::nullDevice());
  opener->setChildProcessModifier(detachOpener);
  QObject::connect(opener, &QProcess::errorOccurred, opener,
                   [opener, failed](QProcess::ProcessError error) {
                     // A crash or a read error ends in finished as well.
                     if (error != QProcess::FailedToStart) return;
                     opener->deleteLater();
                     failed(kOpener + QStringLiteral(" could not start"));
                   });
  QObject::connect(opener, &QProcess::finished, opener,
                   [opener, folder, failed, done](int exitCode, QProcess::ExitStatus status) {
                     opener->deleteLater();
                     if (status == QProcess::NormalExit && exitCode == 0) {
                       pictavo::logLine(QStringLiteral("📂 Folder opened: ") + folder);
                       done(true);
                       return;
                     }
                     failed(status == QProcess::NormalExit
                                ? kOpener + QStringLiteral(" exited with %1").arg(exitCode)
                                : kOpener + QStringLiteral(" crashed"));
                   });
  opener->start();
}

}  // namespace

void showInFolder(const QString& filePath, QObject* context, std::function<void(bool)> done) {
  Done tell = guarded(context, std::move(done));
  if (filePath.isEmpty()) {
    pictavo::logLine(QStringLiteral("⚠️ No file to show in its folder"));
    tell(false);
    return;
  }
  const QFileInfo file(filePath);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openContainingFolder(file, QStringLiteral("no session bus"), tell);
    return;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)}
       << QString();
  // Asynchronous, so a slow or absent file manager never holds up the window.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, watcher,
      [file, tell](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<> reply = *finished;
        if (reply.isError()) {
          openContainingFolder(file, reply.error().name(), tell);
          return;
        }
        pictavo::logLine(QStringLiteral("📂 Shown in the file manager: ") + file.absoluteFilePath());
        tell(true);
      });
}

}  // namespace platform
