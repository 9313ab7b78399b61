/*
 * Links the update engine to observable properties: it reads the signed feed, compares build
 * numbers and publishes the result, and it hands user-started updates to the updater. The two
 * paths are separate. The background check goes from feed to decision to queued publication and
 * reports its own failures only to the logs, while a started update sets the busy state here and
 * leaves later progress to the driver. Results of the background check and debug lines are posted
 * to the event loop, so they show up only once it runs.
 */
#include "updates/UpdaterController.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include "platform/UnifiedLog.h"
#include "updates/BuildInfo.h"
#include "updates/SilentUserDriver.h"
#include "updates/UpdateNetwork.h"
#include "updates/Updater.h"

namespace {
const pictavo::UnifiedLog& ulog() { return pictavo::UnifiedLog::updater(); }

// Why the updater did not start, with what the user can do instead.
QString cannotInstallText(const QString& reason) {
  // Chosen by comparing the whole text, so start() must return packageManagerMessage() unchanged
  // for the first advice to apply. Any other reason gets the second.
  const QString advice = reason == Updater::packageManagerMessage()
                             ? QStringLiteral("Install the new version with it.")
                             : QStringLiteral("Install the new version by hand.");
  return reason + QStringLiteral(". ") + advice;
}
}  // namespace

UpdaterController::UpdaterController(Options options, QObject* parent)
    : QObject(parent),
      m_userDriver(std::make_unique<SilentUserDriver>()),
      m_currentBuild(options.currentBuild) {
  // The driver is fully wired before the updater exists, because start() below may already call
  // it, for instance to ask for permission or to report a finished update.
  m_userDriver->setController(this);
  m_userDriver->setScheduler(options.schedule);
  m_userDriver->setTerminate(options.terminate ? options.terminate
                                               : [] { QCoreApplication::quit(); });
  m_updater = options.makeUpdater(*m_userDriver);
  if (const std::optional<QString> failure = m_updater->start()) {
    ulog().error(QStringLiteral("❌ Failed to start updater: ") + *failure);
    // The user sees why no update can be installed here and what to do instead (for one, a
    // package manager's copy of the app).
    m_cannotInstall = cannotInstallText(*failure);
    // Written to the field without the setter: during construction no listener can be connected
    // yet, so a signal would reach nobody.
    m_lastError = m_cannotInstall;
  }
  ulog().info(QStringLiteral("🚀 UpdaterController init"));
  addDebugLog(QStringLiteral("UpdaterController init"));
  // The updater changes its flag on the main thread; the mirror follows it directly.
  m_canCheckForUpdates = m_updater->canCheckForUpdates();
  connect(m_updater.get(), &IUpdater::canCheckForUpdatesChanged, this, [this](bool canCheck) {
    if (canCheck == m_canCheckForUpdates) return;
    m_canCheckForUpdates = canCheck;
    Q_EMIT canCheckForUpdatesChanged(canCheck);
  });
  QPointer<UpdaterController> self(this);
  // Scheduled even when start() failed, so a copy that cannot install updates still learns that
  // one is available or required.
  options.schedule(kFirstCheckDelayMs, this, [self] {
    if (self) self->checkForUpdatesInBackground();
  });
}

// The updater goes before the driver it calls.
UpdaterController::~UpdaterController() { m_updater.reset(); }

void UpdaterController::setUpdateAvailable(bool available) {
  if (available == m_updateAvailable) return;
  m_updateAvailable = available;
  Q_EMIT updateAvailableChanged(available);
}

// The value is stored as given, with no clamping, and the exact comparison drops only identical
// repeats.
void UpdaterController::setDownloadProgress(double progress) {
  if (progress == m_downloadProgress) return;
  m_downloadProgress = progress;
  Q_EMIT downloadProgressChanged(progress);
}

void UpdaterController::setUpdateState(UpdateState state) {
  if (state == m_updateState) return;
  m_updateState = state;
  Q_EMIT updateStateChanged(state);
}

void UpdaterController::setIsUpdating(bool updating) {
  if (updating == m_isUpdating) return;
  m_isUpdating = updating;
  Q_EMIT isUpdatingChanged(updating);
}

void UpdaterController::setLastError(const QString& error) {
  if (error == m_lastError) return;
  m_lastError = error;
  Q_EMIT lastErrorChanged(error);
}

// Two std::function objects cannot be compared, so the signal follows only the change between
// empty and set. Replacing one action with another is silent.
void UpdaterController::setCancelAction(std::function<void()> cancel) {
  const bool before = canCancelUpdate();
  m_cancelUpdate = std::move(cancel);
  if (before != canCancelUpdate()) Q_EMIT canCancelUpdateChanged(canCancelUpdate());
}

