/*
 * Stores image bytes on disk under a folder named by their hash, and clears out folders that have
 * gone unused. The path is root, then hash, then file name, so equal bytes share one folder even
 * under different names. A file's modification time serves as its last use: keep renews it and
 * sweep reads it.
 */
#include "platform/CopiedImages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "platform/Log.h"

namespace platform {

namespace {

// Also sets the pattern sweep accepts, so after a change, folders named with the old length would
// never be removed.
constexpr int kKeyLength = 32;  // hex digits of the content's SHA-256

QString contentKey(const QByteArray& data) {
  return QString::fromLatin1(
      QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(kKeyLength));
}

bool isContentFolder(const QString& name) {
  static const QRegularExpression key(QStringLiteral("^[0-9a-f]{%1}$").arg(kKeyLength));
  return key.match(name).hasMatch();
}

// A folder of ours, made when missing, only the user's to read; false when it cannot be.
bool ensurePrivateFolder(const QString& path) {
  const QFileInfo info(path);
  // Checked first because isDir and setPermissions follow links and would act on the target.
  if (info.isSymLink()) return false;
  if (!info.isDir() && !QDir().mkpath(path)) return false;
  return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Comparing sizes first avoids reading a file that cannot match. A missing file has size 0 and so
// passes for empty data, but then fails to open.
bool holdsBytes(const QString& path, const QByteArray& data) {
  QFile file(path);
  if (file.size() != data.size() || !file.open(QIODevice::ReadOnly)) return false;
  return file.readAll() == data;
}

}  // namespace

QString CopiedImages::folder() {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty()) return {};
  return cache + QStringLiteral("/Pictavo/CopiedImages");
}

FileWriteResult CopiedImages::keep(const QString& fileName, const QByteArray& data) {
  const QString root = folder();
  if (root.isEmpty() || !ensurePrivateFolder(root))
    return {{}, QStringLiteral("no folder for copied images")};
  const QString content = root + QLatin1Char('/') + contentKey(data);
  if (!ensurePrivateFolder(content))
    return {{}, QStringLiteral("could not make the folder ") + content};
  const QString path = content + QLatin1Char('/') + fileName;
  if (holdsBytes(path, data)) {
    // Used again: its age counts from now.
    QFile file(path);
    // ReadWrite leaves the contents intact, where WriteOnly would truncate them. If opening fails,
    // the path is still returned and only the age stays unrenewed.
    if (file.open(QIODevice::ReadWrite))
      file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
    return {path, {}};
  }
  return writeNewFile(content, fileName, data);
}

void CopiedImages::sweep(const QDateTime& now) {
  const QString root = folder();
  if (root.isEmpty() || QFileInfo(root).isSymLink()) return;
  const QDateTime before = now.addDays(-kKeepDays);
  const QDir dir(root);
  for (const QString& name :
       dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden)) {
    if (!isContentFolder(name)) continue;
    QDir content(dir.filePath(name));
    // Stays true for an empty folder, which is therefore removed. One recent file, link or
    // subfolder keeps the whole folder, and a file exactly kKeepDays old counts as recent.
    bool old = true;
    for (const QFileInfo& file :
         content.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
      if (file.isSymLink() || file.isDir() ||
          file.fileTime(QFileDevice::FileModificationTime) >= before) {
        old = false;
        break;
      }
    }
    if (!old) continue;
    const bool removed = content.removeRecursively();
    pictavo::logLine((removed ? QStringLiteral("🗑️ Removed an old copied image: ")
                              : QStringLiteral("⚠️ Could not remove an old copied image: ")) +
                     content.path());
  }
}

}  // namespace platform
