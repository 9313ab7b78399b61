/*
 * Runs one update attempt at a time as a chain of steps driven from the main thread: read the
 * feed, offer the build, download the archive, check its signature, unpack it, run the unpacked
 * binary to ask its build number, and swap it in. start() has to succeed first; after that the
 * timer or checkForUpdates() begins an attempt. Steps set m_state and continue from callbacks,
 * which compare the m_attempt they captured with the current one, so answers to an ended attempt
 * are dropped. fail() and endAttempt() both use stopWork() to clear up.
 */
#include "updates/Updater.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include "platform/BackgroundWork.h"
#include "platform/Log.h"
#include "platform/WorkPools.h"
#include "updates/BuildInfo.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateInstall.h"
#include "updates/UpdateNetwork.h"
#include "updates/UpdateSignature.h"

namespace {

// Set by install() once the new binary is in place. It is global to the process, so it can still
// be read after the updater is destroyed.
std::optional<QString> g_pendingRelaunch;

const QString kAutomaticChecks = QStringLiteral("updates/automaticChecks");
const QString kLastCheck = QStringLiteral("updates/lastCheck");
const QString kInstalledBuild = QStringLiteral("updates/installedBuild");

void makePrivateFolder(const QString& path) {
  QDir().mkpath(path);
  // Owner-only access; set explicitly because mkpath() applies the umask and leaves an existing
  // folder's mode alone.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Ends a child without waiting for it on the main thread: it is killed now, reaped by the event
// loop later, and deleted then.
void endProcess(QProcess* process) {
  // Often inside the signal of one of these: they go with the process, later.
  for (QTimer* timer : process->findChildren<QTimer*>()) timer->stop();
  // Drops the handlers of probeStaged() first, so killing the child is not reported as a failed
  // update. Without a parent, the process object also outlives the updater, whose destructor would
  // otherwise destroy it and wait for the child.
  process->disconnect();
  process->setParent(nullptr);
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  // A process that fails to start never emits finished(), so it needs its own way to be deleted.
  QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) process->deleteLater();
  });
  if (process->state() == QProcess::NotRunning)
    process->deleteLater();
  else
    process->kill();
}

}  // namespace

UpdateHost UpdateHost::current() {
  UpdateHost host;
  host.executablePath = QCoreApplication::applicationFilePath();
  host.buildNumber = buildinfo::buildNumber();
  host.feedURL = buildinfo::updateFeedURL();
  host.publicKey = buildinfo::updatePublicKey();
  host.stagingFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  host.allowLoopbackHttp = buildinfo::updateTesting();
  return host;
}

QString Updater::packageManagerMessage() {
  return QStringLiteral("Updates are managed by your package manager");
}

Updater::Updater(IUserDriver* driver, UpdateHost host, QObject* parent)
    : QObject(parent),
      m_driver(driver),
      m_host(std::move(host)),
      m_network(new QNetworkAccessManager(this)),
      m_schedule(new QTimer(this)) {
  // With a single thread the settings are written in the order they were queued.
  m_settingsWriter.setMaxThreadCount(1);
  m_schedule->setSingleShot(true);
  // A timeout that falls into a running attempt, or into an offer still waiting for its answer, is
  // skipped.
  connect(m_schedule, &QTimer::timeout, this, [this] {
    if (m_state == State::Idle) beginCheck(false);
  });
  // Text that is not a valid key leaves m_key empty, which start() reports as a problem.
  m_key = UpdateSignature::publicKeyFromBase64(m_host.publicKey).value_or(QByteArray());
}

Updater::~Updater() {
  // Makes callbacks still under way stale before the work they belong to is stopped.
  ++m_attempt;
  stopWork();
  // What was answered is on disk before the updater goes.
  m_settingsWriter.waitForDone();
}

