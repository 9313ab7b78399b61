#include "platform/FileReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "platform/Log.h"

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

void openContainingFolder(const QFileInfo& file, const QString& reason) {
  const QString folder = file.absolutePath();
  pictavo::logLine(QStringLiteral("⚠️ No file manager showed the file (") + reason +
                   QStringLiteral("), opening its folder: ") + folder);
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
    pictavo::logLine(QStringLiteral("❌ Could not open the folder: ") + folder);
}

}  // namespace

void showInFolder(const QString& filePath) {
  if (filePath.isEmpty()) {
    pictavo::logLine(QStringLiteral("⚠️ No file to show in its folder"));
    return;
  }
  const QFileInfo file(filePath);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openContainingFolder(file, QStringLiteral("no session bus"));
    return;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)}
       << QString();
  // Asynchronous, so a slow or absent file manager never holds up the window.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [file](QDBusPendingCallWatcher* finished) {
                     finished->deleteLater();
                     const QDBusPendingReply<> reply = *finished;
                     if (reply.isError())
                       openContainingFolder(file, reply.error().name());
                     else
                       pictavo::logLine(QStringLiteral("📂 Shown in the file manager: ") +
                                        file.absoluteFilePath());
                   });
}

}  // namespace platform
