/*
 * Writes generated images to the Downloads folder, singly or as a numbered set, and to a temporary
 * folder for drags. A save passes through planFile, which settles extension and bytes, and then
 * through a write whose result carries either a path or an error text. The overloads that take a
 * context and a callback run their blocking namesakes in the background, so naming, encoding and
 * error handling live in the blocking ones. Download failures are logged where they arise and also
 * returned for the caller to show.
 */
#include "views/common/ResultImageFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include "platform/BackgroundWork.h"
#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"

using pictavo::logLine;

namespace {

const QString kNoDownloads = QStringLiteral("Could not access Downloads folder");

QString dateText(const QDateTime& localNow) {
  // Hyphens stand in for the colons of the time, which Windows does not allow in file names:
  // 09:05:07 becomes 09-05-07.
  return localNow.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

QString failed(const QString& line) {
  // Logs the text and hands the same text back, so a failure is reported and returned in one
  // expression.
  logLine(QStringLiteral("❌ ") + line);
  return line;
}

// The file of one result: name from the date or a position, bytes by the saving rules; the
// reason is logged when there is nothing to write.
struct PlannedFile {
  QString extension;
  QByteArray data;
  QString error;
};

PlannedFile planFile(const GeneratedImageItem& item) {
  const QString wanted = ResultImageFiles::extensionForURL(item.url.value_or(QString()));
  const ResultImageFiles::EncodedFile file = ResultImageFiles::encodedFile(item, wanted);
  // The bytes are tested before the image, so an item without a decoded image still passes if
  // encoding yields data. When it yields none, the two messages tell a missing image from one that
  // could not be converted.
  if (!file.data.isEmpty()) return {file.extension, file.data, {}};
  if (!item.image || item.image->isNull())
    return {{}, {}, failed(QStringLiteral("Failed to process image"))};
  return {{}, {}, failed(QStringLiteral("Failed to convert image to ") + wanted)};
}

platform::FileWriteResult saveInto(const QString& folder, const GeneratedImageItem& item,
                                   const QString& stem, const QString& successLogPrefix) {
  const PlannedFile file = planFile(item);
  // planFile has already logged this error, so it is returned as it is; passing it through failed
  // would log it twice.
  if (!file.error.isEmpty()) return {{}, file.error};
  platform::FileWriteResult result =
      platform::writeNewFile(folder, stem + QLatin1Char('.') + file.extension, file.data);
  if (!result.ok()) return {{}, failed(QStringLiteral("Failed to save image: ") + result.error)};
  logLine(successLogPrefix + platform::homeRelativePath(result.path));
  return result;
}

}  // namespace

QString ResultImageFiles::extensionForURL(const QString& url) {
  // Taking the path leaves out the query, so "cat.JPG?w=5" gives "JPG". The comparison ignores
  // case but the suffix keeps its own, and an empty URL or an unlisted suffix such as "gif" gives
  // "png".
  const QString path = QUrl(url).path();
  const QString suffix = QFileInfo(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)).suffix();
  static const QStringList known = {QStringLiteral("png"), QStringLiteral("jpg"),
                                    QStringLiteral("jpeg"), QStringLiteral("webp")};
  return known.contains(suffix, Qt::CaseInsensitive) ? suffix : QStringLiteral("png");
}

ResultImageFiles::EncodedFile ResultImageFiles::encodedFile(const GeneratedImageItem& item,
                                                            const QString& extension) {
  const QByteArray original = item.imageData.value_or(QByteArray());
  // The extension asked for is a wish: the original bytes have a say in the final one. That final
  // name then goes into the encoding and into the result, so both rest on the same value.
  const QString name = platform::imageFileExtension(original, extension);
  return {platform::imageFileData(item.image.value_or(QImage()), original, name), name};
}

QByteArray ResultImageFiles::encodedImage(const GeneratedImageItem& item,
                                          const QString& extension) {
  return encodedFile(item, extension).data;
}

QString ResultImageFiles::fileName(const QDateTime& localNow, const QString& extension) {
  // The same stem is put together again in saveToDownloads and in downloadAll, for its single file
  // and its folder, so a change of prefix or date form has to reach those too.
  return QStringLiteral("Pictavo_") + dateText(localNow) + QLatin1Char('.') + extension;
}

platform::FileWriteResult ResultImageFiles::saveToDownloads(const GeneratedImageItem& item,
                                                            const QDateTime& localNow,
                                                            const QString& successLogPrefix) {
  const QString downloads = platform::downloadsFolder();
  if (downloads.isEmpty()) return {{}, failed(kNoDownloads)};
  return saveInto(downloads, item, QStringLiteral("Pictavo_") + dateText(localNow),
                  successLogPrefix);
}

platform::FileWriteResult ResultImageFiles::saveToDownloadsNamed(const GeneratedImageItem& item,
                                                                 const QString& stem,
                                                                 const QString& successLogPrefix) {
  const QString downloads = platform::downloadsFolder();
  if (downloads.isEmpty()) return {{}, failed(kNoDownloads)};
  return saveInto(downloads, item, stem, successLogPrefix);
}

