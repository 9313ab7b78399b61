#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>

class QWidget;

namespace platform {

struct ShareItem {
  QImage image;
  QByteArray bytes;  // the original file's bytes; may be empty
  QString url;       // may be empty
  QString fileName;  // the name Save As suggests and copies get; may be empty
};

// The app's sharing picker: a QMenu popped up at globalPos with "Copy Image" (the first image),
// "Copy Link" (when an item has a URL: every URL, one a line), "Save As…" (a file dialog for one
// item, a folder for several) and "Open with Default App" (a copy in the private temporary folder,
// opened with QDesktopServices). The menu is a child of parent and deletes itself once closed.
class ShareMenu {
 public:
  static void popup(const QList<ShareItem>& items, const QPoint& globalPos, QWidget* parent);
};

}  // namespace platform
