/*
 * Builds a drag with its picture and runs it, tying the caller's cleanup to the drag's destruction
 * rather than to the return of exec.
 */
#include "views/common/FileDrag.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QPointer>

namespace filedrag {

QDrag* make(QObject* source, QMimeData* mime, const QImage& picture, int thumbnail) {
  auto* drag = new QDrag(source);
  drag->setMimeData(mime);
  if (!picture.isNull()) {
    const QImage shown =
        picture.scaled(thumbnail, thumbnail, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    drag->setPixmap(QPixmap::fromImage(shown));
    // A 400 by 200 picture with thumbnail 64 becomes 64 by 32, held at (32, 16).
    drag->setHotSpot(QPoint(shown.width() / 2, shown.height() / 2));
  }
  return drag;
}

Qt::DropAction run(QDrag* drag, Qt::DropActions offered, Qt::DropAction defaultAction,
                   const Runner& runner, std::function<void()> over) {
  // Connected before the drag runs, so its deletion cannot be missed.
  if (over)
    QObject::connect(drag, &QObject::destroyed, QCoreApplication::instance(), std::move(over));
  if (!runner) return drag->exec(offered, defaultAction);
  const Qt::DropAction chosen = runner(*drag, offered);
  delete drag;
  return chosen;
}

}  // namespace filedrag
