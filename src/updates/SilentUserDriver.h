#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "updates/IUserDriver.h"
#include "updates/UpdateScheduler.h"
#include "updates/UpdateState.h"

class UpdaterController;

// The updater's user driver that shows no window of its own: it answers the updater's questions
// itself, installs only an update the user asked for, and mirrors where it stands into the
// controller's state (posted to the main thread, dropped once the controller is gone).
class SilentUserDriver : public QObject, public IUserDriver {
  Q_OBJECT
 public:
  explicit SilentUserDriver(QObject* parent = nullptr);

  void setController(UpdaterController* controller) { m_controller = controller; }
  UpdaterController* controller() const { return m_controller; }
  // The 0.5 s delay before quitting for the install, and the quit itself.
  void setScheduler(UpdateScheduler scheduler) { m_schedule = std::move(scheduler); }
  void setTerminate(std::function<void()> terminate) { m_terminate = std::move(terminate); }

  bool hasDownloadReply() const { return bool(m_downloadReply); }
  quint64 expectedLength() const { return m_expectedLength; }
  quint64 receivedLength() const { return m_receivedLength; }
  // received ÷ expected, 0 when nothing was announced; not clamped.
  static double progress(quint64 received, quint64 expected);

  void showUpdatePermissionRequest(
      std::function<void(bool automaticChecks, bool sendSystemProfile)> reply) override;
  void showUserInitiatedUpdateCheck(std::function<void()> cancellation) override;
  void showUpdateFound(const FoundUpdate& update, const UserUpdateState& state,
                       std::function<void(UpdateChoice)> reply) override;
  void showUpdateReleaseNotes(const QByteArray& data) override;
  void showUpdateReleaseNotesFailedToDownload(const QString& error) override;
  void showUpdateNotFound(const QString& error, std::function<void()> acknowledgement) override;
  void showUpdaterError(const QString& error, std::function<void()> acknowledgement) override;
  void showDownloadInitiated(std::function<void()> cancellation) override;
  void showDownloadDidReceiveExpectedContentLength(quint64 length) override;
  void showDownloadDidReceiveData(quint64 length) override;
  void showDownloadDidStartExtractingUpdate() override;
  void showExtractionReceivedProgress(double progress) override;
  void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) override;
  void showInstallingUpdate(bool applicationTerminated,
                            std::function<void()> retryTerminatingApplication) override;
  void showUpdateInstalledAndRelaunched(bool relaunched,
                                        std::function<void()> acknowledgement) override;
  void dismissUpdateInstallation() override;

 private:
  // Runs the change on the main thread later, only if the controller still exists then.
  void post(std::function<void(UpdaterController&)> change);
  void postState(UpdateState state);

  QPointer<UpdaterController> m_controller;
  std::function<void(UpdateChoice)> m_downloadReply;
  quint64 m_expectedLength = 0;
  quint64 m_receivedLength = 0;
  UpdateScheduler m_schedule = realUpdateScheduler();
  std::function<void()> m_terminate;
};
