/*
 * Fills a widget fixed at one unit high with a faint palette colour, looked up at each paint.
 */
#include "views/history/HairlineDivider.h"

#include <QPainter>

#include "views/common/ViewStyle.h"

HairlineDivider::HairlineDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void HairlineDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), viewstyle::withAlpha(viewstyle::primaryText(this), 0.1));
}