std::optional<QString> Updater::start() {
  // A repeated call counts as success and changes nothing. The checks below come before m_started
  // is set and before any file is removed, so a refused start leaves the updater off and the disk
  // as it was.
  if (m_started) return std::nullopt;
  if (m_host.feedURL.isEmpty()) return QStringLiteral("Updates are off in this build");
  if (!UpdateNetwork::isAcceptableURL(m_host.feedURL, m_host.allowLoopbackHttp))
    return QStringLiteral("The update feed of this build is not an https address");
  if (m_key.isEmpty()) return QStringLiteral("The update key of this build is not valid");
  // Without a data folder, "updates/<build>" would land in the file system's root.
  if (m_host.stagingFolder.isEmpty() || QDir::isRelativePath(m_host.stagingFolder))
    return QStringLiteral("There is no data folder to stage updates in");
  if (const auto problem = UpdateInstall::problem(m_host.executablePath)) return problem;
  m_started = true;

  // What an earlier run staged and never finished.
  QDir(m_host.stagingFolder + QStringLiteral("/updates")).removeRecursively();
  QFile::remove(UpdateInstall::stagedPathFor(m_host.executablePath));
  reportRelaunch();

  QSettings settings;
  // No stored answer means the user has not been asked yet. No background check is scheduled until
  // the driver answers, and the answer is written on the settings thread.
  if (!settings.contains(kAutomaticChecks)) {
    QPointer<Updater> self(this);
    m_driver->requestPermission([self](UpdatePermission answer) {
      if (!self) return;
      self->m_automaticChecks = answer.automaticChecks;
      platform::WorkPools::start(
          &self->m_settingsWriter,
          [automatic = answer.automaticChecks] {
            QSettings().setValue(kAutomaticChecks, automatic);
          },
          platform::WorkPools::Load::disk);
      if (answer.automaticChecks) self->scheduleBackgroundCheck(self->m_host.startCheckDelay);
    });
  } else {
    m_automaticChecks = settings.value(kAutomaticChecks).toBool();
    if (*m_automaticChecks) {
      const QDateTime last = settings.value(kLastCheck).toDateTime();
      // -1 stands for no usable time of a last check. A clock that was set back also gives a
      // negative value, and both make a check due at once.
      const qint64 since = last.isValid() ? last.msecsTo(m_host.clock()) : -1;
      const qint64 interval = m_host.checkInterval.count();
      // With an interval of 24 h and a last check 20 h ago, 4 h remain; after 30 h the result is
      // 0. The line below raises it to at least startCheckDelay.
      const std::chrono::milliseconds due(since < 0 || since >= interval ? 0 : interval - since);
      scheduleBackgroundCheck(std::max(due, m_host.startCheckDelay));
    }
  }
  updateCanCheck();
  return std::nullopt;
}

QUrl Updater::feedURL() const { return m_host.feedURL; }

bool Updater::canCheckForUpdates() const {
  // An update found by a background check waits for the user: a check of theirs may start.
  return m_started && (m_state == State::Idle || (m_state == State::Found && !m_userInitiated));
}

void Updater::updateCanCheck() {
  const bool now = canCheckForUpdates();
  // The signal is sent only on a real change, so callers may run this after any step that could
  // matter.
  if (now == m_lastCanCheck) return;
  m_lastCanCheck = now;
  Q_EMIT canCheckForUpdatesChanged(now);
}

void Updater::setState(State state) {
  if (m_state == state) return;
  m_state = state;
  Q_EMIT stateChanged(state);
  updateCanCheck();
}

void Updater::readFeed(QObject* context, std::function<void(const UpdateFeed::Result&)> done) {
  UpdateFeed::fetch(*m_network, m_host.feedURL, m_key, m_host.allowLoopbackHttp, m_host.deadline,
                    context, std::move(done));
}

std::optional<QString> Updater::pendingRelaunch() { return g_pendingRelaunch; }

void Updater::scheduleBackgroundCheck(std::chrono::milliseconds delay) {
  // QTimer takes an int of milliseconds, which ends at about 24.8 days; a longer delay is
  // shortened to that instead of overflowing.
  m_schedule->start(int(std::clamp<qint64>(delay.count(), 0, std::numeric_limits<int>::max())));
}

UpdateAction Updater::cancelAction() {
  // Bound to the current attempt: called after that attempt has ended, it does nothing, even if
  // another one is running.
  return [self = QPointer<Updater>(this), attempt = m_attempt] {
    if (self) self->cancel(attempt);
  };
}

