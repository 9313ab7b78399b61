/*
 * Sizes and paints a list row from one set of constants, so the width it asks for fits the columns
 * it draws. The base class supplies the hover flag and calls activated, which runs the stored
 * action.
 */
#include "workspace/DropdownMenuItem.h"

#include <QPainter>
#include <QPainterPath>

#include "workspace/DropdownPainting.h"

DropdownMenuItem::DropdownMenuItem(QString title, bool isSelected, std::function<void()> action,
                                   QWidget* parent)
    : DropdownControl(parent),
      m_title(std::move(title)),
      m_isSelected(isSelected),
      m_action(std::move(action)) {
  setFont(dropdownpainting::textFont(font()));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize DropdownMenuItem::sizeHint() const {
  // The fixed part of the width is 20 + 14 + 8 = 42 pixels; the title's advance is added to it.
  const QFontMetrics metrics(font());
  return {
      kHorizontalPadding * 2 + kCheckColumnWidth + kSpacing + metrics.horizontalAdvance(m_title),
      kVerticalPadding * 2 + metrics.height()};
}

void DropdownMenuItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (isHovered()) {
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.08);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(shape, fill);
  }
  const QRectF check(kHorizontalPadding, 0, kCheckColumnWidth, height());
  if (m_isSelected)
    dropdownpainting::drawCheckmark(painter, check, palette().color(QPalette::Highlight));
  // Text starts at 10 + 14 + 8 = 32 even without a checkmark, so titles line up; a row that is too
  // narrow elides its title.
  const int textLeft = kHorizontalPadding + kCheckColumnWidth + kSpacing;
  const QRect textArea(textLeft, 0, width() - textLeft - kHorizontalPadding, height());
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(m_title, Qt::ElideRight, textArea.width()));
}

void DropdownMenuItem::activated() {
  // The action may close the list and delete this row.
  const std::function<void()> action = m_action;
  // The local copy keeps the callable alive while it runs; touch no member after this call.
  if (action) action();
}
