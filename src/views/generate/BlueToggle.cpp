/*
 * Resolves the system blue against this widget when it is shown and after each palette change, so
 * the colour follows the current appearance.
 */
#include "views/generate/BlueToggle.h"

#include <QEvent>

#include "views/generate/GenerateColors.h"

void BlueToggle::changeEvent(QEvent* event) {
  SmallToggle::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyColor();
}

void BlueToggle::showEvent(QShowEvent* event) {
  SmallToggle::showEvent(event);
  applyColor();
}

void BlueToggle::applyColor() {
  setOnColor(generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(this));
}
