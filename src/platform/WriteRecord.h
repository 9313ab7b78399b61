#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace platform {

// What the writes of the user's files leave behind while they run, so that the start after a
// killed run removes exactly that and nothing else: the exact path of each temporary file, noted
// before the file is made and forgotten once it has its own name or is gone, and the folders made
// for downloads still in progress. A file that merely looks like one of ours is never touched.
// Kept in the app's data folder, one "kind<TAB>path" a line, rewritten whole at each change.
// Safe on any thread.
class WriteRecord {
 public:
  static WriteRecord& shared();

  // Where the record is kept; empty (the default) records nothing.
  void setFile(const QString& file);
  // Before the temporary file at path (an encoded absolute path) is made; forgotten once that
  // file is named or removed. False when it could not be recorded.
  bool noteTemporary(const QByteArray& path);
  void forgetTemporary(const QByteArray& path);
  // A folder made for a download, in progress until noted again with inProgress false.
  void noteMade(const QString& folder, bool inProgress);

  // Removes the temporary files that runs before this one recorded and left, when each is still
  // a plain file of this user's made before `before` and named as ours, and a folder made for a
  // download that never finished when it is left empty; never through a link. Once at start,
  // off the main thread.
  void sweep(const QDateTime& before);

 private:
  // The record as it stood when this run started, taken for its sweep; false without a record.
  bool take(QList<QByteArray>* temporaries, QStringList* made);
  bool load();
  void save();

  QMutex m_mutex;
  QString m_file;
  bool m_loaded = false;
  QList<QByteArray> m_earlierTemporaries;  // left by runs before this one, until swept
  QList<QByteArray> m_temporaries;         // this run's writes in progress
  QStringList m_made;
};

// WriteRecord::shared()'s file: main() sets it in the app's data folder.
void setWriteRecord(const QString& recordFile);
// WriteRecord::shared().sweep(before).
void sweepInterruptedWrites(const QDateTime& before);

// Whether name has the form of the app's own temporary files (".pictavo-partial-" and 8
// letters or digits). Only a name the record also holds is ever removed.
bool isTemporaryFileName(const QString& name);
inline constexpr char kTemporaryPrefix[] = ".pictavo-partial-";
inline constexpr int kTemporaryRandomChars = 8;

}  // namespace platform
