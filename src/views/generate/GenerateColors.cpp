/*
 * Supplies fixed colours and a linear mix of two colours; the functions keep no state, and the
 * system colours come as light and dark pairs that the caller resolves.
 */
#include "views/generate/GenerateColors.h"

namespace generatecolors {

QColor accentBlue(bool hovered) {
  return hovered ? QColor::fromRgbF(0.0f, 0.42f, 0.92f) : QColor::fromRgbF(0.0f, 0.48f, 1.0f);
}

AdaptiveColor systemColor(SystemColor color) {
  switch (color) {
    case SystemColor::blue:
      return {QColor(0, 122, 255), QColor(10, 132, 255)};
    case SystemColor::purple:
      return {QColor(175, 82, 222), QColor(191, 90, 242)};
    case SystemColor::orange:
      return {QColor(255, 149, 0), QColor(255, 159, 10)};
    case SystemColor::pink:
      return {QColor(255, 45, 85), QColor(255, 55, 95)};
    case SystemColor::green:
      return {QColor(40, 205, 65), QColor(50, 215, 75)};
    case SystemColor::red:
      return {QColor(255, 59, 48), QColor(255, 69, 58)};
    // Gray leaves the switch and takes the return below, which also gives every path a value.
    case SystemColor::gray:
      break;
  }
  return {QColor(142, 142, 147), QColor(152, 152, 157)};
}

// Mixes each channel on its own: red 0 and 1 at t = 0.25 give 0.25. t is not clamped, so keep it
// within 0 to 1.
QColor blend(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                          float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t),
                          float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

}  // namespace generatecolors
