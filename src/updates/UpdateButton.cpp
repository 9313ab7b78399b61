/*
 * Paints a rounded "Update" button whose hover state is a flag that the enter and leave handlers
 * set before asking for a repaint. sizeHint and paintEvent each work out the resting capsule from
 * the font, text and padding, so the two formulas must stay alike or the drawing no longer fits
 * the widget.
 */
#include "updates/UpdateButton.h"

#include <QPainter>
#include <QPainterPath>

#include "views/common/ViewStyle.h"

UpdateButton::UpdateButton(qreal points, int horizontal, int vertical, QWidget* parent)
    : QAbstractButton(parent), m_padX(horizontal), m_padY(vertical) {
  setObjectName(QStringLiteral("updateButton"));
  setText(QStringLiteral("Update"));
  setFont(viewstyle::systemFont(points, QFont::DemiBold));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize UpdateButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // Room for the hover scale, so the grown capsule is never cut at the edges.
  const QSize content(metrics.horizontalAdvance(text()) + 2 * m_padX,
                      metrics.height() + 2 * m_padY);
  // Each side is rounded up to whole pixels: a 70 by 24 capsule asks for 72 by 25, since 1.4
  // becomes 2 and 0.48 becomes 1. Drawn centred, the grown 71.4 by 24.48 capsule still fits.
  return content + QSize(qCeil(content.width() * 0.02), qCeil(content.height() * 0.02));
}

void UpdateButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  m_hovered = true;
  update();
}

void UpdateButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  m_hovered = false;
  update();
}

void UpdateButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QFontMetrics metrics(font());
  const QSizeF content(metrics.horizontalAdvance(text()) + 2 * m_padX,
                       metrics.height() + 2 * m_padY);
  QRectF capsule(QPointF(0, 0), content);
  capsule.moveCenter(QRectF(rect()).center());
  // Hovered, the whole capsule grows about its centre.
  if (m_hovered) {
    painter.translate(capsule.center());
    painter.scale(1.02, 1.02);
    painter.translate(-capsule.center());
  }
  QPainterPath path;
  // A radius of half the height makes both ends semicircles.
  path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  painter.fillPath(path, palette().color(QPalette::Highlight));
  painter.setPen(palette().color(QPalette::HighlightedText));
  painter.drawText(capsule, Qt::AlignCenter, text());
}
