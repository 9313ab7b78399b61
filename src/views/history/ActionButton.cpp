/*
 * Configures the base button with colour functions that receive the widget, so the primary text
 * colour is looked up at each call.
 */
#include "views/history/ActionButton.h"

#include "views/common/ViewStyle.h"

ActionButton::ActionButton(const QString& icon, std::optional<QColor> color, QWidget* parent)
    : CircleIconButton(icon, 28, 17, parent) {
  if (color) {
    // Captured by value, since the function outlives the constructor's argument.
    setSymbolColor([c = *color](const QWidget*) { return c; });
  } else {
    setSymbolColor(
        [](const QWidget* w) { return viewstyle::withAlpha(viewstyle::primaryText(w), 0.7); });
  }
  setFill([](const QWidget*) { return QColor(0, 0, 0, 0); },
          [](const QWidget* w) { return viewstyle::withAlpha(viewstyle::primaryText(w), 0.08); });
}
