#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <memory>

#include "platform/FileWriter.h"

class QObject;

namespace platform {

// The run's private temporary folder for drag-out, preview and share copies: made with an
// exclusive create (mode 0700) under TempLocation, so no other user can read or plant a file in
// it, and never the Downloads folder, so a drop there keeps its file when the copy goes. The run
// holds a lock on it while it lives and marks it as made by this app; a marked folder whose lock
// nobody holds was left by a run that crashed and is swept at the next start. Any other folder,
// whatever its name, is left alone.
class PrivateTempFolder {
 public:
  PrivateTempFolder();
  ~PrivateTempFolder();  // clears
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

  static PrivateTempFolder& shared();

  // Created on first use, and again when something removed it; empty when it cannot be made.
  QString path();
  // A new file in it, never over another one (writeNewFile's naming rule), not synced: the
  // copies go with the run.
  FileWriteResult write(const QString& fileName, const QByteArray& data);
  // Removes a file, only when it lies directly inside the folder; other paths are left alone.
  void remove(const QString& path);
  // remove() after delayMs, on a timer of the main thread; safe from any thread.
  void removeLater(const QString& path, int delayMs);
  // Removes the folder with everything in it; the next path() makes a new one.
  void clear();

  // Removes the folders that earlier runs of this user made and marked and that are no longer
  // alive; links are never followed. Called from main() before the first window.
  static void sweepLeftovers();

 private:
  QString createdPath();  // m_mutex held
  void release();         // m_mutex held

  QMutex m_mutex;
  QString m_path;
  int m_lockFd = -1;
  std::unique_ptr<QObject> m_timers;  // context of removeLater's timers, on the main thread
};

}  // namespace platform
