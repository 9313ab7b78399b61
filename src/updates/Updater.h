#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "updates/IUserDriver.h"
#include "updates/UpdateFeed.h"
#include "updates/UpdateNetwork.h"

class QNetworkAccessManager;
class QNetworkReply;
class QProcess;
class QFile;
class QTimer;

// What the updater updates: the running executable and where it stands.
struct UpdateHost {
  QString executablePath;          // the installed binary that an update replaces
  qint64 buildNumber = 0;          // the running build
  QUrl feedURL;                    // empty: this build takes no updates
  QByteArray publicKey;            // base64 of the raw Ed25519 key
  QString stagingFolder;           // "updates/<build>" goes below it (the app's local data folder)
  bool allowLoopbackHttp = false;  // test builds: http to 127.0.0.1 is accepted
  std::chrono::milliseconds checkInterval = std::chrono::hours(24);
  // The earliest background check after start: its network work stays off the way to the first
  // window (the controller's own launch check comes first, at 2.0 s).
  std::chrono::milliseconds startCheckDelay = std::chrono::seconds(5);
  int processTimeoutMs = 10000;      // for the staged binary's "--build-number"
  UpdateNetwork::Deadline deadline;  // for the feed, its signature, the notes and the archive
  std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };

  // This process: QCoreApplication::applicationFilePath() and the build's own values.
  static UpdateHost current();
};

// The update engine under the application's controller: checks the signed feed, downloads and
// verifies the signed archive, unpacks its one binary beside the installed one, checks that it
// runs, and renames it over the installed binary. Every step reports to the user driver, which
// decides what the user sees and answers the updater's questions. Main thread only.
//
// States (driver callbacks in brackets): idle → checking → none [6, 16] or found [3, waits] →
// downloading [8-10] → verifying → extracting [11, 12] → ready [13, waits] → installing [14];
// the application then quits and main() starts the new build, which reports [15]. Any failure
// removes what was staged, leaves the installed binary as it was and reports [7, 16].
class Updater : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
 public:
  enum class State { Idle, Checking, Found, Downloading, Verifying, Extracting, Ready, Installing };
  Q_ENUM(State)

  // The text start() fails with when the executable is not the user's to replace.
  static QString packageManagerMessage();

  Updater(IUserDriver* driver, UpdateHost host, QObject* parent = nullptr);
  ~Updater() override;

  // Checks the build's update settings and the executable; asks the driver for permission on the
  // first start, reports a finished update of the previous run, and schedules the background
  // checks. Returns why updates cannot run, or none.
  std::optional<QString> start();

  QUrl feedURL() const;
  State state() const { return m_state; }
  // True while started, installable, and no check or update is under way.
  bool canCheckForUpdates() const;

  // A check the user asked for. Turns a running background check into one; ignored while an
  // update downloads, is verified, unpacked, staged or installed.
  void checkForUpdates();

  // Fetches and reads the signed feed this updater uses (for the application's own check);
  // done runs on the main thread unless context is gone by then.
  void readFeed(QObject* context, std::function<void(const UpdateFeed::Result&)> done);

  // The binary main() should start once the event loop has ended: set by an installed update.
  static std::optional<QString> pendingRelaunch();

 Q_SIGNALS:
  void canCheckForUpdatesChanged(bool canCheck);
  void stateChanged(Updater::State state);

 private:
  UpdateAction cancelAction();
  UpdateChoiceReply choiceReply(void (Updater::*handler)(quint64, UpdateChoice));
  void setState(State state);
  void updateCanCheck();
  void scheduleBackgroundCheck(std::chrono::milliseconds delay);
  void beginCheck(bool userInitiated);
  void feedRead(const UpdateFeed::Result& result);
  void foundReply(quint64 attempt, UpdateChoice choice);
  void beginDownload();
  void downloadMetaData();
  void downloadData();
  void downloadFinished();
  void beginVerify();
  void beginExtract();
  void probeStaged();
  void readyReply(quint64 attempt, UpdateChoice choice);
  void install();
  void cancel(quint64 attempt);
  void fail(const QString& error);
  void endAttempt();  // back to idle, staging removed, [16]
  void stopWork();    // aborts whatever runs, removes what was staged
  void reportRelaunch();

  IUserDriver* m_driver = nullptr;
  UpdateHost m_host;
  QByteArray m_key;  // raw
  bool m_started = false;
  bool m_userInitiated = false;
  bool m_lastCanCheck = false;
  State m_state = State::Idle;
  std::optional<bool> m_automaticChecks;  // the user's answer, as stored
  // Writes the settings of the first start one after another off the main thread: each is
  // synced to disk, too slow for the way to the first window.
  QThreadPool m_settingsWriter;
  quint64 m_attempt = 0;  // replies and work of an older attempt are ignored
  UpdateItem m_item;
  QNetworkAccessManager* m_network = nullptr;
  QTimer* m_schedule = nullptr;
  QNetworkReply* m_download = nullptr;
  std::unique_ptr<QFile> m_archive;
  quint64 m_received = 0;
  QString m_stagingDir;    // "updates/<build>" with the downloaded archive
  QString m_stagedBinary;  // the unpacked binary beside the installed one
  std::shared_ptr<std::atomic<bool>> m_cancelExtract;
  QProcess* m_probe = nullptr;
};
