/*
 * Turns the ways a launch can fail into a problem, a place and a remedy in the user's words, and
 * shows them. The factories only fill in a StartupError value, without touching the screen;
 * makeStartupDialog lays such a value out as a message box, and showStartupError logs it, applies
 * the theme and waits for the user to close the box. A lock failure caused by a full or read-only
 * disk is passed through fromBackend, so the same cause reads the same whichever step met it.
 */
#include "app/StartupError.h"

#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>  // for PictavoApp.h
#include <QMessageBox>
#include <QSettings>
#include <cerrno>
#include <cstring>

#include "app/PictavoApp.h"
#include "platform/ColorScheme.h"
#include "platform/Log.h"
#include "platform/SingleInstance.h"
#include "services/SettingsManager.h"

namespace {
// Shared by the backend and the launch socket cases, so a full disk gets the same advice in both.
const QString kFreeSpace =
    QStringLiteral("Free some space on that disk, then start Pictavo again.");
}  // namespace

// Chooses the wording by the error's code; a code without a branch of its own gets the general
// text, which points to the details. These are filled in for all codes.
StartupError StartupError::fromBackend(const backend::Error& error, const QString& dataFolder) {
  StartupError result;
  result.details = error.localizedDescription();
  // Details that are no map, or a map without this key, give an empty string here, and the data
  // folder is named instead.
  const QString file =
      error.details.toMap().value(QString::fromLatin1(backend::kErrorFileKey)).toString();
  result.file = file.isEmpty() ? dataFolder : file;
  if (error.code == QLatin1String(backend::ErrorCode::DataLoss)) {
    result.problem = QStringLiteral("A file of Pictavo's data is damaged and cannot be used.");
    // The database's journal files sit beside it under its name; a journal left behind would be
    // played into the new file.
    result.remedy = QStringLiteral(
        "Move this file out of its folder, together with any file beside it whose name begins "
        "the same way, and keep it: what it holds may still be recovered. Then start Pictavo "
        "again; it makes a new file in its place.");
  } else if (error.code == QLatin1String(backend::ErrorCode::ResourceExhausted)) {
    result.problem = QStringLiteral("The disk that holds Pictavo's data is full.");
    result.remedy = kFreeSpace;
  } else if (error.code == QLatin1String(backend::ErrorCode::PermissionDenied)) {
    result.problem = QStringLiteral("Pictavo's data cannot be written: it is read-only.");
    result.remedy = QStringLiteral(
        "Make it, the folder it is in and the files in that folder writable for your user (or "
        "mount the disk read-write if it is mounted read-only), then start Pictavo again.");
  } else {
    result.problem = QStringLiteral("Pictavo could not open its data.");
    result.remedy = QStringLiteral(
        "Start Pictavo again. If this happens again, the details below tell what failed.");
  }
  return result;
}

// The order of the tests matters: a full disk is reported first, even when there is a folder
// problem too, and the general text is left for when neither applies. No details are set, so the
// dialog has no details button.
StartupError StartupError::fromSingleInstance(const SingleInstance& instance) {
  StartupError result;
  if (instance.diskFull()) {
    result.problem = QStringLiteral("The disk that holds Pictavo's launch socket is full.");
    // Names the folder rather than the socket: "/run/a/b.sock" gives "/run/a". Without a server
    // name yet, the default folder stands in.
    result.file = instance.serverName().isEmpty() ? SingleInstance::defaultFolder()
                                                  : QFileInfo(instance.serverName()).path();
    result.remedy = kFreeSpace;
  } else if (!instance.folderProblem().isEmpty()) {
    result.problem = instance.folderProblem();
    result.file = SingleInstance::defaultFolder();
    result.remedy = QStringLiteral(
        "Remove it (Pictavo makes this folder itself, closed to other users), then start "
        "Pictavo again.");
  } else {
    result.problem =
        QStringLiteral("Pictavo could not reach the running Pictavo or start a new one.");
    result.file = instance.serverName();
    result.remedy = QStringLiteral(
        "Quit Pictavo if it is running, or wait until it has started, then start Pictavo "
        "again.");
  }
  return result;
}

