#pragma once

#include <QString>
#include <memory>

#include "backend/Error.h"

class QMessageBox;
class SingleInstance;

// Why the app cannot start, as its start-up dialog tells the user: what is wrong, the file or
// folder at fault, and what to do about it. A value, so that tests read what the dialog says.
struct StartupError {
  QString problem;
  QString file;
  QString remedy;
  QString details;  // the underlying error, behind the dialog's details button; may be empty

  bool operator==(const StartupError& other) const = default;

  // A backend that did not open; dataFolder stands for the place when the error names no file.
  static StartupError fromBackend(const backend::Error& error, const QString& dataFolder);
  // A launch that could neither hand its request over nor become the running instance.
  static StartupError fromSingleInstance(const SingleInstance& instance);
  // Another Pictavo still held the data folder after a wait of that many seconds.
  static StartupError fromHeldData(const QString& dataFolder, int seconds);
  // The data folder's lock could not be had at all (error: the errno), so nothing would keep a
  // second Pictavo off the same data.
  static StartupError fromUnusableLock(const QString& dataFolder, int error);
};

// The start-up dialog for error, not yet shown, in the application's palette of the moment. The
// same dialog, led by "Pictavo cannot go on.", tells of data found damaged while the app runs.
std::unique_ptr<QMessageBox> makeStartupDialog(
    const StartupError& error, const QString& lead = QStringLiteral("Pictavo cannot start."));

// Logs the error, applies the user's stored theme and shows the dialog until it is closed.
void showStartupError(const StartupError& error);
