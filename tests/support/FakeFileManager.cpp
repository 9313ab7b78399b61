/*
 * Plays the desktop's file manager on the shared session bus connection, recording each ShowItems
 * call and answering it with success or a chosen error. The registered flag ties setup to
 * teardown: a test may unregister early, and the destructor's second call then does nothing.
 */
#include "support/FakeFileManager.h"

#include <QDBusConnection>

namespace {
const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
}  // namespace

FakeFileManager::~FakeFileManager() { unregister(); }

bool FakeFileManager::registerOnSessionBus() {
  auto bus = QDBusConnection::sessionBus();
  m_registered = bus.isConnected() &&
                 bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
                 bus.registerService(kService);
  return m_registered;
}

void FakeFileManager::unregister() {
  if (!m_registered) return;
  m_registered = false;
  auto bus = QDBusConnection::sessionBus();
  bus.unregisterService(kService);
  bus.unregisterObject(kPath);
}

void FakeFileManager::ShowItems(const QStringList& uris, const QString& startupId) {
  shown.append(uris);
  startupIds.append(startupId);
  if (!failWith.isEmpty())
    sendErrorReply(failWith, QStringLiteral("The file manager could not show the items"));
}