// The caller passes the time it waited, which goes into the sentence: 20 gives "within 20
// seconds."
StartupError StartupError::fromHeldData(const QString& dataFolder, int seconds) {
  StartupError result;
  result.problem = QStringLiteral(
                       "Another Pictavo is still using this data and did not let go of it within "
                       "%1 seconds.")
                       .arg(seconds);
  result.file = dataFolder;
  result.remedy = QStringLiteral(
      "Quit the other Pictavo, or wait until it has ended (it may still be saving), then start "
      "Pictavo again.");
  return result;
}

StartupError StartupError::fromUnusableLock(const QString& dataFolder, int error) {
  const QString details = QString::fromLocal8Bit(std::strerror(error));
  // A folder that takes no new file says so as the backend's own open would.
  const char* code = nullptr;
  // A used-up quota (EDQUOT) counts as a full disk, since freeing space helps in both cases.
  if (error == ENOSPC || error == EDQUOT)
    code = backend::ErrorCode::ResourceExhausted;
  else if (error == EROFS || error == EACCES || error == EPERM)
    code = backend::ErrorCode::PermissionDenied;
  // The error passed on names no file, so fromBackend falls back to dataFolder; the system's
  // message goes along with it.
  if (code) return fromBackend(backend::Error{QString::fromLatin1(code), details, {}}, dataFolder);
  StartupError result;
  // Reached for the remaining errno values, where the likely obstacle is the file system's locking
  // and not space or permission.
  result.problem = QStringLiteral(
      "Pictavo cannot lock its data, so it could not keep another Pictavo from using the same "
      "data at the same time.");
  result.file = dataFolder;
  result.remedy = QStringLiteral(
      "Keep Pictavo's data on a disk whose file system supports file locks (a network disk "
      "needs its lock service running), then start Pictavo again.");
  result.details = details;
  return result;
}

std::unique_ptr<QMessageBox> makeStartupDialog(const StartupError& error, const QString& lead) {
  auto dialog = std::make_unique<QMessageBox>();
  dialog->setObjectName(QStringLiteral("startupError"));
  dialog->setIcon(QMessageBox::Critical);
  dialog->setWindowTitle(QStringLiteral("Pictavo"));
  // The problem text may be passed in from elsewhere; as plain text, nothing in it is read as
  // markup.
  dialog->setTextFormat(Qt::PlainText);
  dialog->setText(lead + QLatin1Char(' ') + error.problem);
  // Built as rich text for its paragraphs; the path comes from outside and is escaped.
  const QString label =
      QFileInfo(error.file).isDir() ? QStringLiteral("Folder") : QStringLiteral("File");
  // All three values go into one arg() call, which replaces the markers in a single pass. With
  // chained calls, a path containing "%3" would have the remedy put into it.
  dialog->setInformativeText(
      QStringLiteral("<p><b>%1:</b> %2</p><p>%3</p>")
          .arg(label, error.file.toHtmlEscaped(), error.remedy.toHtmlEscaped()));
  if (!error.details.isEmpty()) dialog->setDetailedText(error.details);
  dialog->setStandardButtons(QMessageBox::Close);
  return dialog;
}

// Needs a running QApplication, as it opens a message box, and blocks until that is closed.
void showStartupError(const StartupError& error) {
  pictavo::logLine(QStringLiteral("❌ Pictavo cannot start: %1 (%2) %3")
                       .arg(error.problem, error.file, error.details));
  // No service exists yet to apply the theme; the dialog still follows the user's choice.
  PictavoApp::applyTheme(SettingsManager::storedAppTheme(QSettings()),
                         platform::ColorScheme::systemPrefersDark());
  // Made after applyTheme, because the dialog takes the palette in force when it is made. The
  // temporary pointer keeps it alive until exec() returns.
  makeStartupDialog(error)->exec();
}
