#include "views/common/ViewStyle.h"

#include <QApplication>
#include <QWidget>

namespace viewstyle {

QFont systemFont(qreal points, QFont::Weight weight) {
  QFont font = QApplication::font();
  font.setPixelSize(qMax(1, qRound(points)));
  font.setWeight(weight);
  return font;
}

QColor primaryText(const QWidget* drawnIn) {
  const QPalette palette = drawnIn ? drawnIn->palette() : QApplication::palette();
  return palette.color(QPalette::WindowText);
}

QColor secondaryText(const QWidget* drawnIn) { return withAlpha(primaryText(drawnIn), 0.55); }

QColor withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(float(color.alphaF() * alpha));
  return color;
}

}  // namespace viewstyle
