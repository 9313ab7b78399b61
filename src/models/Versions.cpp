/*
 * Compares dotted version texts by turning each into a list of integers and walking both lists
 * place by place.
 */
#include "models/Versions.h"

#include <QList>
#include <QStringList>

namespace {

bool isSignedDecimal(const QString& piece) {
  qsizetype i = 0;
  if (i < piece.size() && (piece[i] == QLatin1Char('+') || piece[i] == QLatin1Char('-'))) ++i;
  if (i == piece.size()) return false;
  // Only ASCII digits pass, so "2-beta" is rejected as a whole.
  for (; i < piece.size(); ++i) {
    const char16_t ch = piece[i].unicode();
    if (ch < u'0' || ch > u'9') return false;
  }
  return true;
}

QList<qint64> versionNumbers(const QString& text) {
  QList<qint64> numbers;
  // Empty or dropped pieces leave no gap: "1..2" and "1.x.2" both become 1, 2.
  for (const QString& piece : text.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
    // toLongLong alone would also take surrounding spaces; the check keeps only plain numbers,
    // and ok is false beyond the 64-bit range.
    bool ok = false;
    const qint64 value = isSignedDecimal(piece) ? piece.toLongLong(&ok, 10) : 0;
    if (ok) numbers.append(value);
  }
  return numbers;
}

}  // namespace

int compareVersions(const QString& first, const QString& second) {
  const QList<qint64> a = versionNumbers(first);
  const QList<qint64> b = versionNumbers(second);
  const qsizetype length = std::max(a.size(), b.size());
  for (qsizetype i = 0; i < length; ++i) {
    // The shorter list is padded with zeros, so "1.2" equals "1.2.0"; "1.9" against "1.10" returns
    // 1 because 10 > 9.
    const qint64 x = i < a.size() ? a[i] : 0;
    const qint64 y = i < b.size() ? b[i] : 0;
    if (y > x) return 1;
    if (y < x) return -1;
  }
  return 0;
}