void UpdaterController::cancelUpdate() {
  if (!m_cancelUpdate) return;
  // Taken first: the updater ends the attempt, and the driver clears the action, from inside.
  const std::function<void()> cancel = std::exchange(m_cancelUpdate, nullptr);
  // Sent before the action runs, so listeners already see canCancelUpdate() as false. When the
  // driver then clears the action from inside, setCancelAction finds it empty before and after and
  // emits no second signal.
  Q_EMIT canCancelUpdateChanged(false);
  cancel();
}

void UpdaterController::addDebugLog(const QString& message) {
  QMetaObject::invokeMethod(
      this,
      [this, message] {
        // The line feed comes first, so "a" and then "b" give "\na\nb". Queued calls keep their
        // order, and those still pending when the controller is destroyed are dropped.
        m_debugLog += QLatin1Char('\n') + message;
        Q_EMIT debugLogChanged(m_debugLog);
      },
      Qt::QueuedConnection);
}

void UpdaterController::startUpdate() {
  // The updater never started, so no check would come back: no busy state that nothing ends.
  if (!canInstall()) {
    ulog().error(QStringLiteral("❌ Update not started: ") + m_cannotInstall);
    setLastError(m_cannotInstall);
    return;
  }
  // Clearing the old error first means that the same failure, if it returns, counts as a change
  // and is signalled again. The busy state is also set before the check starts, so anything the
  // driver reports during that call is not overwritten here.
  setLastError(QString());
  setIsUpdating(true);
  setUpdateState(UpdateState::checking);
  m_updater->checkForUpdates();
}

// The minimum is tested first and counts only above 0. With build 120 and latest 150, a minimum of
// 130 gives forced and a minimum of 0 gives available; build 150 with no minimum is upToDate.
UpdaterController::CheckOutcome UpdaterController::decide(qint64 currentBuild, qint64 latestBuild,
                                                          qint64 minimumBuild) {
  if (minimumBuild > 0 && currentBuild < minimumBuild) return CheckOutcome::forced;
  if (currentBuild >= latestBuild) return CheckOutcome::upToDate;
  return CheckOutcome::available;
}

void UpdaterController::checkForUpdatesInBackground() {
  ulog().info(QStringLiteral("🔍 checkForUpdatesInBackground called"));
  addDebugLog(QStringLiteral("checkForUpdatesInBackground called"));
  const QUrl feed = m_updater->feedURL();
  if (!feed.isValid() || feed.isEmpty()) {
    ulog().error(QStringLiteral("❌ No feed URL"));
    addDebugLog(QStringLiteral("ERROR: No feed URL"));
    return;
  }
  const QString address = feed.toString(QUrl::FullyEncoded);
  ulog().info(QStringLiteral("📡 Fetching: ") + address);
  addDebugLog(QStringLiteral("Fetching: ") + address);
  m_updater->readFeed(feed, this, [this](const UpdateFeed::Result& result) { handleFeed(result); });
}

// The reader's failures, each as the log and the debug log name it.
namespace {
// Called only for results whose ok() is false. Ok is listed to keep the switch complete without a
// default, so a compiler can warn when a new status is not handled.
std::pair<QString, QString> feedFailureLines(const UpdateFeed::Result& feed) {
  using UpdateFeed::Status;
  switch (feed.status) {
    case Status::NoFeedURL:
      return {QStringLiteral("❌ No feed URL"), QStringLiteral("ERROR: No feed URL")};
    case Status::NoData:
      return {QStringLiteral("❌ No data received"), QStringLiteral("ERROR: No data")};
    case Status::NotUtf8:
      return {QStringLiteral("❌ Could not decode XML"), QStringLiteral("ERROR: Could not decode")};
    case Status::Malformed:
    case Status::NoItem:
    case Status::MissingElement:
      return {QStringLiteral("❌ Regex failed"), QStringLiteral("ERROR: Regex failed")};
    case Status::SignatureInvalid:
      return {QStringLiteral("❌ Feed signature invalid: ") + feed.error,
              QStringLiteral("ERROR: ") + feed.error};
    case Status::NetworkError:
    case Status::Ok:
      break;
  }
  return {QStringLiteral("❌ Network error: ") + feed.error, QStringLiteral("ERROR: ") + feed.error};
}
}  // namespace