// Answered later, on the main loop, so no work runs inside the driver's callback.
UpdateChoiceReply Updater::choiceReply(void (Updater::*handler)(quint64, UpdateChoice)) {
  return [self = QPointer<Updater>(this), attempt = m_attempt, handler](UpdateChoice choice) {
    // The updater is checked here and again when the timer fires, since it can be destroyed in
    // between.
    if (self)
      QTimer::singleShot(0, self, [self, attempt, handler, choice] {
        if (self) (self.data()->*handler)(attempt, choice);
      });
  };
}

void Updater::checkForUpdates() {
  if (!m_started) return;
  // A background check already under way is taken over rather than repeated: from here on it
  // counts as the user's, and the driver gets a way to cancel it. A second request by the user
  // changes nothing.
  if (m_state == State::Checking) {
    if (m_userInitiated) return;
    m_userInitiated = true;
    m_driver->userInitiatedCheckStarted(cancelAction());
    updateCanCheck();
    return;
  }
  if (!canCheckForUpdates()) return;
  beginCheck(true);
}

void Updater::beginCheck(bool userInitiated) {
  // A new number also voids the reply still open for an update found in the background, which a
  // check by the user may replace.
  ++m_attempt;
  m_userInitiated = userInitiated;
  m_schedule->stop();
  setState(State::Checking);
  updateCanCheck();
  const quint64 attempt = m_attempt;
  // Only background checks note their time, so a check by the user does not move the one that
  // start() computes for the next run.
  if (userInitiated)
    m_driver->userInitiatedCheckStarted(cancelAction());
  else
    QSettings().setValue(kLastCheck, m_host.clock());
  // The context guards the reply: it is dropped when this updater is gone or has moved on.
  QPointer<Updater> self(this);
  readFeed(this, [self, attempt](const UpdateFeed::Result& result) {
    if (self && self->m_attempt == attempt && self->m_state == State::Checking)
      self->feedRead(result);
  });
}

void Updater::feedRead(const UpdateFeed::Result& result) {
  if (!result.ok()) return fail(result.error);
  // The next check is planned as soon as a feed was read, whatever the verdict on its build, and
  // counts from now.
  if (m_automaticChecks.value_or(false)) scheduleBackgroundCheck(m_host.checkInterval);
  const UpdateItem& item = result.item;
  // An equal number is not an update: on build 120, a feed with 120 or 119 ends here and 121 goes
  // on.
  if (item.build <= m_host.buildNumber) {
    setState(State::Idle);
    m_driver->updateNotFound(QStringLiteral("Build %1 is the newest").arg(m_host.buildNumber),
                             [] {});
    return endAttempt();
  }
  // Checked before the user is asked, so nothing is offered that could not be fetched or verified.
  // Later steps rely on archiveLength being positive when they cast it to unsigned.
  if (!UpdateNetwork::isAcceptableURL(item.archiveURL, m_host.allowLoopbackHttp) ||
      item.archiveLength <= 0 || item.archiveSignature.size() != UpdateSignature::kSignatureBytes)
    return fail(
        QStringLiteral("The feed's archive entry for build %1 is not valid").arg(item.build));
  // Item and state are set before the driver is told, because foundReply() accepts an answer only
  // in Found and the download reads m_item.
  m_item = item;
  setState(State::Found);
  m_driver->updateFound(m_item, UpdateCheckState{m_userInitiated},
                        choiceReply(&Updater::foundReply));
}

void Updater::foundReply(quint64 attempt, UpdateChoice choice) {
  // Also drops a second answer to the same offer, as the state has moved on by then.
  if (attempt != m_attempt || m_state != State::Found) return;
  if (choice != UpdateChoice::Install) return endAttempt();
  beginDownload();
}