void ResultImageFiles::saveToDownloads(const GeneratedImageItem& item, const QDateTime& localNow,
                                       QObject* context, Saved done,
                                       const QString& successLogPrefix) {
  // The item, time and prefix are captured by value, so the caller's own may be gone by the time
  // the write runs. Inside the lambda the argument list picks the blocking overload, not this one
  // again.
  platform::writeInBackground(
      context, [item, localNow, successLogPrefix] {
        return saveToDownloads(item, localNow, successLogPrefix);
      },
      std::move(done));
}

void ResultImageFiles::saveToDownloadsNamed(const GeneratedImageItem& item, const QString& stem,
                                            QObject* context, Saved done,
                                            const QString& successLogPrefix) {
  platform::writeInBackground(
      context, [item, stem, successLogPrefix] {
        return saveToDownloadsNamed(item, stem, successLogPrefix);
      },
      std::move(done));
}

void ResultImageFiles::downloadAll(const QList<GeneratedImageItem>& items,
                                   const QDateTime& localNow, QObject* context,
                                   std::function<void(const DownloadResult&)> done) {
  // The list is copied into the task too, so later changes to the caller's list do not alter what
  // is written.
  pictavo::runInBackground(
      platform::fileWritePool(), context,
      [items, localNow] { return downloadAll(items, localNow); }, std::move(done));
}

ResultImageFiles::DownloadResult ResultImageFiles::downloadAll(
    const QList<GeneratedImageItem>& items, const QDateTime& localNow) {
  // Holds positions in items rather than the images themselves, because the file numbers below
  // come from those positions.
  QList<qsizetype> withImage;
  for (qsizetype i = 0; i < items.size(); ++i)
    if (items[i].image && !items[i].image->isNull()) withImage.append(i);
  if (withImage.isEmpty()) return {{}, 0, failed(QStringLiteral("No images to download"))};
  const QString downloads = platform::downloadsFolder();
  if (downloads.isEmpty()) return {{}, 0, failed(kNoDownloads)};

  // The count is of images, before URLs are looked at. One image goes straight into Downloads as a
  // dated file; three images of which one has a URL still take the folder way and give a folder
  // with one file.
  if (withImage.size() == 1) {
    // The result saved names its own file: another result's URL says nothing about its bytes.
    const GeneratedImageItem& item = items[withImage.first()];
    if (!item.url) return {{}, 0, failed(QStringLiteral("No image available for download"))};
    const platform::FileWriteResult saved =
        saveInto(downloads, item, QStringLiteral("Pictavo_") + dateText(localNow),
                 QStringLiteral("✅ Single image downloaded: "));
    return {saved.path, saved.ok() ? 1 : 0, saved.error};
  }

  // Everything is encoded before the folder is made, so a Download with nothing to write leaves
  // no empty folder behind.
  QList<std::pair<QString, QByteArray>> files;
  for (qsizetype i : withImage) {
    // Items without a URL or without usable bytes are passed over and the numbers keep their gaps:
    // if the second of four drops out, the files are 1, 3 and 4. Such a gap shows in the count,
    // not in the returned error.
    if (!items[i].url) continue;
    const PlannedFile file = planFile(items[i]);
    if (file.error.isEmpty())
      files.append({QString::number(i + 1) + QLatin1Char('.') + file.extension, file.data});
  }
  if (files.isEmpty()) return {{}, 0, failed(QStringLiteral("No images to download"))};

  const QString failure = QStringLiteral("Failed to create folder or save images: ");
  const platform::FileWriteResult folder =
      platform::createNewFolder(downloads, QStringLiteral("Pictavo_") + dateText(localNow));
  if (!folder.ok()) return {{}, 0, failed(failure + folder.error)};
  int count = 0;
  for (const auto& [name, data] : files) {
    const platform::FileWriteResult written = platform::writeNewFile(folder.path, name, data);
    if (!written.ok()) {
      // The folder made for it goes when nothing got into it; files written stay.
      if (count == 0) QDir().rmdir(folder.path);
      platform::finishedFolder(folder.path);
      // The first failed write ends the run. If the third of five files fails, the caller gets the
      // folder's path, a count of 2 and the error; if the first fails, the path is empty, since
      // the folder has just been removed.
      return {count ? folder.path : QString(), count, failed(failure + written.error)};
    }
    ++count;
  }
  // Once the folder has been made, both ways out call finishedFolder, the failing one above and
  // this one; a new early return between them would need it as well.
  platform::finishedFolder(folder.path);
  logLine(QStringLiteral("✅ %1 images downloaded to: ").arg(count) +
          platform::homeRelativePath(folder.path) + QLatin1Char('/'));
  return {folder.path, count, {}};
}

platform::FileWriteResult ResultImageFiles::writeDragCopy(const GeneratedImageItem& item,
                                                          const QString& prefix) {
  // A drag copy is asked for as PNG whatever the URL says, which is why the name below can end in
  // a fixed ".png".
  const QByteArray data = platform::imageFileData(
      item.image.value_or(QImage()), item.imageData.value_or(QByteArray()), QStringLiteral("png"));
  if (data.isEmpty()) return {{}, QStringLiteral("The image has no data to write")};
  // The first eight characters of a UUID come before its first hyphen, so the name gets eight hex
  // digits, as in prefix + "3F2A9C01.png", and repeated drags of one image get names of their own.
  const QString name = prefix +
                       QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper() +
                       QStringLiteral(".png");
  return platform::PrivateTempFolder::shared().write(name, data);
}
