#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStringList>

class QScrollArea;
class QWidget;

// The text looks the onboarding, settings and plans screens share: the system font at a size in
// points (one point a device-independent pixel), and the label colours of the window's palette.
namespace viewstyle {

QFont systemFont(qreal points, QFont::Weight weight = QFont::Normal);
// Primary, secondary (half strength) and tertiary label colours of the palette drawn in.
QColor primaryText(const QWidget* drawnIn);
QColor secondaryText(const QWidget* drawnIn);
// The same of one colour group of a palette (the disabled one dims both).
QColor primaryText(const QPalette& palette, QPalette::ColorGroup group);
QColor secondaryText(const QPalette& palette, QPalette::ColorGroup group);
QColor withAlpha(QColor color, qreal alpha);

// The text wrapped into at most maxLines lines of the width, the last elided when more would
// follow; a word longer than the width breaks inside itself rather than running past the edge.
QStringList linesWithin(const QString& text, const QFont& font, qreal width, int maxLines);

// Makes the area a column of a screen: it scrolls vertically without scroll bars, never
// sideways, and shows the screen's background through.
void setUpScrollColumn(QScrollArea& area);

// Outside text (a prompt) as a tooltip: escaped, so a tooltip never reads it as markup, with its
// own line breaks and runs of spaces kept. Empty for empty text, which shows no tooltip.
QString plainToolTip(const QString& text);

}  // namespace viewstyle