void Updater::beginDownload() {
  setState(State::Downloading);
  m_stagingDir = m_host.stagingFolder + QStringLiteral("/updates/") + QString::number(m_item.build);
  // Leftovers have to go first: NewOnly below refuses to open a file that already exists.
  QDir(m_stagingDir).removeRecursively();
  makePrivateFolder(m_host.stagingFolder + QStringLiteral("/updates"));
  makePrivateFolder(m_stagingDir);
  m_archive = std::make_unique<QFile>(m_stagingDir + QStringLiteral("/pictavo.tar.gz"));
  const quint64 attempt = m_attempt;
  m_driver->downloadStarted(cancelAction());
  // The driver may cancel from inside downloadStarted(). That ends the attempt and resets
  // m_archive, which the next line would otherwise dereference.
  if (attempt != m_attempt) return;
  if (!m_archive->open(QIODevice::WriteOnly | QIODevice::NewOnly))
    return fail(QStringLiteral("The update cannot be stored: ") + m_archive->errorString());
  m_received = 0;
  m_driver->expectedContentLength(quint64(m_item.archiveLength));
  m_download = UpdateNetwork::get(*m_network, m_item.archiveURL, m_host.allowLoopbackHttp,
                                  m_host.deadline.forBytes(m_item.archiveLength));
  connect(m_download, &QNetworkReply::metaDataChanged, this, &Updater::downloadMetaData);
  connect(m_download, &QNetworkReply::readyRead, this, &Updater::downloadData);
  connect(m_download, &QNetworkReply::finished, this, &Updater::downloadFinished);
}

void Updater::downloadMetaData() {
  // The headers of a redirect say nothing about the archive, so its status and length are not
  // judged.
  if (!m_download || UpdateNetwork::isRedirect(m_download)) return;
  const QVariant status = m_download->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
    return fail(QStringLiteral("The update's download failed: HTTP status %1").arg(status.toInt()));
  const QVariant length = m_download->header(QNetworkRequest::ContentLengthHeader);
  // A server may leave the length out; the byte counts in downloadData() and downloadFinished()
  // then have to catch a mismatch.
  if (length.isValid() && length.toLongLong() != m_item.archiveLength)
    return fail(QStringLiteral("The update's download announces %1 bytes, not %2")
                    .arg(length.toLongLong())
                    .arg(m_item.archiveLength));
}

void Updater::downloadData() {
  if (!m_download) return;
  // Judges the headers before any body is stored. A failure there clears m_download through
  // stopWork(), hence the second test.
  downloadMetaData();
  if (!m_download || !m_download->isOpen()) return;  // aborted: a refused redirect
  const QByteArray chunk = m_download->readAll();
  if (chunk.isEmpty()) return;
  // Tested before writing, so the file never grows past the promised size: with 1000 bytes
  // expected and 900 received, a chunk of 200 fails and none of it is stored.
  if (m_received + quint64(chunk.size()) > quint64(m_item.archiveLength))
    return fail(
        QStringLiteral("The update's download is longer than %1 bytes").arg(m_item.archiveLength));
  if (m_archive->write(chunk) != chunk.size())
    return fail(QStringLiteral("The update cannot be stored: ") + m_archive->errorString());
  m_received += quint64(chunk.size());
  m_driver->dataReceived(quint64(chunk.size()));
}

void Updater::downloadFinished() {
  if (!m_download) return;
  // Takes in what is still unread when the reply ends. This can fail the attempt, so m_download is
  // tested again.
  downloadData();
  if (!m_download) return;
  // Read while the reply is still held; after that the reply is let go, so a failure below has no
  // transfer left to stop.
  const auto failure = UpdateNetwork::failure(m_download);
  m_download->deleteLater();
  m_download = nullptr;
  if (failure) return fail(QStringLiteral("The update's download failed: ") + *failure);
  // Too many bytes were refused on arrival, so a difference here means the transfer ended early.
  if (m_received != quint64(m_item.archiveLength))
    return fail(QStringLiteral("The update's download ended after %1 of %2 bytes")
                    .arg(m_received)
                    .arg(m_item.archiveLength));
  // flush() empties Qt's buffer into the kernel and fsync() asks for it to reach the disk, so a
  // write error that was held back shows up before the signature is checked.
  if (!m_archive->flush() || ::fsync(m_archive->handle()) != 0)
    return fail(QStringLiteral("The update cannot be stored: ") + m_archive->errorString());
  m_archive->close();
  beginVerify();
}

