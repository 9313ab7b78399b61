/*
 * Sorts QVariants into kinds and builds conversion, equality and ordering on that classification.
 * kindOf() is the gate: the other operations branch on its answer, so a newly accepted type must
 * be handled there first and then in each switch. Lists and maps are walked recursively. Equality
 * and ordering differ on purpose: integer 1 and double 1.0 are unequal, yet they compare as 0.
 */
#include "backend/Value.h"

#include <QTimeZone>
#include <cmath>

namespace backend {

ValueKind kindOf(const QVariant& value) {
  if (!value.isValid()) return ValueKind::Null;
  switch (value.metaType().id()) {
    case QMetaType::Nullptr:
      return ValueKind::Null;
    case QMetaType::Bool:
      return ValueKind::Bool;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return ValueKind::Integer;
    case QMetaType::ULongLong:
    case QMetaType::ULong:
      // Integers are kept as qint64, so an unsigned value above its maximum has no kind instead of
      // wrapping to a negative number.
      return value.toULongLong() <= quint64(std::numeric_limits<qint64>::max())
                 ? ValueKind::Integer
                 : ValueKind::Unsupported;
    case QMetaType::Double:
    case QMetaType::Float:
      return ValueKind::Double;
    case QMetaType::QString:
      return ValueKind::String;
    case QMetaType::QDateTime:
      // An invalid date has no kind, so normalize() refuses it.
      return value.toDateTime().isValid() ? ValueKind::Timestamp : ValueKind::Unsupported;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
      return ValueKind::List;
    case QMetaType::QVariantMap:
      return ValueKind::Map;
    default:
      return ValueKind::Unsupported;
  }
}

const char* kindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return "Bool";
    case ValueKind::Integer: return "Int";
    case ValueKind::Double: return "Double";
    case ValueKind::String: return "String";
    case ValueKind::Timestamp: return "Timestamp";
    case ValueKind::List: return "Array";
    case ValueKind::Map: return "Dictionary";
    case ValueKind::Unsupported: return "Unsupported";
  }
  return "Unsupported";
}

QVariant nullValue() { return QVariant::fromValue(nullptr); }

QVariant timestampValue(const QDateTime& when) {
  // Only the representation changes, not the instant: 12:00 at +02:00 becomes 10:00 UTC.
  QDateTime utc = when.toUTC();
  utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second(),
                    utc.time().msec()));
  return QVariant(utc);
}

