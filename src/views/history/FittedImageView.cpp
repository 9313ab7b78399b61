#include "views/history/FittedImageView.h"

#include <QPainter>

void FittedImageView::setImage(const QImage& image) {
  if (image.cacheKey() == m_image.cacheKey()) return;
  m_image = image;
  update();
}

void FittedImageView::paintEvent(QPaintEvent*) {
  if (m_image.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSizeF size = QSizeF(m_image.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
  const QRectF target(QRectF(rect()).center() - QPointF(size.width() / 2, size.height() / 2), size);
  painter.drawImage(target, m_image);
}