void Updater::beginVerify() {
  setState(State::Verifying);
  // The worker gets copies of its own, so it touches no member while the main thread may reset
  // them.
  const QString path = m_archive->fileName();
  const QByteArray signature = m_item.archiveSignature;
  const QByteArray key = m_key;
  const quint64 attempt = m_attempt;
  // An attempt that ended meanwhile takes no answer: the next one has its own.
  pictavo::runInBackground(
      platform::WorkPools::files(), this,
      [path, signature, key] { return UpdateSignature::verifyFile(path, signature, key); },
      [this, attempt](bool valid) {
        if (attempt != m_attempt) return;
        if (!valid) return fail(QStringLiteral("The update's signature is not valid"));
        beginExtract();
      });
}

void Updater::beginExtract() {
  setState(State::Extracting);
  const quint64 attempt = m_attempt;
  m_driver->extractionStarted();
  if (attempt != m_attempt) return;
  m_stagedBinary = UpdateInstall::stagedPathFor(m_host.executablePath);
  QFile::remove(m_stagedBinary);
  const QString archive = m_archive->fileName();
  const QString target = m_stagedBinary;
  // Each attempt gets a new flag, shared with its worker. A worker that was told to stop keeps
  // seeing its own flag set, even after another attempt has begun.
  m_cancelExtract = std::make_shared<std::atomic<bool>>(false);
  auto cancelled = m_cancelExtract;
  pictavo::runInBackgroundWithProgress(
      platform::WorkPools::files(), this,
      [archive, target, cancelled](const std::function<void(double)>& report) {
        QString error = UpdateArchive::extractBinary(archive, target, report, *cancelled);
        // Abandoned while it finished: the updater, which no longer waits, has removed the target
        // already or does so right after setting the flag; either way nothing stays.
        if (error.isEmpty() && cancelled->load()) {
          QFile::remove(target);
          error = QStringLiteral("The update was cancelled");
        }
        return error;
      },
      [this, attempt](double fraction) {
        // Reports can still arrive after the attempt or the unpacking is over; those are not
        // passed on.
        if (attempt == m_attempt && m_state == State::Extracting)
          m_driver->extractionProgress(fraction);
      },
      [this, attempt](const QString& error) {
        if (attempt != m_attempt) return;
        if (!error.isEmpty()) return fail(error);
        probeStaged();
      });
}

// The unpacked binary must run here and be the build the feed promised.
void Updater::probeStaged() {
  m_probe = new QProcess(this);
  m_probe->setProcessChannelMode(QProcess::SeparateChannels);
  // The child goes with this process, however it ends (a crash, a kill).
  const pid_t parent = ::getpid();
  // Runs in the child between fork and exec, which is why the parent's id is taken beforehand.
  m_probe->setChildProcessModifier([parent] {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl() took effect, no signal would follow; the child then has
    // another parent and leaves by itself.
    if (::getppid() != parent) ::_exit(127);
  });
  const quint64 attempt = m_attempt;
  // A child of the process object, so endProcess() finds it and stops it.
  auto* timeout = new QTimer(m_probe);
  timeout->setSingleShot(true);
  connect(timeout, &QTimer::timeout, this,
          [this] { fail(QStringLiteral("The new build did not answer in time")); });
  connect(m_probe, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    // Other errors are left to the handlers below: a crash also emits finished(), and a hang runs
    // into the timer.
    if (error != QProcess::FailedToStart || !m_probe) return;
    fail(QStringLiteral("The new build does not start"));
  });
  connect(m_probe, &QProcess::finished, this, [this, attempt](int code, QProcess::ExitStatus st) {
    if (!m_probe || attempt != m_attempt) return;
    const QByteArray out = m_probe->readAllStandardOutput().trimmed();
    // The output has been read by now. Clearing m_probe keeps a fail() below from ending the same
    // process twice.
    endProcess(std::exchange(m_probe, nullptr));
    if (st != QProcess::NormalExit || code != 0)
      return fail(QStringLiteral("The new build does not run"));
    // The whole trimmed output has to match: "121" and a line break passes for build 121, while
    // any further text fails. The message quotes at most 40 bytes of it.
    if (out != QByteArray::number(m_item.build))
      return fail(QStringLiteral("The new build says it is build %1, not %2")
                      .arg(QString::fromUtf8(out.left(40)))
                      .arg(m_item.build));
    setState(State::Ready);
    m_driver->readyToInstall(choiceReply(&Updater::readyReply));
  });
  timeout->start(m_host.processTimeoutMs);
  m_probe->start(m_stagedBinary, {QStringLiteral("--build-number")});
}

