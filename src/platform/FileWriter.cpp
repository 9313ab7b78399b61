#include "platform/FileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/AtomicWrite.h"

namespace platform {

namespace {

// Enough for any folder a person keeps; past it something is wrong and we say so.
constexpr int kMaxNumberedNames = 9999;

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool isPlainName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// "name (n).ext"; a leading dot starts no extension (".hidden (2)").
QString numberedName(const QString& name, int n, bool hasExtension) {
  const qsizetype dot = hasExtension ? name.lastIndexOf(QLatin1Char('.')) : -1;
  const QString number = QStringLiteral(" (%1)").arg(n);
  if (dot <= 0 || dot == name.size() - 1) return name + number;
  return name.left(dot) + number + name.mid(dot);
}

// Claims the first free name of the series in folder: claim makes the entry exclusively and
// answers 0 or an errno, EEXIST moving on to the next number.
FileWriteResult claimNewName(const QString& folder, const QString& name, bool hasExtension,
                             const std::function<int(const QByteArray& path)>& claim) {
  if (!isPlainName(name)) return {{}, QStringLiteral("Not a plain file name: ") + name};
  if (folder.isEmpty()) return {{}, QStringLiteral("No folder given")};
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    const QString candidate = n == 1 ? name : numberedName(name, n, hasExtension);
    const QString path = QDir(folder).filePath(candidate);
    const int error = claim(QFile::encodeName(path));
    if (error == 0) return {path, {}};
    if (error != EEXIST) return {{}, errnoText(error)};
  }
  return {{}, QStringLiteral("No free name left for ") + name};
}

QString formatFor(const QString& extension) {
  const QString lower = extension.toLower();
  if (lower == QLatin1String("jpg") || lower == QLatin1String("jpeg"))
    return QStringLiteral("jpeg");
  return lower;
}

}  // namespace

FileWriteResult writeNewFile(const QString& folder, const QString& fileName,
                             const QByteArray& data) {
  // An empty file claims the name, so a second writer moves on to " (2)" while this one writes;
  // the atomic write then puts the whole file in its place.
  FileWriteResult claimed = claimNewName(folder, fileName, true, [](const QByteArray& path) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  });
  if (!claimed.ok()) return claimed;
  if (const auto error = writeFileAtomically(claimed.path, data)) {
    QFile::remove(claimed.path);
    return {{}, *error};
  }
  return claimed;
}

FileWriteResult createNewFolder(const QString& parentFolder, const QString& name) {
  return claimNewName(parentFolder, name, false, [](const QByteArray& path) {
    return ::mkdir(path.constData(), 0777) == 0 ? 0 : errno;
  });
}

QString downloadsFolder() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty() || !QDir().mkpath(folder)) return {};
  return folder;
}

QString homeRelativePath(const QString& path) {
  const QString home = QDir::homePath();
  if (home.isEmpty() || home == QLatin1String("/")) return path;
  if (path.startsWith(home + QLatin1Char('/'))) return QStringLiteral("~") + path.mid(home.size());
  return path;
}

bool holdsImageFormat(const QByteArray& data, const QString& extension) {
  const QString format = formatFor(extension);
  if (format == QLatin1String("png")) return data.startsWith("\x89PNG\r\n\x1a\n");
  if (format == QLatin1String("jpeg")) return data.startsWith("\xff\xd8\xff");
  if (format == QLatin1String("webp"))
    return data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP";
  return false;
}

QString imageFileExtension(const QByteArray& original, const QString& wanted) {
  const QString format = formatFor(wanted);
  if (format == QLatin1String("png") || format == QLatin1String("jpeg")) return wanted;
  if (holdsImageFormat(original, wanted)) return wanted;
  return QStringLiteral("png");
}

QByteArray imageFileData(const QImage& image, const QByteArray& original,
                         const QString& extension) {
  if (holdsImageFormat(original, extension)) return original;
  if (image.isNull()) return {};
  const QByteArray format = formatFor(extension) == QLatin1String("jpeg") ? "jpeg" : "png";
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(image)) return {};
  return data;
}

}  // namespace platform
