#pragma once

#include <QtGlobal>

class QWidget;

// The card look of the input fields: a 1-px hairline inside a rounded rectangle over the whole
// widget, no fill of its own, in the colour of the appearance it is drawn in. Call from the
// widget's paint event.
void drawCardOutline(QWidget& widget, qreal cornerRadius);
