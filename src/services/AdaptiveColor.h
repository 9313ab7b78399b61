#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

// A pair of colours, one for the light and one for the dark appearance. It resolves against
// the appearance of whatever draws it (a widget's palette), not against the chosen theme.
struct AdaptiveColor {
  QColor light;
  QColor dark;

  QColor resolved(bool darkAppearance) const { return darkAppearance ? dark : light; }
  QColor resolved(const QPalette& palette) const { return resolved(isDark(palette)); }
  QColor resolved(const QWidget* drawnIn) const;

  // A palette is dark when its window colour is; anything else counts as light.
  static bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
  }
  bool operator==(const AdaptiveColor& other) const = default;
};
