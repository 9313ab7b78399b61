#pragma once

#include <QColor>

#include "services/AdaptiveColor.h"

// The named colours of the generate screen that the shared palette does not carry. Resolve
// them when painting, against the widget drawn in, so a theme switch shows at once.
namespace generatecolors {

// The blue of the Generate button and of a primary MetalButton (sRGB 0, 0.48, 1.0), and its
// hovered form (0, 0.42, 0.92). The same in light and dark.
QColor accentBlue(bool hovered = false);

// The platform's named system colours, each with its light and dark form.
enum class SystemColor { blue, purple, orange, pink, green, gray, red };
AdaptiveColor systemColor(SystemColor color);

// The colour a fraction t of the way from a to b, alpha included.
QColor blend(const QColor& a, const QColor& b, qreal t);

}  // namespace generatecolors
