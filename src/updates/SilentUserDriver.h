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

  void requestPermission(UpdatePermissionReply reply) override;
  void userInitiatedCheckStarted(UpdateAction cancel) override;
  void updateFound(const UpdateItem& item, const UpdateCheckState& state,
                   UpdateChoiceReply reply) override;
  void releaseNotesDownloaded(const QByteArray& data) override;
  void releaseNotesFailed(const QString& error) override;
  void updateNotFound(const QString& error, UpdateAction acknowledge) override;
  void updaterError(const QString& error, UpdateAction acknowledge) override;
  void downloadStarted(UpdateAction cancel) override;
  void expectedContentLength(quint64 bytes) override;
  void dataReceived(quint64 bytes) override;
  void extractionStarted() override;
  void extractionProgress(double fraction) override;
  void readyToInstall(UpdateChoiceReply reply) override;
  void installing(bool applicationTerminated, UpdateAction retryTerminating) override;
  void installedAndRelaunched(bool relaunched, UpdateAction acknowledge) override;
  void dismissInstallation() override;

 private:
  // Runs the change on the main thread later, only if the controller still exists then.
  void post(std::function<void(UpdaterController&)> change);
  void postState(UpdateState state);

  QPointer<UpdaterController> m_controller;
  UpdateChoiceReply m_downloadReply;
  quint64 m_expectedLength = 0;
  quint64 m_receivedLength = 0;
  UpdateScheduler m_schedule = realUpdateScheduler();
  std::function<void()> m_terminate;
};
