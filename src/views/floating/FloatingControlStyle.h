#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

// The look the panel's prompt, menus and size boxes share: a rounded translucent fill that
// stands in for the platform's regular material, resolved from the palette at paint time.
namespace floatingcontrolstyle {

// Light: the palette's base colour over the panel; dark: a faint lift of the text colour.
QColor materialFill(const QWidget* drawnIn);
void paintMaterial(QPainter& painter, const QRectF& area, qreal radius, const QWidget* drawnIn);

}  // namespace floatingcontrolstyle
