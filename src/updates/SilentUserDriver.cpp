/*
 * Turns the updater's callbacks into changes on the controller and answers its questions at once.
 * The controller's updating flag decides whether a found update is installed or dismissed. After
 * an install reply, the download, extraction and install callbacks move the controller's state
 * along, and the last of them schedules the quit. Changes are queued, so they reach the controller
 * in the order they were posted, after the callback that posted them.
 */
#include "updates/SilentUserDriver.h"

#include "platform/UnifiedLog.h"
#include "updates/UpdaterController.h"

namespace {
const pictavo::UnifiedLog& ulog() { return pictavo::UnifiedLog::updater(); }
}  // namespace

SilentUserDriver::SilentUserDriver(QObject* parent) : QObject(parent) {}

// 30 of 120 bytes gives 0.25, and 150 of 120 gives 1.25.
double SilentUserDriver::progress(quint64 received, quint64 expected) {
  return expected == 0 ? 0.0 : double(received) / double(expected);
}

void SilentUserDriver::post(std::function<void(UpdaterController&)> change) {
  QPointer<UpdaterController> controller = m_controller;
  if (!controller) return;
  // With the controller as context, Qt drops the queued call if the controller is destroyed first.
  QMetaObject::invokeMethod(
      controller.data(), [controller, change] { change(*controller); }, Qt::QueuedConnection);
}

void SilentUserDriver::postState(UpdateState state) {
  post([state](UpdaterController& c) { c.setUpdateState(state); });
}

void SilentUserDriver::requestPermission(UpdatePermissionReply reply) {
  reply(UpdatePermission{.automaticChecks = true, .sendSystemProfile = false});
}

void SilentUserDriver::userInitiatedCheckStarted(UpdateAction) {
  ulog().info(QStringLiteral("🔍 User initiated check..."));
}

void SilentUserDriver::updateFound(const UpdateItem& update, const UpdateCheckState&,
                                   UpdateChoiceReply reply) {
  ulog().info(QStringLiteral("📦 Update found: ") + update.displayVersion);
  m_downloadReply = reply;
  // The flag is read directly, not through post, because the reply depends on it now.
  if (m_controller && m_controller->isUpdating()) {
    postState(UpdateState::downloading);
    reply(UpdateChoice::Install);
    return;
  }
  // Nobody asked for this one: the banner offers it from the launch check, and an unanswered
  // question would keep the updater busy, so no user-started check could run after it.
  reply(UpdateChoice::Dismiss);
}

void SilentUserDriver::releaseNotesDownloaded(const QByteArray&) {}

void SilentUserDriver::releaseNotesFailed(const QString&) {}

void SilentUserDriver::updateNotFound(const QString& error, UpdateAction acknowledgement) {
  ulog().info(QStringLiteral("✅ No update found"));
  // A check the user started says what it found; the dismissal that follows ends it.
  post([error](UpdaterController& c) {
    // The flag is tested when the change runs; the change is queued before the acknowledgement, so
    // a dismissal that follows cannot clear the flag first.
    if (c.isUpdating()) c.setLastError(error);
  });
  acknowledgement();
}

void SilentUserDriver::updaterError(const QString& error, UpdateAction acknowledgement) {
  ulog().error(QStringLiteral("❌ Update error: ") + error);
  postState(UpdateState::idle);
  // The updating flag stays as it is here; dismissInstallation clears it.
  post([error](UpdaterController& c) {
    c.setCancelAction({});
    c.setLastError(error);
  });
  acknowledgement();
}

void SilentUserDriver::downloadStarted(UpdateAction cancel) {
  ulog().info(QStringLiteral("⬇️ Download started"));
  // The driver can outlive one attempt, so without this reset a second download would add to the
  // first one's bytes.
  m_receivedLength = 0;
  postState(UpdateState::downloading);
  // A slow download can be stopped from the banner.
  post([cancel](UpdaterController& c) {
    c.setDownloadProgress(0);
    c.setCancelAction(cancel);
  });
}

void SilentUserDriver::expectedContentLength(quint64 length) { m_expectedLength = length; }

void SilentUserDriver::dataReceived(quint64 length) {
  // The updater reports chunk sizes, not totals: two chunks of 25 out of 100 give 0.5.
  m_receivedLength += length;
  const double fraction = progress(m_receivedLength, m_expectedLength);
  post([fraction](UpdaterController& c) { c.setDownloadProgress(fraction); });
}

void SilentUserDriver::extractionStarted() {
  ulog().info(QStringLiteral("📂 Extracting..."));
  postState(UpdateState::extracting);
  // The download's cancel action must not outlast the download.
  post([](UpdaterController& c) { c.setCancelAction({}); });
}

void SilentUserDriver::extractionProgress(double fraction) {
  // Extraction reuses the download's progress value, so that value starts over here.
  post([fraction](UpdaterController& c) { c.setDownloadProgress(fraction); });
}

void SilentUserDriver::readyToInstall(UpdateChoiceReply reply) {
  ulog().info(QStringLiteral("✅ Ready to install"));
  postState(UpdateState::readyToInstall);
  // The user's consent was settled in updateFound, so nothing is asked again.
  reply(UpdateChoice::Install);
}

void SilentUserDriver::installing(bool applicationTerminated, UpdateAction) {
  ulog().info(QStringLiteral("🔄 Installing... (terminated: %1)")
                  .arg(applicationTerminated ? QStringLiteral("true") : QStringLiteral("false")));
  postState(UpdateState::installing);
  if (applicationTerminated) return;
  // The delay gives the queued installing state time to reach the controller before the quit.
  m_schedule(500, this, [this] {
    if (m_terminate) m_terminate();
  });
}

void SilentUserDriver::installedAndRelaunched(bool, UpdateAction acknowledgement) {
  ulog().info(QStringLiteral("🎉 Update installed!"));
  acknowledgement();
}

void SilentUserDriver::dismissInstallation() {
  ulog().info(QStringLiteral("👋 Dismiss update"));
  postState(UpdateState::idle);
  post([](UpdaterController& c) {
    c.setCancelAction({});
    c.setIsUpdating(false);
  });
}
