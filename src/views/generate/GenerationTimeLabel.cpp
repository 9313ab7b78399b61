/*
 * Draws a line of text character by character, giving each digit a cell as wide as the font's
 * widest digit and other characters their natural width. sizeHint and paintEvent apply the same
 * width rule, so a change to one must be made in the other or the text will no longer fit its
 * widget.
 */
#include "views/generate/GenerationTimeLabel.h"

#include <QFontMetricsF>
#include <QPainter>

#include "views/common/ViewStyle.h"

GenerationTimeLabel::GenerationTimeLabel(QWidget* parent) : QWidget(parent) {
  setFont(viewstyle::systemFont(13));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void GenerationTimeLabel::setText(const QString& text) {
  if (text == m_text) return;
  // Going from "9.9 sec" to "10.0 sec" adds a character and asks for a new layout; "10.0" to
  // "10.1" only repaints.
  const bool resized = text.size() != m_text.size();
  m_text = text;
  if (resized) updateGeometry();
  update();
}

qreal GenerationTimeLabel::digitAdvance() const {
  const QFontMetricsF fm(font());
  qreal widest = 0;
  for (char c = '0'; c <= '9'; ++c) widest = qMax(widest, fm.horizontalAdvance(QChar(c)));
  return widest;
}

qreal GenerationTimeLabel::textWidth(const QString& text) const {
  const QFontMetricsF fm(font());
  const qreal digit = digitAdvance();
  qreal width = 0;
  for (const QChar c : text) width += c.isDigit() ? digit : fm.horizontalAdvance(c);
  return width;
}

QSize GenerationTimeLabel::sizeHint() const {
  const QFontMetricsF fm(font());
  return QSize(qCeil(textWidth(m_text)) + 1, qCeil(fm.height()));
}

void GenerationTimeLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(viewstyle::withAlpha(viewstyle::primaryText(this), 0.7));
  const QFontMetricsF fm(font());
  const qreal digit = digitAdvance();
  qreal x = 0;
  // Centres the line vertically: with height 20, line height 16 and ascent 12 the baseline is at
  // 14.
  const qreal baseline = (height() - fm.height()) / 2 + fm.ascent();
  for (const QChar c : m_text) {
    const qreal advance = c.isDigit() ? digit : fm.horizontalAdvance(c);
    // A digit sits in the middle of its cell.
    const qreal offset = c.isDigit() ? (digit - fm.horizontalAdvance(c)) / 2 : 0;
    painter.drawText(QPointF(x + offset, baseline), QString(c));
    x += advance;
  }
}
