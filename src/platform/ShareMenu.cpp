#include "platform/ShareMenu.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include "platform/AtomicWrite.h"
#include "platform/CopiedImages.h"
#include "platform/FileWriter.h"
#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"

namespace platform {

namespace {

QImage imageOf(const ShareItem& item) {
  if (!item.image.isNull()) return item.image;
  return QImage::fromData(item.bytes);
}

// The item's own name, or a neutral one ("Image.png", "Image 2.png" for the second of several).
QString suggestedName(const ShareItem& item, qsizetype index, qsizetype count) {
  if (!item.fileName.isEmpty()) return item.fileName;
  return count > 1 ? QStringLiteral("Image %1.png").arg(index + 1) : QStringLiteral("Image.png");
}

// name with the extension its bytes will have: "photo.webp" stays when the bytes are WebP, and
// becomes "photo.png" when they have to be encoded.
QString nameForData(const ShareItem& item, const QString& name) {
  const QFileInfo info(name);
  const QString extension = imageFileExtension(item.bytes, info.suffix());
  if (extension == info.suffix()) return name;
  const QString base = info.suffix().isEmpty() ? name : info.completeBaseName();
  return base + QLatin1Char('.') + extension;
}

QByteArray dataFor(const ShareItem& item, const QString& name) {
  return imageFileData(imageOf(item), item.bytes, QFileInfo(name).suffix());
}

void reportSaveFailure(QWidget* parent, const QString& error) {
  pictavo::logLine(QStringLiteral("❌ Failed to save image: ") + error);
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Could not save the image"),
                              QStringLiteral("Could not save the image"), QMessageBox::Ok, parent);
  box->setInformativeText(error);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// The file the user named in the dialog (its replacement confirmed there), with the extension
// corrected to what the bytes are, in which case a new name is found rather than replacing one.
// Encoded, written and synced on the file write pool; a failure is shown once it is known.
void saveOne(const ShareItem& item, const QString& chosenPath, QWidget* parent) {
  writeInBackground(
      parent,
      [item, chosenPath]() -> FileWriteResult {
        const QFileInfo chosen(chosenPath);
        const QString name = nameForData(item, chosen.fileName());
        const QByteArray data = dataFor(item, name);
        if (data.isEmpty()) return {{}, QStringLiteral("The image has no data")};
        if (name != chosen.fileName()) return writeNewFile(chosen.absolutePath(), name, data);
        const auto error = writeFileAtomically(chosen.absoluteFilePath(), data);
        return error ? FileWriteResult{{}, *error} : FileWriteResult{chosen.absoluteFilePath(), {}};
      },
      [parent](const FileWriteResult& result) {
        if (!result.ok()) return reportSaveFailure(parent, result.error);
        pictavo::logLine(QStringLiteral("✅ Image saved: ") + homeRelativePath(result.path));
      });
}

// Each a new file in the folder, in order; the first failure ends it and is shown.
void saveAllInto(const QList<ShareItem>& items, const QString& folder, QWidget* parent) {
  writeInBackground(
      parent,
      [items, folder]() -> FileWriteResult {
        for (qsizetype i = 0; i < items.size(); ++i) {
          const QString name = nameForData(items[i], suggestedName(items[i], i, items.size()));
          const QByteArray data = dataFor(items[i], name);
          if (data.isEmpty()) continue;
          const FileWriteResult result = writeNewFile(folder, name, data);
          if (!result.ok()) return result;
          pictavo::logLine(QStringLiteral("✅ Image saved: ") + homeRelativePath(result.path));
        }
        return {folder, {}};
      },
      [parent](const FileWriteResult& result) {
        if (!result.ok()) reportSaveFailure(parent, result.error);
      });
}

void saveAs(const QList<ShareItem>& items, QWidget* parent) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("shareSaveDialog"));
  const QString folder = downloadsFolder().isEmpty() ? QDir::homePath() : downloadsFolder();
  if (items.size() == 1) {
    const QString name = nameForData(items[0], suggestedName(items[0], 0, 1));
    dialog->setWindowTitle(QStringLiteral("Save Image"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QFileInfo(name).suffix());
    dialog->setDirectory(folder);
    dialog->selectFile(name);
  } else {
    dialog->setWindowTitle(QStringLiteral("Save Images Into"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setDirectory(folder);
  }
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [items, dialog](const QString& path) {
                     QWidget* owner = dialog->parentWidget();
                     if (items.size() == 1)
                       saveOne(items[0], path, owner);
                     else
                       saveAllInto(items, path, owner);
                   });
  dialog->open();
}

// The items' copies among the copied images (they outlive the run, as the clipboard may),
// named as Save As would name them; the error of the first that could not be written.
struct Copies {
  QList<QUrl> files;
  QString error;
  QImage single;  // the picture, when there is one item
};

Copies writeCopies(const QList<ShareItem>& items) {
  Copies copies;
  for (qsizetype i = 0; i < items.size(); ++i) {
    const QString name = nameForData(items[i], suggestedName(items[i], i, items.size()));
    const QByteArray data = dataFor(items[i], name);
    const FileWriteResult copy = data.isEmpty()
                                     ? FileWriteResult{{}, QStringLiteral("the image has no data")}
                                     : CopiedImages::keep(name, data);
    if (!copy.ok()) {
      copies.error = copy.error;
      return copies;
    }
    copies.files.append(QUrl::fromLocalFile(copy.path));
  }
  return copies;
}

// What a file manager puts on the clipboard for copied files, and the picture of a single one.
QMimeData* clipboardData(const QList<QUrl>& files, const QImage& single) {
  auto* data = new QMimeData;
  if (!single.isNull()) data->setImageData(single);
  if (files.isEmpty()) return data;
  data->setUrls(files);
  QByteArray copied = "copy";
  for (const QUrl& file : files) copied += '\n' + file.toEncoded();
  data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
  return data;
}

void copyImages(const QList<ShareItem>& items, const QPointer<QWidget>& owner,
                const ShareMenu::Report& report) {
  const auto tell = [owner, report](const QString& message, bool isError) {
    if (owner && report) report(message, isError);
  };
  // Encoding and writing the copies is work for a worker; the clipboard is the main thread's.
  auto copies = std::make_shared<Copies>();
  writeInBackground(
      QCoreApplication::instance(),
      [items, copies]() -> FileWriteResult {
        *copies = writeCopies(items);
        if (items.size() == 1) copies->single = imageOf(items.first());
        return copies->error.isEmpty() ? FileWriteResult{QStringLiteral("copies"), {}}
                                       : FileWriteResult{{}, copies->error};
      },
      [count = items.size(), copies, tell](const FileWriteResult&) {
        const QImage& single = copies->single;
        if (!copies->error.isEmpty()) {
          pictavo::logLine(QStringLiteral("❌ Failed to copy image: ") + copies->error);
          // One picture still pastes without its file; several would be a part of them.
          if (single.isNull()) return tell(ShareMenu::kCopyFailed, true);
          copies->files.clear();
        }
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setMimeData(clipboardData(copies->files, single));
        pictavo::logLine(count == 1 ? QStringLiteral("✅ Image copied to clipboard")
                                    : QStringLiteral("✅ %1 images copied to clipboard").arg(count));
        tell(ShareMenu::copiedText(count), false);
      });
}

// The default app reads the copy after we return, so it stays until the run ends.
void openWithDefaultApp(const QList<ShareItem>& items) {
  for (qsizetype i = 0; i < items.size(); ++i) {
    const QString wanted = items[i].fileName.isEmpty()
                               ? QStringLiteral("Pictavo_Share_") +
                                     QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) +
                                     QStringLiteral(".png")
                               : items[i].fileName;
    const QString name = nameForData(items[i], wanted);
    const QByteArray data = dataFor(items[i], name);
    if (data.isEmpty()) {
      pictavo::logLine(QStringLiteral("❌ Failed to open image: the image has no data"));
      continue;
    }
    const FileWriteResult copy = PrivateTempFolder::shared().write(name, data);
    if (!copy.ok()) {
      pictavo::logLine(QStringLiteral("❌ Failed to open image: ") + copy.error);
      continue;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(copy.path)))
      pictavo::logLine(QStringLiteral("❌ Failed to open image: no app opens ") + name);
    else
      pictavo::logLine(QStringLiteral("✅ Opened with the default app: ") + name);
  }
}

}  // namespace

