#pragma once

#include <QDrag>
#include <QImage>
#include <functional>

class QMimeData;

// A drag that hands files to other applications. Qt owns a QDrag once it has started and
// deletes it when the exchange is over: on X11 the target asks for the data only after exec()
// has returned, and answers that it is done later still, so a drag deleted by its caller, or
// made on the stack, reaches the target with an empty list of files. What was made for the drag
// (its copies) is let go only once Qt is done with it.
namespace filedrag {

// What runs a drag in place of QDrag::exec: a test's stand-in; the drag is deleted once it
// returns, as nothing of Qt's has taken it.
using Runner = std::function<Qt::DropAction(QDrag& drag, Qt::DropActions offered)>;

// A drag of mime from source (which owns it: drops inside the app know where it came from),
// showing picture scaled to fit thumbnail points, held at its centre.
QDrag* make(QObject* source, QMimeData* mime, const QImage& picture, int thumbnail);

// Runs drag with the actions offered (defaultAction preferred) and returns what the target
// chose; over runs once the exchange is over and the drag is gone (on the main thread, also
// when the drag never started).
Qt::DropAction run(QDrag* drag, Qt::DropActions offered, Qt::DropAction defaultAction,
                   const Runner& runner, std::function<void()> over);

}  // namespace filedrag
