#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

#include "platform/FileWriter.h"
#include "workspace/GeneratedImageItem.h"

// The saving rules of result images, free of widgets: which name and which bytes a result gets
// in the Downloads folder and as a drag-out copy. Nothing here ever replaces an existing file.
// The functions that answer a result run synchronously on the caller's thread and wait for the
// disk; the views call the forms that take a context and done, which encode, write and sync on
// platform::fileWritePool() and hand the result to done on context's thread once the file is
// there (never once context is gone; the file is written all the same).
class ResultImageFiles {
 public:
  // "png", "jpg", "jpeg" or "webp", in the URL's own letter case, when the last segment of the
  // URL's path ends in one; "png" otherwise. The query, a fragment, a token and the host never
  // count.
  static QString extensionForURL(const QString& url);

  // What a file for item gets when extension is asked for: the item's original bytes when they
  // are in that format, else the image as JPEG for "jpg"/"jpeg" and as PNG for every other
  // extension, which is then "png" (a PNG is never named ".webp"). data is empty when there is
  // nothing to write (no image, or encoding failed).
  struct EncodedFile {
    QByteArray data;
    QString extension;
  };
  static EncodedFile encodedFile(const GeneratedImageItem& item, const QString& extension);
  // encodedFile's data.
  static QByteArray encodedImage(const GeneratedImageItem& item, const QString& extension);

  // "Pictavo_yyyy-MM-dd_HH-mm-ss.ext"
  static QString fileName(const QDateTime& localNow, const QString& extension);

  // One result into the Downloads folder (a tile's or the modal's download), named by fileName()
  // with the URL's extension ("png" without a URL; " (2)" when the name is taken; the modal,
  // which saves nothing without a URL, checks that first). Logs every failure with its own
  // line ("❌ Could not access Downloads folder", "❌ Failed to process image", "❌ Failed to
  // convert image to " + extension, "❌ Failed to save image: " + why) and the success as
  // successLogPrefix + "~/Downloads/" + the file name.
  static platform::FileWriteResult saveToDownloads(
      const GeneratedImageItem& item, const QDateTime& localNow,
      const QString& successLogPrefix = QStringLiteral("✅ Image downloaded: "));
  // The same under a name of the caller's: stem + "." + the extension (the floating preview's
  // "Pictavo_" + seconds since 1970).
  static platform::FileWriteResult saveToDownloadsNamed(
      const GeneratedImageItem& item, const QString& stem,
      const QString& successLogPrefix = QStringLiteral("✅ Image downloaded: "));
  using Saved = std::function<void(const platform::FileWriteResult&)>;
  static void saveToDownloads(
      const GeneratedImageItem& item, const QDateTime& localNow, QObject* context, Saved done,
      const QString& successLogPrefix = QStringLiteral("✅ Image downloaded: "));
  static void saveToDownloadsNamed(
      const GeneratedImageItem& item, const QString& stem, QObject* context, Saved done,
      const QString& successLogPrefix = QStringLiteral("✅ Image downloaded: "));

  // The Download action over a session's results. One result with an image: one file, as
  // saveToDownloads (logged "✅ Single image downloaded: "…; a result without URL is not saved:
  // "❌ No image available for download"). Several: a new folder "Pictavo_" + the date text
  // holding "1.png", "3.jpg"… named by each result's 1-based position among all results; results
  // without image or URL are skipped. On success path is the file or folder, count the files
  // written and error empty. A non-empty error means the Download failed (and was logged): count 0
  // means nothing was written and no folder is left; a write that fails midway keeps the files
  // written before it (count of them).
  struct DownloadResult {
    QString path;
    int count = 0;
    QString error;
  };
  static DownloadResult downloadAll(const QList<GeneratedImageItem>& items,
                                    const QDateTime& localNow);
  static void downloadAll(const QList<GeneratedImageItem>& items, const QDateTime& localNow,
                          QObject* context, std::function<void(const DownloadResult&)> done);

  // A PNG copy for a drag, in the run's private temporary folder (never Downloads): prefix + the
  // first 8 characters of a new UUID + ".png" (tiles use "Pictavo_", the modal
  // "Pictavo_DragDrop_"). Logs nothing: the callers' lines differ. Offer the drag with
  // Qt::CopyAction only and remove the copy with PrivateTempFolder::remove or removeLater.
  static platform::FileWriteResult writeDragCopy(const GeneratedImageItem& item,
                                                 const QString& prefix);
};
