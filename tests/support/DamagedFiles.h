#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Fixtures of damage as disks and users leave it.
namespace damaged {

inline QByteArray bytesOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Overwrites one leaf page of a table in an SQLite database file, the first after the header
// page that holds marker, as a failed sector would leave it. The database must be closed (its
// journal played in). False when no such page is found.
inline bool overwriteTablePage(const QString& databaseFile, const QByteArray& marker) {
  QFile file(databaseFile);
  if (!file.open(QIODevice::ReadWrite)) return false;
  const QByteArray bytes = file.readAll();
  if (bytes.size() < 100) return false;
  qsizetype pageSize = (uchar(bytes[16]) << 8) | uchar(bytes[17]);
  if (pageSize == 1) pageSize = 65536;
  for (qsizetype page = pageSize; page + pageSize <= bytes.size(); page += pageSize) {
    if (uchar(bytes[page]) != 0x0D) continue;  // the kind byte of a table's leaf page
    if (bytes.mid(page, pageSize).indexOf(marker) < 0) continue;
    return file.seek(page) && file.write(QByteArray(pageSize, char(0x5A))) == pageSize;
  }
  return false;
}

// Runs program with arguments where target (a folder or a file) is mounted read-only, in a
// mount namespace of its own, so nothing outside the run sees it; permission bits do not stop
// root, a read-only mount does. False (with why) when this machine cannot set that up.
inline bool runWithReadOnly(const QString& target, const QString& program,
                            const QStringList& arguments, QProcess& process, QString* why) {
  const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
  if (unshare.isEmpty()) {
    *why = QStringLiteral("no unshare command");
    return false;
  }
  // Exit status 77 tells that the mount, not the program, failed.
  process.start(unshare,
                QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                            QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                            QStringLiteral("mount --bind -o ro \"$0\" \"$0\" || exit 77; "
                                           "exec \"$@\""),
                            target, program} +
                    arguments);
  if (!process.waitForFinished(60000)) {
    *why = QStringLiteral("the read-only run did not finish");
    process.kill();
    return false;
  }
  if (process.exitCode() == 77 ||
      (process.exitCode() != 0 && process.readAllStandardError().contains("unshare"))) {
    *why = QStringLiteral("no read-only mount can be made here");
    return false;
  }
  return true;
}

}  // namespace damaged
