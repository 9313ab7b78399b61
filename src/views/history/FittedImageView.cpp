#include "views/history/FittedImageView.h"

#include <QPainter>

void FittedImageView::setImage(const QImage& image) {
  if (image.cacheKey() == m_picture.image().cacheKey()) return;
  m_picture.setImage(image);
  update();
}

void FittedImageView::paintEvent(QPaintEvent*) {
  const QImage& image = m_picture.image();
  if (image.isNull()) return;
  QPainter painter(this);
  const QSizeF size = QSizeF(image.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
  const QRectF target(QRectF(rect()).center() - QPointF(size.width() / 2, size.height() / 2), size);
  m_picture.paint(painter, target);
}
