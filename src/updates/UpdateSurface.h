#pragma once

#include <QRectF>

class QPainter;
class QWidget;

// The surface both update views draw on: a rounded shape filled with the stand-in of the
// material (or a solid fill), a soft shadow under it and a hairline border, all from the palette of
// the widget at paint time.
namespace updatesurface {

struct Look {
  qreal radius = 0;  // a capsule when it is half the height or more
  qreal shadowAlpha = 0;
  qreal shadowRadius = 0;
  qreal shadowOffsetY = 0;
  qreal borderAlphaLight = 0;
  qreal borderAlphaDark = 0;
  bool solidInLight = false;  // the palette's base colour in light mode, not the material
};

// Room to leave around the shape for its shadow.
int shadowMargin(const Look& look);
void paint(QPainter& painter, const QRectF& shape, const Look& look, const QWidget* drawnIn);

}  // namespace updatesurface
