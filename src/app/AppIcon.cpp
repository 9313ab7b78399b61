/*
 * Renders the SVG icon into square images at four sizes and builds the window icon from them. One
 * mutex guards the shared list, and an empty list means that nothing has been drawn yet.
 */
#include "app/AppIcon.h"

#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

const char kFile[] = ":/icons/pictavo.svg";
// What the X window icon carries for a scalable icon.
constexpr int kSizes[] = {16, 32, 64, 128};

QMutex g_mutex;
// Images rather than pixmaps, because a worker thread can paint a QImage while QPixmap belongs to
// the GUI thread.
QList<QImage> g_pictures;

}  // namespace

void appicon::prepare() {
  QMutexLocker lock(&g_mutex);
  if (!g_pictures.isEmpty()) return;
  QSvgRenderer renderer(QString::fromLatin1(kFile));
  if (!renderer.isValid()) return;
  renderer.setAspectRatioMode(Qt::KeepAspectRatio);
  for (const int size : kSizes) {
    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    g_pictures.append(picture);
  }
}

QIcon appicon::windowIcon() {
  QMutexLocker lock(&g_mutex);
  if (g_pictures.isEmpty()) return QIcon(QString::fromLatin1(kFile));
  QIcon icon;
  for (const QImage& picture : std::as_const(g_pictures))
    icon.addPixmap(QPixmap::fromImage(picture));
  return icon;
}
