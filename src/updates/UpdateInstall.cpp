/*
 * Decides whether the running user may replace the binary, names the staging file, and swaps that
 * file in. problem changes nothing on disk, and replace does not repeat its checks, so it has to
 * be asked first.
 */
#include "updates/UpdateInstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace UpdateInstall {

std::optional<QString> problem(const QString& executablePath) {
  const QString managed = QStringLiteral("Updates are managed by your package manager");
  const QByteArray path = QFile::encodeName(executablePath);
  struct stat st {};
  // lstat does not follow a link, so a symbolic link in the binary's place is refused rather than
  // replaced.
  if (executablePath.isEmpty() || ::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return managed;
  if (st.st_uid != ::geteuid()) return managed;
  // The system's own folders belong to the package manager, whoever runs the app.
  const QString canonical = QFileInfo(executablePath).canonicalFilePath();
  // Links in the folders are resolved first, so a path that only leads into /usr is caught too.
  if (canonical.startsWith(QLatin1String("/usr/"))) return managed;
  const QByteArray folder = QFile::encodeName(QFileInfo(executablePath).absolutePath());
  if (::access(folder.constData(), W_OK | X_OK) != 0) return managed;
  return std::nullopt;
}

QString stagedPathFor(const QString& executablePath) {
  const QFileInfo info(executablePath);
  // "/opt/app/pictavo" gives "/opt/app/.pictavo.update"; sharing the folder keeps the rename on
  // one file system.
  return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".update");
}

std::optional<QString> replace(const QString& staged, const QString& target) {
  if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) != 0)
    return QStringLiteral("The update could not replace %1: %2")
        .arg(target, qt_error_string(errno));
  // The rename is durable only once the folder's entry is on disk.
  const int dir = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new binary is already in place, so a folder that cannot be opened or synced is not
  // reported as a failure.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace UpdateInstall
