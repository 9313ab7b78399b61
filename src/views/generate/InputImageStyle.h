#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <functional>

#include "services/AdaptiveColor.h"

class QPainter;
class QVariantAnimation;
class QWidget;

// The look the tiles of the input image area share: the drop zone, the add tile and the
// example placeholders.
namespace inputimagestyle {


// A 6-radius rounded tile filled with the text colour at 0.05; its border goes from the text
// colour at 0.1, 1 wide, to blue at 0.5, 2 wide, as dragProgress goes from 0 to 1.
void paintTile(QPainter& painter, const QRectF& rect, qreal dragProgress, const QWidget* drawnIn);

// A symbol over a line of text, centred on the rect, at the given opacity.
struct TileLabel {
  QString symbol;
  qreal symbolPoints;
  QString text;
  qreal textPoints;
  qreal spacing;
  QColor color;
};
void paintTileLabel(QPainter& painter, const QRectF& rect, const TileLabel& label, qreal opacity);

// The 0.15 s ease-in-out of the drag and hover looks, between 0 and 1; calls step at each frame.
void setUpFade(QVariantAnimation& animation, QObject* receiver, std::function<void()> step);
void fadeTo(QVariantAnimation& animation, bool on);
// The look's progress: the animation's while it runs, else where the state puts it.
qreal fadeValue(const QVariantAnimation& animation, bool on);

}  // namespace inputimagestyle
