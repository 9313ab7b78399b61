#pragma once

#include <QColor>
#include <QFont>

class QWidget;

// The text looks the onboarding, settings and plans screens share: the system font at a size in
// points (one point a device-independent pixel), and the label colours of the window's palette.
namespace viewstyle {

QFont systemFont(qreal points, QFont::Weight weight = QFont::Normal);
// Primary, secondary (half strength) and tertiary label colours of the palette drawn in.
QColor primaryText(const QWidget* drawnIn);
QColor secondaryText(const QWidget* drawnIn);
QColor withAlpha(QColor color, qreal alpha);

}  // namespace viewstyle
