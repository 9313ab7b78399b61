#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

// Values of the document database are QVariants restricted to eight kinds, so that the
// rest of the program can use Qt's containers directly:
//   null       QVariant::fromValue(nullptr)   (an invalid QVariant reads as null too)
//   bool       bool
//   integer    qint64 (int, qint32 and other integral types are accepted and stored as qint64)
//   double     double (a whole double stays a double)
//   string     QString
//   timestamp  QDateTime (UTC, millisecond precision)
//   list       QVariantList
//   map        QVariantMap
namespace backend {

enum class ValueKind { Null, Bool, Integer, Double, String, Timestamp, List, Map, Unsupported };

ValueKind kindOf(const QVariant& value);
const char* kindName(ValueKind kind);

QVariant nullValue();
QVariant timestampValue(const QDateTime& when);

// A whole number as records read field by field take it: an integer, or a double without a
// fractional part (in range); anything else is absent.
std::optional<qint64> wholeNumber(const QVariant& value);

// Brings a value into the canonical form above (integral types to qint64, timestamps to UTC,
// nested containers recursively); returns false when some part has no kind.
bool normalize(const QVariant& in, QVariant* out);

// Deep equality that keeps the kinds apart: integer 1, double 1.0 and "1" are all different.
bool valuesEqual(const QVariant& a, const QVariant& b);
bool mapsEqual(const QVariantMap& a, const QVariantMap& b);

// Total order over values of all kinds, as a hosted document database sorts them:
// null < bool < numbers (integers and doubles compared by value) < timestamp < string
// < list < map. Returns <0, 0 or >0.
int compareValues(const QVariant& a, const QVariant& b);

}  // namespace backend
