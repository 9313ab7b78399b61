#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <Qt>
#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

// The file chooser for input images: the desktop's own (the portal's FileChooser over D-Bus)
// where the desktop offers one, else Qt's dialog. It opens in the folder files were last chosen
// from, else the Pictures folder, else home; each accepted choice remembers its folder in the
// user defaults.
namespace platform::FileChooser {

struct Request {
  QString title;
  bool multiple = true;
  QString nameFilter;  // one Qt filter: "Images (*.png *.jpg ...)"
  // The window the chooser belongs to: Qt's dialog is its child, the desktop's is placed over
  // it. Without one, the active window.
  QWidget* parent = nullptr;
  Qt::WindowModality modality = Qt::ApplicationModal;  // of Qt's dialog
};
// The chosen paths in order, or std::nullopt when the user cancelled (or no chooser could open).
using Answer = std::function<void(std::optional<QStringList>)>;
// Called with Qt's dialog when that is the chooser, once it shows.
using Shown = std::function<void(QFileDialog*)>;

// Opens the chooser and returns at once; `answer` runs once, later, on the main thread, and not
// at all when `context` is gone by then. Qt's dialog goes with the context.
void open(const Request& request, QObject* context, Answer answer, Shown shown = {});

// Where the next chooser opens.
QString startFolder();
// The folder of the first path is where the next chooser opens.
void rememberChoice(const QStringList& paths);

}  // namespace platform::FileChooser
