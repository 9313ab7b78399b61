#include "updates/SilentUserDriver.h"

#include "platform/UnifiedLog.h"
#include "updates/UpdaterController.h"

namespace {
const pictavo::UnifiedLog& ulog() { return pictavo::UnifiedLog::updater(); }
}  // namespace

SilentUserDriver::SilentUserDriver(QObject* parent) : QObject(parent) {}

double SilentUserDriver::progress(quint64 received, quint64 expected) {
  return expected == 0 ? 0.0 : double(received) / double(expected);
}

void SilentUserDriver::post(std::function<void(UpdaterController&)> change) {
  QPointer<UpdaterController> controller = m_controller;
  if (!controller) return;
  QMetaObject::invokeMethod(
      controller.data(), [controller, change] { change(*controller); }, Qt::QueuedConnection);
}

void SilentUserDriver::postState(UpdateState state) {
  post([state](UpdaterController& c) { c.setUpdateState(state); });
}

void SilentUserDriver::showUpdatePermissionRequest(
    std::function<void(bool automaticChecks, bool sendSystemProfile)> reply) {
  reply(true, false);
}

void SilentUserDriver::showUserInitiatedUpdateCheck(std::function<void()>) {
  ulog().info(QStringLiteral("🔍 User initiated check..."));
}

void SilentUserDriver::showUpdateFound(const FoundUpdate& update, const UserUpdateState&,
                                       std::function<void(UpdateChoice)> reply) {
  ulog().info(QStringLiteral("📦 Update found: ") + update.displayVersion);
  m_downloadReply = reply;
  if (m_controller && m_controller->isUpdating()) {
    postState(UpdateState::downloading);
    reply(UpdateChoice::install);
    return;
  }
  // Nobody asked for this one: the banner offers it from the launch check, and an unanswered
  // question would keep the updater busy, so no user-started check could run after it.
  reply(UpdateChoice::dismiss);
}

void SilentUserDriver::showUpdateReleaseNotes(const QByteArray&) {}

void SilentUserDriver::showUpdateReleaseNotesFailedToDownload(const QString&) {}

void SilentUserDriver::showUpdateNotFound(const QString& error,
                                          std::function<void()> acknowledgement) {
  ulog().info(QStringLiteral("✅ No update found"));
  // A check the user started says what it found; the dismissal that follows ends it.
  post([error](UpdaterController& c) {
    if (c.isUpdating()) c.setLastError(error);
  });
  acknowledgement();
}

void SilentUserDriver::showUpdaterError(const QString& error,
                                        std::function<void()> acknowledgement) {
  ulog().error(QStringLiteral("❌ Update error: ") + error);
  postState(UpdateState::idle);
  post([error](UpdaterController& c) { c.setLastError(error); });
  acknowledgement();
}

void SilentUserDriver::showDownloadInitiated(std::function<void()>) {
  ulog().info(QStringLiteral("⬇️ Download started"));
  m_receivedLength = 0;
  postState(UpdateState::downloading);
  post([](UpdaterController& c) { c.setDownloadProgress(0); });
}

void SilentUserDriver::showDownloadDidReceiveExpectedContentLength(quint64 length) {
  m_expectedLength = length;
}

void SilentUserDriver::showDownloadDidReceiveData(quint64 length) {
  m_receivedLength += length;
  const double fraction = progress(m_receivedLength, m_expectedLength);
  post([fraction](UpdaterController& c) { c.setDownloadProgress(fraction); });
}

void SilentUserDriver::showDownloadDidStartExtractingUpdate() {
  ulog().info(QStringLiteral("📂 Extracting..."));
  postState(UpdateState::extracting);
}

void SilentUserDriver::showExtractionReceivedProgress(double fraction) {
  post([fraction](UpdaterController& c) { c.setDownloadProgress(fraction); });
}

void SilentUserDriver::showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) {
  ulog().info(QStringLiteral("✅ Ready to install"));
  postState(UpdateState::readyToInstall);
  reply(UpdateChoice::install);
}

void SilentUserDriver::showInstallingUpdate(bool applicationTerminated, std::function<void()>) {
  ulog().info(QStringLiteral("🔄 Installing... (terminated: %1)")
                  .arg(applicationTerminated ? QStringLiteral("true") : QStringLiteral("false")));
  postState(UpdateState::installing);
  if (applicationTerminated) return;
  m_schedule(500, this, [this] {
    if (m_terminate) m_terminate();
  });
}

void SilentUserDriver::showUpdateInstalledAndRelaunched(bool,
                                                        std::function<void()> acknowledgement) {
  ulog().info(QStringLiteral("🎉 Update installed!"));
  acknowledgement();
}

void SilentUserDriver::dismissUpdateInstallation() {
  ulog().info(QStringLiteral("👋 Dismiss update"));
  postState(UpdateState::idle);
  post([](UpdaterController& c) { c.setIsUpdating(false); });
}