// A failure ends in the logs and leaves lastError and the published values untouched, since the
// user did not ask for this check.
void UpdaterController::handleFeed(const UpdateFeed::Result& result) {
  if (!result.ok()) {
    const auto [logLine, debugLine] = feedFailureLines(result);
    ulog().error(logLine);
    addDebugLog(debugLine);
    return;
  }
  const UpdateItem& feed = result.item;
  ulog().info(QStringLiteral("📄 Got XML: %1 chars").arg(result.characters));
  addDebugLog(QStringLiteral("Got XML: %1 chars").arg(result.characters));
  ulog().info(QStringLiteral("📊 Latest: %1 (build %2), Current: build %3")
                  .arg(feed.displayVersion)
                  .arg(feed.build)
                  .arg(m_currentBuild));
  addDebugLog(QStringLiteral("Latest: %1 (b%2), Current: b%3")
                  .arg(feed.displayVersion)
                  .arg(feed.build)
                  .arg(m_currentBuild));
  const CheckOutcome outcome = decide(m_currentBuild, feed.build, feed.minimumBuild);
  switch (outcome) {
    case CheckOutcome::forced:
      ulog().error(QStringLiteral("⚠️ Force update required! Current: %1, Minimum: %2")
                       .arg(m_currentBuild)
                       .arg(feed.minimumBuild));
      addDebugLog(QStringLiteral("FORCE UPDATE REQUIRED!"));
      break;
    case CheckOutcome::upToDate:
      ulog().info(QStringLiteral("✅ Up to date"));
      addDebugLog(QStringLiteral("Up to date"));
      // Returns before publishOutcome, so an up-to-date result changes neither updateVersion nor
      // the flags.
      return;
    case CheckOutcome::available:
      ulog().info(QStringLiteral("🆕 Update available!"));
      addDebugLog(QStringLiteral("UPDATE AVAILABLE!"));
      // Publishing does not wait for the notes, so updateAvailable can turn true while
      // releaseNotes is still empty.
      if (feed.notesURL.isValid() && !feed.notesURL.isEmpty()) fetchReleaseNotes(feed.notesURL);
      break;
  }
  publishOutcome(feed.displayVersion, outcome);
}

// The version goes out first, so a listener to either flag reads the matching updateVersion. A
// forced outcome leaves updateAvailable alone, and once set, forceUpdateRequired stays true for
// the controller's lifetime.
void UpdaterController::publishOutcome(const QString& version, CheckOutcome outcome) {
  QMetaObject::invokeMethod(
      this,
      [this, version, outcome] {
        if (version != m_updateVersion) {
          m_updateVersion = version;
          Q_EMIT updateVersionChanged(version);
        }
        if (outcome == CheckOutcome::forced) {
          if (m_forceUpdateRequired) return;
          m_forceUpdateRequired = true;
          Q_EMIT forceUpdateRequiredChanged(true);
        } else {
          setUpdateAvailable(true);
        }
      },
      Qt::QueuedConnection);
}

bool UpdaterController::isAllowedReleaseNotesURL(const QUrl& url) {
  return UpdateNetwork::isAcceptableURL(url, buildinfo::updateTesting());
}

void UpdaterController::fetchReleaseNotes(const QUrl& url) {
  if (!isAllowedReleaseNotesURL(url)) return;
  m_updater->fetch(url, this, [this](const std::optional<QByteArray>& body) {
    if (!body) return;
    // Stateless makes a sequence cut off at the end of the body an error instead of input kept for
    // a later call. hasError() is meaningful only after decode() has run.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(*body);
    if (utf8.hasError()) return;
    const QString notes = cleanReleaseNotes(text);
    QMetaObject::invokeMethod(
        this,
        [this, notes] {
          if (notes == m_releaseNotes) return;
          m_releaseNotes = notes;
          Q_EMIT releaseNotesChanged(notes);
        },
        Qt::QueuedConnection);
  });
}

QString UpdaterController::cleanReleaseNotes(const QString& page) {
  static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
  // Every Unicode space and line break: a no-break or an ideographic space separates words too.
  static const QRegularExpression space(QStringLiteral("\\s+"),
                                        QRegularExpression::UseUnicodePropertiesOption);
  QString text = page;
  // Tags go before the spaces are collapsed, because removing one can leave a space on both sides:
  // "a <b>c</b> <i> d" ends as "a c d". A "<" with no later ">" stays in the text.
  text.remove(tags);
  text = text.split(space, Qt::SkipEmptyParts).join(QLatin1Char(' '));
  // Cut between graphemes, so an emoji or an accented letter is never split.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  qsizetype cut = -1;
  // The cut is noted at grapheme 500 but used only if a 501st follows: 500 graphemes come back
  // whole, 501 become the first 500 plus "...". Empty text has no next boundary and is returned as
  // it is.
  while (graphemes.toNextBoundary() != -1) {
    if (++count == kReleaseNotesMaxGraphemes) cut = graphemes.position();
    if (count > kReleaseNotesMaxGraphemes) return text.left(cut) + QStringLiteral("...");
  }
  return text;
}
