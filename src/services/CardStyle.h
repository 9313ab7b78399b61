#pragma once

#include <QPainterPath>
#include <QRectF>

class QPainter;
class QWidget;

// The card look of settings rows: a rounded shape of the given radius, a 1 px hairline border
// inside its edge, contents clipped to it. No fill.
QPainterPath cardShape(const QRectF& rect, qreal cornerRadius);
// Clips the painter to the card shape; paint the contents after this, then cardStyleBorder().
void cardStyleClip(QPainter& painter, const QRectF& rect, qreal cornerRadius);
// The border in SettingsManager::hairlineBorder(), resolved against the widget drawn in.
void cardStyleBorder(QPainter& painter, const QRectF& rect, qreal cornerRadius,
                     const QWidget* drawnIn);