std::optional<qint64> wholeNumber(const QVariant& value) {
  switch (kindOf(value)) {
    case ValueKind::Integer:
      return value.toLongLong();
    case ValueKind::Double: {
      const double d = value.toDouble();
      // The bound lies just below 2^63 (about 9.22e18), so the cast cannot overflow. 3.0 gives 3,
      // while 2.5, NaN and the infinities give nothing.
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return qint64(d);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// Writes *out only on success. Containers are built in a local first, so a failure deep inside
// leaves the caller's value untouched.
bool normalize(const QVariant& in, QVariant* out) {
  switch (kindOf(in)) {
    case ValueKind::Null: *out = nullValue(); return true;
    case ValueKind::Bool: *out = QVariant(in.toBool()); return true;
    case ValueKind::Integer: *out = QVariant(qint64(in.toLongLong())); return true;
    case ValueKind::Double: *out = QVariant(in.toDouble()); return true;
    case ValueKind::String: *out = QVariant(in.toString()); return true;
    case ValueKind::Timestamp: *out = timestampValue(in.toDateTime()); return true;
    case ValueKind::List: {
      QVariantList list;
      const QVariantList src = in.toList();
      list.reserve(src.size());
      for (const QVariant& item : src) {
        QVariant n;
        // One item without a kind rejects the whole list, and through the recursion whatever
        // contains it.
        if (!normalize(item, &n)) return false;
        list.append(n);
      }
      *out = list;
      return true;
    }
    case ValueKind::Map: {
      QVariantMap map;
      const QVariantMap src = in.toMap();
      for (auto it = src.cbegin(); it != src.cend(); ++it) {
        QVariant n;
        if (!normalize(it.value(), &n)) return false;
        map.insert(it.key(), n);
      }
      *out = map;
      return true;
    }
    case ValueKind::Unsupported: return false;
  }
  return false;
}

bool mapsEqual(const QVariantMap& a, const QVariantMap& b) {
  if (a.size() != b.size()) return false;
  // QVariantMap iterates in key order, so equal maps line up pair by pair. The size check above
  // keeps ib from running past its end.
  for (auto ia = a.cbegin(), ib = b.cbegin(); ia != a.cend(); ++ia, ++ib) {
    if (ia.key() != ib.key() || !valuesEqual(ia.value(), ib.value())) return false;
  }
  return true;
}

bool valuesEqual(const QVariant& a, const QVariant& b) {
  const ValueKind ka = kindOf(a), kb = kindOf(b);
  if (ka != kb) return false;
  switch (ka) {
    case ValueKind::Null: return true;
    case ValueKind::Bool: return a.toBool() == b.toBool();
    case ValueKind::Integer: return a.toLongLong() == b.toLongLong();
    case ValueKind::Double: {
      const double x = a.toDouble(), y = b.toDouble();
      // NaN differs from itself under ==, so two NaNs are matched explicitly; otherwise a document
      // holding one would never equal its own copy.
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case ValueKind::String: return a.toString() == b.toString();
    // QDateTime compares instants, so the same moment in two time zones is equal.
    case ValueKind::Timestamp: return a.toDateTime() == b.toDateTime();
    case ValueKind::List: {
      const QVariantList la = a.toList(), lb = b.toList();
      if (la.size() != lb.size()) return false;
      for (qsizetype i = 0; i < la.size(); ++i)
        if (!valuesEqual(la[i], lb[i])) return false;
      return true;
    }
    case ValueKind::Map: return mapsEqual(a.toMap(), b.toMap());
    // A value without a kind equals nothing, not even itself.
    case ValueKind::Unsupported: return false;
  }
  return false;
}

namespace {
// The sort position of each kind. Integer and Double share a rank so that mixed numbers reach the
// numeric comparison instead of being split by type.
int rank(ValueKind k) {
  switch (k) {
    case ValueKind::Null: return 0;
    case ValueKind::Bool: return 1;
    case ValueKind::Integer:
    case ValueKind::Double: return 2;
    case ValueKind::Timestamp: return 3;
    case ValueKind::String: return 4;
    case ValueKind::List: return 5;
    case ValueKind::Map: return 6;
    case ValueKind::Unsupported: return 7;
  }
  return 7;
}
template <typename T>
int cmp(const T& x, const T& y) { return x < y ? -1 : (y < x ? 1 : 0); }
}  // namespace

int compareValues(const QVariant& a, const QVariant& b) {
  const ValueKind ka = kindOf(a), kb = kindOf(b);
  // Different ranks settle the order without looking at the contents: true sorts before 0, and any
  // string after any timestamp.
  if (rank(ka) != rank(kb)) return cmp(rank(ka), rank(kb));
  switch (ka) {
    case ValueKind::Null: return 0;
    case ValueKind::Bool: return cmp(a.toBool(), b.toBool());
    case ValueKind::Integer:
    case ValueKind::Double:
      // Two integers are compared as integers, because a double cannot hold every qint64 above
      // 2^53 exactly.
      if (ka == ValueKind::Integer && kb == ValueKind::Integer)
        return cmp(a.toLongLong(), b.toLongLong());
      {
        // NaN comes before every other number and equals itself, as the store's index has it.
        const double x = a.toDouble(), y = b.toDouble();
        // The negation gives NaN 0 and other numbers 1: NaN against 5 is cmp(0, 1), so -1, and two
        // NaNs give 0.
        if (std::isnan(x) || std::isnan(y)) return cmp(!std::isnan(x), !std::isnan(y));
        return cmp(x, y);
      }
    case ValueKind::Timestamp: return cmp(a.toDateTime(), b.toDateTime());
    case ValueKind::String: return cmp(a.toString(), b.toString());
    case ValueKind::List: {
      const QVariantList la = a.toList(), lb = b.toList();
      // The first differing item decides. If the shared part is equal, the shorter list comes
      // first: [1, 2] sorts before [1, 2, 0], but [3] after both.
      for (qsizetype i = 0; i < qMin(la.size(), lb.size()); ++i)
        if (int c = compareValues(la[i], lb[i])) return c;
      return cmp(la.size(), lb.size());
    }
    case ValueKind::Map: {
      const QVariantMap ma = a.toMap(), mb = b.toMap();
      auto ia = ma.cbegin(), ib = mb.cbegin();
      for (; ia != ma.cend() && ib != mb.cend(); ++ia, ++ib) {
        // Entries are met in key order, key before value: {a: 2} sorts before {b: 1} by key, and
        // {a: 1, b: 0} before {a: 2} by the value of a.
        if (int c = cmp(ia.key(), ib.key())) return c;
        if (int c = compareValues(ia.value(), ib.value())) return c;
      }
      // Reached when one map is a prefix of the other; the one with fewer entries comes first.
      return cmp(ma.size(), mb.size());
    }
    case ValueKind::Unsupported: return 0;
  }
  return 0;
}

}  // namespace backend
