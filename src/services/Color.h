#pragma once

#include <QColor>
#include <QString>

// An sRGB colour from hexadecimal text: "RGB", "RRGGBB" or "AARRGGBB", with anything that is
// not a letter or digit trimmed from both ends ("#FF8800"); any other length is opaque black.
QColor colorFromHex(const QString& hex);
