/*
 * Builds the fonts, label colours, wrapped lines and tooltip markup that screens share, as free
 * functions that keep no state. The secondary colours are the primary ones with their alpha scaled
 * down, so they follow the palette.
 */
#include "views/common/ViewStyle.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QScrollArea>
#include <QTextLayout>
#include <QWidget>

namespace viewstyle {

QFont systemFont(qreal points, QFont::Weight weight) {
  QFont font = QApplication::font();
  // Qt rejects pixel sizes below 1, so a size that rounds to 0 becomes 1.
  font.setPixelSize(qMax(1, qRound(points)));
  font.setWeight(weight);
  return font;
}

QColor primaryText(const QWidget* drawnIn) {
  const QPalette palette = drawnIn ? drawnIn->palette() : QApplication::palette();
  return palette.color(QPalette::WindowText);
}

QColor secondaryText(const QWidget* drawnIn) { return withAlpha(primaryText(drawnIn), 0.55); }

QColor primaryText(const QPalette& palette, QPalette::ColorGroup group) {
  return palette.color(group, QPalette::WindowText);
}

QColor secondaryText(const QPalette& palette, QPalette::ColorGroup group) {
  return withAlpha(primaryText(palette, group), 0.55);
}

QColor withAlpha(QColor color, qreal alpha) {
  // Multiplies the existing alpha instead of replacing it: a colour already at 0.5 given 0.55 ends
  // near 0.275.
  color.setAlphaF(float(color.alphaF() * alpha));
  return color;
}

QStringList linesWithin(const QString& text, const QFont& font, qreal width, int maxLines) {
  const QFontMetricsF metrics(font);
  QTextLayout layout(text, font);
  QTextOption wrap;
  wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(wrap);
  layout.beginLayout();
  QStringList lines;
  while (lines.size() < maxLines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (lines.size() == maxLines - 1) {
      // The last permitted line gets all the remaining text, not just its own share, so the
      // ellipsis appears exactly when the rest doesn't fit. Collapsing whitespace turns later line
      // breaks into spaces.
      lines << metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
    } else {
      lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
  }
  layout.endLayout();
  return lines;
}

void setUpScrollColumn(QScrollArea& area) {
  area.setFrameShape(QFrame::NoFrame);
  area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area.setWidgetResizable(true);
  area.viewport()->setAutoFillBackground(false);
}

QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return {};
  // The leading tag makes Qt read the string as rich text, where the escaped characters show as
  // typed.
  return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped());
}

}  // namespace viewstyle
