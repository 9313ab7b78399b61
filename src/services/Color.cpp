/*
 * Turns hexadecimal text into a colour in three steps: trim both ends, read the leading digits as
 * one number, then let the trimmed length decide how its bits split into channels.
 */
#include "services/Color.h"

namespace {
bool isLetterOrDigit(QChar c) { return c.isLetterOrNumber(); }

// Reads an unsigned hexadecimal number from the start of the text (an optional "0x" first),
// stopping at the first other character; 0 when no digit can be read.
quint64 leadingHexNumber(const QString& text) {
  int i = 0;
  if (text.size() >= 2 && text[0] == QLatin1Char('0') &&
      (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X')))
    i = 2;
  quint64 n = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    int digit = -1;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    if (digit < 0) break;
    // Each digit takes four bits. Very long text pushes its first digits out of the top, which
    // does no harm because only lengths 3, 6 and 8 use the number.
    n = (n << 4) | quint64(digit);
  }
  return n;
}
}  // namespace

QColor colorFromHex(const QString& hex) {
  int begin = 0;
  int end = hex.size();
  while (begin < end && !isLetterOrDigit(hex[begin])) ++begin;
  while (end > begin && !isLetterOrDigit(hex[end - 1])) --end;
  const QString trimmed = hex.mid(begin, end - begin);
  const quint64 n = leadingHexNumber(trimmed);
  // Opaque black, kept when the length matches no case.
  int a = 255, r = 0, g = 0, b = 0;
  switch (trimmed.size()) {
    case 3:
      // Multiplying by 17 doubles a digit: "F80" gives 15, 8 and 0, hence 255, 136 and 0, the same
      // as "FF8800".
      r = int((n >> 8) * 17);
      g = int(((n >> 4) & 15) * 17);
      b = int((n & 15) * 17);
      break;
    case 6:
      r = int((n >> 16) & 255);
      g = int((n >> 8) & 255);
      b = int(n & 255);
      break;
    case 8:
      // Alpha comes first: "80FF0000" is red at alpha 128.
      a = int((n >> 24) & 255);
      r = int((n >> 16) & 255);
      g = int((n >> 8) & 255);
      b = int(n & 255);
      break;
    default:
      break;
  }
  return QColor::fromRgb(r, g, b, a);
}
