#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>

// One release as the signed update feed describes it: the newest item for this platform.
struct UpdateItem {
  QString displayVersion;       // the human-readable version, "1.4.2"
  qint64 build = 0;             // the build number it installs; 0 when the feed's text is no number
  qint64 minimumBuild = 0;      // builds below it must update; 0 when missing or no number
  QUrl notesURL;                // the release-notes page; empty when missing
  QString platform;             // "linux-x86_64"
  QUrl archiveURL;              // the signed .tar.gz holding the one file "pictavo"
  qint64 archiveLength = 0;     // its exact size in bytes
  QByteArray archiveSignature;  // raw Ed25519 signature over the archive's bytes

  bool operator==(const UpdateItem&) const = default;
};

// What the updater knows about the check that found an update.
struct UpdateCheckState {
  bool userInitiated = false;
};

// The answers a user driver may give.
enum class UpdateChoice { Install, Skip, Dismiss };
struct UpdatePermission {
  bool automaticChecks = false;
  bool sendSystemProfile = false;
};

using UpdateAction = std::function<void()>;
using UpdateChoiceReply = std::function<void(UpdateChoice)>;
using UpdatePermissionReply = std::function<void(UpdatePermission)>;

// Everything the updater shows or asks goes through its user driver, in the numbered order of
// the update's life: the driver decides what, if anything, the user sees. The updater calls it on
// the main thread only, one callback at a time. Replies may be called at once or later, and at
// most once; a reply that arrives after the updater has moved on (or is gone) does nothing.
class IUserDriver {
 public:
  virtual ~IUserDriver() = default;

  // 1: the first start asks whether to check automatically; the answer is kept.
  virtual void requestPermission(UpdatePermissionReply reply) = 0;
  // 2: a check the user asked for is running; cancel abandons it.
  virtual void userInitiatedCheckStarted(UpdateAction cancel) = 0;
  // 3: a newer build is on offer; the updater waits for the reply.
  virtual void updateFound(const UpdateItem& item, const UpdateCheckState& state,
                           UpdateChoiceReply reply) = 0;
  // 4, 5: release notes (this updater leaves them to the application and never sends them).
  virtual void releaseNotesDownloaded(const QByteArray& data) = 0;
  virtual void releaseNotesFailed(const QString& error) = 0;
  // 6: the feed offers nothing newer than the running build.
  virtual void updateNotFound(const QString& error, UpdateAction acknowledge) = 0;
  // 7: the check, download, verification, extraction or installation failed; nothing changed.
  virtual void updaterError(const QString& error, UpdateAction acknowledge) = 0;
  // 8-10: the archive's download and its progress in bytes.
  virtual void downloadStarted(UpdateAction cancel) = 0;
  virtual void expectedContentLength(quint64 bytes) = 0;
  virtual void dataReceived(quint64 bytes) = 0;
  // 11, 12: unpacking the verified archive, progress as a fraction of 1.
  virtual void extractionStarted() = 0;
  virtual void extractionProgress(double fraction) = 0;
  // 13: the new build is staged and checked; the updater waits for the reply.
  virtual void readyToInstall(UpdateChoiceReply reply) = 0;
  // 14: the new build replaced the installed one; the application should now quit, and main()
  // starts the new build once the event loop has ended.
  virtual void installing(bool applicationTerminated, UpdateAction retryTerminating) = 0;
  // 15: in the relaunched process, the build the update installed is the one running.
  virtual void installedAndRelaunched(bool relaunched, UpdateAction acknowledge) = 0;
  // 16: the update's attempt is over (after 6, 7, a skip or a dismissal).
  virtual void dismissInstallation() = 0;
};
