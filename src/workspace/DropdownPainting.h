#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>

class QPainter;
class QWidget;

// Drawing shared by the dropdown trigger, its list and its rows.
namespace dropdownpainting {

constexpr qreal kCornerRadius = 6;

// 13 points, the text size of the trigger and the rows.
QFont textFont(QFont base);
// The list and the trigger: control background, 1-point border inside the edge.
void drawBox(QPainter& painter, const QRectF& area, const QColor& fill, const QColor& border);
// A checkmark centred in area (rows of the list).
void drawCheckmark(QPainter& painter, const QRectF& area, const QColor& color);
// A downward chevron centred in area, turned by degrees about its centre.
void drawChevron(QPainter& painter, const QRectF& area, const QColor& color, qreal degrees);
// The palette's control background for what draws in widget.
QColor controlBackground(const QWidget* widget);

}  // namespace dropdownpainting
