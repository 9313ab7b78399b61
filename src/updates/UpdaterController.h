#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "updates/IUpdater.h"
#include "updates/UpdateScheduler.h"
#include "updates/UpdateState.h"

class IUserDriver;
class SilentUserDriver;
struct UpdateHost;

// The app's one wrapper around the updater: starts it with the silent driver, mirrors whether a
// check may start now, runs the forced-update check of the feed once, 2.0 s after it is made, and
// publishes whether an update is available or required, with the progress of an update that the
// user started. Main thread only.
class UpdaterController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
  Q_PROPERTY(bool updateAvailable READ updateAvailable WRITE setUpdateAvailable NOTIFY
                 updateAvailableChanged)
  Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY updateVersionChanged)
  Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY releaseNotesChanged)
  Q_PROPERTY(double downloadProgress READ downloadProgress WRITE setDownloadProgress NOTIFY
                 downloadProgressChanged)
  Q_PROPERTY(QString debugLog READ debugLog NOTIFY debugLogChanged)
  Q_PROPERTY(bool forceUpdateRequired READ forceUpdateRequired NOTIFY forceUpdateRequiredChanged)
  Q_PROPERTY(
      UpdateState updateState READ updateState WRITE setUpdateState NOTIFY updateStateChanged)
  Q_PROPERTY(bool isUpdating READ isUpdating WRITE setIsUpdating NOTIFY isUpdatingChanged)
  Q_PROPERTY(QString lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)
  Q_PROPERTY(bool canCancelUpdate READ canCancelUpdate NOTIFY canCancelUpdateChanged)

 public:
  using UpdaterFactory = std::function<std::unique_ptr<IUpdater>(IUserDriver& driver)>;
  struct Options {
    UpdaterFactory makeUpdater;
    // The first check's 2.0 s delay, and the driver's delay before quitting for an install.
    UpdateScheduler schedule = realUpdateScheduler();
    // The running build number.
    qint64 currentBuild = 0;
    // Quits the app for the install; the application's quit when empty.
    std::function<void()> terminate;
  };
  enum class CheckOutcome { forced, upToDate, available };

  static constexpr int kFirstCheckDelayMs = 2000;
  static constexpr int kReleaseNotesMaxGraphemes = 500;

  explicit UpdaterController(Options options, QObject* parent = nullptr);
  // The app's own updater, the running build number and the real delays.
  static Options defaultOptions();
  // The same over the given executable, build, feed and key.
  static Options optionsFor(const UpdateHost& host);
  ~UpdaterController() override;

  IUpdater* updater() const { return m_updater.get(); }
  SilentUserDriver* userDriver() const { return m_userDriver.get(); }

  bool canCheckForUpdates() const { return m_canCheckForUpdates; }
  bool updateAvailable() const { return m_updateAvailable; }
  QString updateVersion() const { return m_updateVersion; }
  QString releaseNotes() const { return m_releaseNotes; }
  double downloadProgress() const { return m_downloadProgress; }
  QString debugLog() const { return m_debugLog; }
  bool forceUpdateRequired() const { return m_forceUpdateRequired; }
  UpdateState updateState() const { return m_updateState; }
  bool isUpdating() const { return m_isUpdating; }
  // The last failure of the updater or of a check the user started, one line; empty when
  // there is none or an update has been started since.
  QString lastError() const { return m_lastError; }
  // False when the updater did not start (a package manager's copy, a build without a feed):
  // then lastError says why and what to do, and startUpdate leaves everything as it is.
  bool canInstall() const { return m_cannotInstall.isEmpty(); }
  // A download is under way that the user may stop.
  bool canCancelUpdate() const { return bool(m_cancelUpdate); }

  void setUpdateAvailable(bool available);
  void setDownloadProgress(double progress);
  void setUpdateState(UpdateState state);
  void setIsUpdating(bool updating);
  void setLastError(const QString& error);
  // The running download's cancel action (the driver's to set); empty when there is none.
  void setCancelAction(std::function<void()> cancel);

  // The forced-update check; start-up runs it once, 2.0 s after the controller is made.
  void checkForUpdatesInBackground();
  // Appends a line feed and the message to debugLog, on the main thread later.
  void addDebugLog(const QString& message);
  // Downloads the page (https only; http to loopback under tests), cleans it and publishes it
  // in releaseNotes; a failure leaves releaseNotes as it was.
  void fetchReleaseNotes(const QUrl& url);
  // A user-started update: isUpdating, then checking, then the updater's user-initiated check.
  void startUpdate();
  // Stops the running download; the updater then ends the attempt as usual.
  void cancelUpdate();

  static CheckOutcome decide(qint64 currentBuild, qint64 latestBuild, qint64 minimumBuild);
  // Tags removed, white space collapsed to single spaces, cut after 500 characters as the
  // reader sees them (graphemes) with "..." added.
  static QString cleanReleaseNotes(const QString& page);
  static bool isAllowedReleaseNotesURL(const QUrl& url);

 Q_SIGNALS:
  void canCheckForUpdatesChanged(bool canCheck);
  void updateAvailableChanged(bool available);
  void updateVersionChanged(const QString& version);
  void releaseNotesChanged(const QString& notes);
  void downloadProgressChanged(double progress);
  void debugLogChanged(const QString& log);
  void forceUpdateRequiredChanged(bool required);
  void updateStateChanged(UpdateState state);
  void isUpdatingChanged(bool updating);
  void lastErrorChanged(const QString& error);
  void canCancelUpdateChanged(bool canCancel);

 private:
  void handleFeed(const UpdateFeed::Result& feed);
  void publishOutcome(const QString& version, CheckOutcome outcome);

  std::unique_ptr<SilentUserDriver> m_userDriver;
  std::unique_ptr<IUpdater> m_updater;
  qint64 m_currentBuild = 0;
  bool m_canCheckForUpdates = false;
  bool m_updateAvailable = false;
  QString m_updateVersion;
  QString m_releaseNotes;
  double m_downloadProgress = 0;
  QString m_debugLog;
  bool m_forceUpdateRequired = false;
  UpdateState m_updateState = UpdateState::idle;
  bool m_isUpdating = false;
  QString m_lastError;
  QString m_cannotInstall;
  std::function<void()> m_cancelUpdate;
};
