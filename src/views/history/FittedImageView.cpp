#include "views/history/FittedImageView.h"

#include <QPainter>

void FittedImageView::setImage(const QImage& image) {
  if (image.cacheKey() == m_picture.image().cacheKey()) return;
  m_picture.setImage(image);
  update();
  // Hovered, the input shows at once: its copy is asked for now, where the view has its place.
  if (isVisible() || testAttribute(Qt::WA_Resized))
    m_picture.prepare(target(), devicePixelRatioF());
}

QRectF FittedImageView::target() const {
  const QImage& image = m_picture.image();
  const QSizeF size = QSizeF(image.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
  return QRectF(QRectF(rect()).center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void FittedImageView::paintEvent(QPaintEvent*) {
  if (m_picture.image().isNull()) return;
  QPainter painter(this);
  m_picture.paint(painter, target());
}
