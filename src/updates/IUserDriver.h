#pragma once

#include <QString>
#include <functional>

// What the updater asks of the program and tells it while it checks, downloads, extracts and
// installs: one call each, replies as functions. Called on the main thread, one at a time.
class IUserDriver {
 public:
  enum class UpdateChoice { install, skip, dismiss };
  struct FoundUpdate {
    QString displayVersion;
    qint64 build = 0;
  };
  struct UserUpdateState {
    bool userInitiated = false;
  };

  virtual ~IUserDriver() = default;

  virtual void showUpdatePermissionRequest(
      std::function<void(bool automaticChecks, bool sendSystemProfile)> reply) = 0;
  virtual void showUserInitiatedUpdateCheck(std::function<void()> cancellation) = 0;
  virtual void showUpdateFound(const FoundUpdate& update, const UserUpdateState& state,
                               std::function<void(UpdateChoice)> reply) = 0;
  virtual void showUpdateReleaseNotes(const QByteArray& data) = 0;
  virtual void showUpdateReleaseNotesFailedToDownload(const QString& error) = 0;
  virtual void showUpdateNotFound(const QString& error, std::function<void()> acknowledgement) = 0;
  virtual void showUpdaterError(const QString& error, std::function<void()> acknowledgement) = 0;
  virtual void showDownloadInitiated(std::function<void()> cancellation) = 0;
  virtual void showDownloadDidReceiveExpectedContentLength(quint64 length) = 0;
  virtual void showDownloadDidReceiveData(quint64 length) = 0;
  virtual void showDownloadDidStartExtractingUpdate() = 0;
  virtual void showExtractionReceivedProgress(double progress) = 0;
  virtual void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) = 0;
  virtual void showInstallingUpdate(bool applicationTerminated,
                                    std::function<void()> retryTerminatingApplication) = 0;
  virtual void showUpdateInstalledAndRelaunched(bool relaunched,
                                                std::function<void()> acknowledgement) = 0;
  virtual void dismissUpdateInstallation() = 0;
};
