#pragma once

#include <QFont>
#include <QStringList>

class QPainter;

// The key caps a button shows for its shortcut: each key's text in the monospaced font, white at
// 0.7 on a rounded white fill at 0.18, side by side. The sizes are the button's.
namespace keycaps {

struct Look {
  int pixelSize = 13;
  qreal padX = 6;
  qreal padY = 3;
  qreal radius = 4;
  qreal spacing = 4;
};

QFont font(const Look& look);
qreal width(const QStringList& caps, const Look& look);
// The caps with their right edge at right, centred on centreY.
void paint(QPainter& painter, const QStringList& caps, const Look& look, qreal right,
           qreal centreY);

}  // namespace keycaps
