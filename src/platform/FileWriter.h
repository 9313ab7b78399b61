#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <functional>

class QObject;
class QThreadPool;

// Files written for the user: never over an existing file, never torn or empty on a full disk.
namespace platform {

struct FileWriteResult {
  QString path;   // the file or folder written
  QString error;  // why nothing was written
  bool ok() const { return error.isEmpty() && !path.isEmpty(); }
};

// A new file in folder: a taken name gets " (2)", " (3)"… before its extension. The bytes are
// written and synced under a hidden temporary name of the app's own in folder
// (".pictavo-partial-XXXXXXXX", never a name of the user's), which then takes the first free name
// without replacing anything, so two writers racing for one name each get a file of their own,
// and a crash leaves either nothing under the name or the whole file (at most the hidden
// temporary file beside it, whose exact name the WriteRecord holds and the next start sweeps). On
// failure nothing is left, the temporary file removed. fileName must be a plain name (no "/"). It
// waits for the disk: call it on fileWritePool(), never on the main thread. synced false skips the
// sync, for copies that go with the run (the private temporary folder) and need no trip to the
// disk.
FileWriteResult writeNewFile(const QString& folder, const QString& fileName, const QByteArray& data,
                             bool synced = true);

// The pool that writes and syncs the user's files.
QThreadPool* fileWritePool();

// Runs work (which answers a result) on fileWritePool() and hands the result to done on
// context's thread, never once context is gone (the work is done all the same).
void writeInBackground(QObject* context, std::function<FileWriteResult()> work,
                       std::function<void(const FileWriteResult&)> done);

// For tests: hook runs at each step of writeNewFile, "created" (the temporary file open, empty),
// "written" (its bytes synced) and "linked" (named by a hard link, the temporary name not yet
// removed), so a test can stop the process between two steps. An empty function ends it.
void setWriteStepHookForTests(std::function<void(const char* step)> hook);
// For tests: writeNewFile names its files as on a file system that refuses renameat2's
// RENAME_NOREPLACE (1), and hard links too (2); 0 ends it.
void setRefusedNamingForTests(int refused);

// A new folder in parentFolder, same naming rule and the same race safety. It is noted in the
// WriteRecord as a download in progress until finishedFolder(): a run killed meanwhile leaves a
// folder that the next start removes when it holds nothing.
FileWriteResult createNewFolder(const QString& parentFolder, const QString& name);
void finishedFolder(const QString& folder);

// QStandardPaths::DownloadLocation, created when missing; empty when there is none.
QString downloadsFolder();

// A path as log lines show it: "~/" and the rest when it lies in the home folder.
QString homeRelativePath(const QString& path);

// The extension an image file gets when wanted is asked for: wanted itself for "png", "jpg" and
// "jpeg" (any case, kept as it is) and when original already holds the format it names ("webp"
// bytes under "webp"); "png" otherwise, since the app writes no other format itself.
QString imageFileExtension(const QByteArray& original, const QString& wanted);

// The bytes of an image file whose name ends in extension (one imageFileExtension gave): original
// as it is when it already holds that format; else image encoded as JPEG for "jpg" and "jpeg"
// (any case) and as PNG for every other extension. Empty when neither gives data.
QByteArray imageFileData(const QImage& image, const QByteArray& original, const QString& extension);

// True when data is an image in the format that extension names ("png", "jpg", "jpeg", "webp";
// any case), told by its leading bytes.
bool holdsImageFormat(const QByteArray& data, const QString& extension);

}  // namespace platform