QString ShareMenu::copiedText(qsizetype count) {
  return count == 1 ? QStringLiteral("Copied Image")
                    : QStringLiteral("Copied %1 Images").arg(count);
}

void ShareMenu::popup(const QList<ShareItem>& items, const QPoint& globalPos, QWidget* parent,
                      Report report) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("shareMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<QWidget> owner(parent);

  QList<ShareItem> pictures;
  QStringList urls;
  for (const ShareItem& item : items) {
    if (!item.image.isNull() || !item.bytes.isEmpty()) pictures.append(item);
    if (!item.url.isEmpty()) urls.append(item.url);
  }

  const QString copyTitle = pictures.size() > 1
                                ? QStringLiteral("Copy %1 Images").arg(pictures.size())
                                : QStringLiteral("Copy Image");
  QAction* copyImage = menu->addAction(
      copyTitle, menu, [pictures, owner, report] { copyImages(pictures, owner, report); });
  copyImage->setEnabled(!pictures.isEmpty());
  if (!urls.isEmpty())
    menu->addAction(QStringLiteral("Copy Link"), menu, [urls, owner, report] {
      QGuiApplication::clipboard()->setText(urls.join(QLatin1Char('\n')));
      pictavo::logLine(QStringLiteral("✅ URL copied to clipboard"));
      if (owner && report) report(QStringLiteral("Copied URL"), false);
    });
  menu->addSeparator();
  QAction* save = menu->addAction(QStringLiteral("Save As…"), menu,
                                  [items, owner] { saveAs(items, owner.data()); });
  QAction* open = menu->addAction(QStringLiteral("Open with Default App"), menu,
                                  [items] { openWithDefaultApp(items); });
  save->setEnabled(!items.isEmpty());
  open->setEnabled(!items.isEmpty());
  menu->popup(globalPos);
}

}  // namespace platform
