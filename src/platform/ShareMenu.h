#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>
#include <functional>

class QWidget;

namespace platform {

struct ShareItem {
  QImage image;
  QByteArray bytes;  // the original file's bytes; may be empty
  QString url;       // may be empty
  QString fileName;  // the name Save As suggests and copies get; may be empty
};

// The app's sharing picker: a QMenu popped up at globalPos with "Copy Image" ("Copy 4 Images"
// for several), "Copy Link" (when an item has a URL: every URL, one a line), "Save As…" (a file
// dialog for one item, a folder for several) and "Open with Default App" (a copy in the private
// temporary folder, opened with QDesktopServices). The menu is a child of parent and deletes
// itself once closed.
//
// Copying puts on the clipboard what a file manager puts there for copied files: the images'
// copies among the CopiedImages (written off the main thread, kept after the run, the same
// file again for the same image) as a URI list and as
// GNOME's "copied files", and for a single image its picture as well, so that both an image
// editor and a file manager can paste it. report (while parent lives) confirms it ("Copied
// Image", "Copied 4 Images") or says it failed (isError).
class ShareMenu {
 public:
  using Report = std::function<void(const QString& message, bool isError)>;

  static void popup(const QList<ShareItem>& items, const QPoint& globalPos, QWidget* parent,
                    Report report = {});

  // The confirmation of a copy of count images.
  static QString copiedText(qsizetype count);
  // Several images whose copies could not all be written (one still goes as its picture).
  static inline const QString kCopyFailed = QStringLiteral("Could not copy the images");
};

}  // namespace platform
