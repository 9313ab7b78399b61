#pragma once

#include <QtGlobal>
#include <cmath>
#include <limits>

// 64-bit arithmetic that stops at the limits instead of wrapping: catalog prices and counts are
// outside input, and a figure far beyond any real price must still read as very large.
namespace saturating {

inline qint64 multiply(qint64 a, qint64 b) {
  qint64 product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) != (b < 0) ? std::numeric_limits<qint64>::min()
                            : std::numeric_limits<qint64>::max();
}

// Drops the fraction (towards zero); values beyond the range give the nearest limit, NaN 0.
inline qint64 truncated(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is the first double above the range; -2^63 is the lowest value inside it.
  if (value >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(value);
}

}  // namespace saturating
