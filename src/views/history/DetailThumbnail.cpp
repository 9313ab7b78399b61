#include "views/history/DetailThumbnail.h"

#include <QPainter>
#include <QPainterPath>

#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"

DetailThumbnail::DetailThumbnail(const QImage& image, int size, Outline outline, bool marked,
                                 QWidget* parent)
    : QAbstractButton(parent), m_image(image), m_outline(outline), m_marked(marked) {
  setProperty("thumbnail", true);
  setFixedSize(size, size);
  setFocusPolicy(Qt::NoFocus);
}

void DetailThumbnail::setMarked(bool marked) {
  if (marked == m_marked) return;
  m_marked = marked;
  update();
}

void DetailThumbnail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(rect());
  QPainterPath clip;
  clip.addRoundedRect(box, 6, 6);
  painter.setClipPath(clip);
  if (!m_image.isNull()) {
    const QSizeF filled = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(box.center() - QPointF(filled.width() / 2, filled.height() / 2), filled);
    painter.drawImage(target, m_image);
  }
  painter.setClipping(false);
  QColor stroke;
  qreal line = 2;
  if (m_outline == Outline::markedOnly) {
    if (m_marked) stroke = palette().color(QPalette::Highlight);
  } else if (m_marked) {
    stroke = generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(this);
  } else {
    stroke = viewstyle::withAlpha(viewstyle::primaryText(this), 0.1);
    line = 1;
  }
  if (!stroke.isValid()) return;
  painter.setPen(QPen(stroke, line));
  painter.setBrush(Qt::NoBrush);
  const qreal inset = line / 2;
  painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), 6 - inset, 6 - inset);
}
