#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "platform/FileWriter.h"

namespace platform {

// The files of images copied to the clipboard (Copy Image). What is on the clipboard stays
// pasteable after the app quits (a clipboard manager keeps the links), so they are kept in a
// folder of the app's that outlives the run, not in the run's temporary folder: "Pictavo/
// CopiedImages" in the user's cache folder (mode 0700), one folder per content (named by the
// SHA-256 of the bytes), so copying the same image again reuses its file, which keeps the name
// it was given (the name a paste into a file manager takes). A later start sweeps the copies last
// used longer ago than kKeepDays: three days covers a copy made before a weekend and pasted
// after it, and nobody expects a clipboard to hold longer than that.
class CopiedImages {
 public:
  static constexpr int kKeepDays = 3;

  // Empty when there is no cache location.
  static QString folder();
  // The file that holds data under fileName (a plain name), the one made for the same bytes
  // before when there is one (marked as used now). Waits for the disk: call it on a worker.
  static FileWriteResult keep(const QString& fileName, const QByteArray& data);
  // Removes the copies of every content whose files were all last used before now minus
  // kKeepDays; anything else in the folder is left alone, and links are never followed.
  static void sweep(const QDateTime& now);
};

}  // namespace platform