void Updater::readyReply(quint64 attempt, UpdateChoice choice) {
  if (attempt != m_attempt || m_state != State::Ready) return;
  if (choice != UpdateChoice::Install) return endAttempt();
  install();
}

void Updater::install() {
  // Asked again because the place of the executable may have changed since start().
  if (const auto problem = UpdateInstall::problem(m_host.executablePath)) return fail(*problem);
  // Noted first, so the new process can tell that it is the build this update installed.
  QSettings settings;
  settings.setValue(kInstalledBuild, m_item.build);
  // Forces the note to disk now, so that status() shows a failed write while the old binary is
  // still in place.
  settings.sync();
  if (settings.status() != QSettings::NoError)
    return fail(QStringLiteral("The update cannot note what it installs"));
  if (const auto error = UpdateInstall::replace(m_stagedBinary, m_host.executablePath)) {
    // Nothing was replaced, so the note has to go; otherwise reportRelaunch() would announce a
    // failed update a second time at the next start.
    settings.remove(kInstalledBuild);
    return fail(*error);
  }
  pictavo::logLine(
      QStringLiteral("✅ Installed build %1 at %2").arg(m_item.build).arg(m_host.executablePath));
  // Cleared along with the staging path, so a later stopWork() has no files left to remove.
  m_stagedBinary.clear();
  QDir(m_stagingDir).removeRecursively();
  m_stagingDir.clear();
  m_archive.reset();
  g_pendingRelaunch = m_host.executablePath;
  setState(State::Installing);
  // The attempt is not ended here: the state stays Installing, which blocks further checks until
  // the app quits. The callback quits from the event loop, not from inside the driver's call.
  m_driver->installing(false, [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
}

void Updater::cancel(quint64 attempt) {
  if (attempt != m_attempt) return;
  // Cancelling works only while checking or downloading; from the signature check on, the request
  // is ignored.
  if (m_state != State::Checking && m_state != State::Downloading) return;
  endAttempt();
}

void Updater::fail(const QString& error) {
  pictavo::logLine(QStringLiteral("❌ Update failed: ") + error);
  // Work is stopped before the driver hears of the error. endAttempt() calls stopWork() again,
  // which does no harm because it clears what it has ended.
  stopWork();
  setState(State::Idle);
  m_driver->updaterError(error, [] {});
  endAttempt();
}

void Updater::endAttempt() {
  // Raised first, so whatever the clean-up below sets off already belongs to a past attempt.
  ++m_attempt;
  stopWork();
  m_userInitiated = false;
  setState(State::Idle);
  updateCanCheck();
  m_driver->dismissInstallation();
}

void Updater::stopWork() {
  if (m_download) {
    // Often inside one of the reply's own signals: deleting it later is what ends it safely.
    m_download->disconnect(this);
    m_download->deleteLater();
    m_download = nullptr;
  }
  if (m_probe) endProcess(std::exchange(m_probe, nullptr));
  // The workers are not waited for: the unpacking stops at its next block and removes what it
  // wrote, the signature check only reads, and the staging folder can go while it does.
  if (m_cancelExtract) m_cancelExtract->store(true);
  m_archive.reset();
  if (!m_stagedBinary.isEmpty()) QFile::remove(m_stagedBinary);
  m_stagedBinary.clear();
  if (!m_stagingDir.isEmpty()) QDir(m_stagingDir).removeRecursively();
  m_stagingDir.clear();
}

void Updater::reportRelaunch() {
  QSettings settings;
  if (!settings.contains(kInstalledBuild)) return;
  const qint64 noted = settings.value(kInstalledBuild).toLongLong();
  // Removed before reporting, so each install is reported once. With 121 noted, running build 121
  // is a success and running build 120 is an error.
  settings.remove(kInstalledBuild);
  if (noted == m_host.buildNumber) {
    m_driver->installedAndRelaunched(true, [] {});
    return;
  }
  m_driver->updaterError(QStringLiteral("The update to build %1 did not take: build %2 is running")
                             .arg(noted)
                             .arg(m_host.buildNumber),
                         [] {});
  m_driver->dismissInstallation();
}
