/*
 * Holds the non-template half of the decoder: the leaf reads that turn one variant into a typed
 * value, and the helpers that build an error with its path. The header's templates look up a key,
 * reject null and pick a read overload by the field's type. A read either fills out and returns
 * true, or leaves out alone and writes a mismatch into the caller's error slot. That slot belongs
 * to the decoder in use, and once it is filled later reads stop early.
 */
#include "models/CodingDecoder.h"

#include <cmath>
#include <limits>

#include "backend/Value.h"

using backend::ValueKind;

// Walks up the parent chain first, so the keys come out from the top down: index 2 under the key
// "features" gives "features", "Index 2". The parents are borrowed pointers to stack nodes, so
// this must run while those nodes are alive.
QStringList CodingDecoder::PathNode::toList() const {
  QStringList keys = parent ? parent->toList() : QStringList();
  keys.append(index >= 0 ? QStringLiteral("Index %1").arg(index) : key);
  return keys;
}

QStringList CodingDecoder::codingPath() const { return m_at ? m_at->toList() : QStringList(); }

void CodingDecoder::failDataCorrupted(const QString& key, const QString& debugDescription) {
  // A later report must not replace the first failure.
  if (failed()) return;
  m_error = DecodingError{DecodingError::Kind::DataCorrupted, PathNode{m_at, key}.toList(),
                          QString(), QString(), debugDescription};
}

// Overwrites m_error without a check; decode calls it only after its own failed() test.
void CodingDecoder::setKeyNotFound(const QString& key) {
  m_error = DecodingError{DecodingError::Kind::KeyNotFound, codingPath(), key, QString(),
                          QStringLiteral("No value associated with key \"%1\".").arg(key)};
}

bool CodingDecoder::isNull(const QVariant& v) { return backend::kindOf(v) == ValueKind::Null; }

void CodingDecoder::setTypeMismatch(const QVariant& found, const QString& expectedType,
                                    const PathNode& at, std::optional<DecodingError>& error) {
  error = DecodingError{
      DecodingError::Kind::TypeMismatch, at.toList(), QString(), expectedType,
      QStringLiteral("Expected to decode %1 but found %2 instead.")
          .arg(expectedType, QString::fromLatin1(backend::kindName(backend::kindOf(found))))};
}

void CodingDecoder::setValueNotFound(const QString& expectedType, const PathNode& at,
                                     std::optional<DecodingError>& error) {
  error =
      DecodingError{DecodingError::Kind::ValueNotFound, at.toList(), QString(), expectedType,
                    QStringLiteral("Expected %1 value but found null instead.").arg(expectedType)};
}

bool CodingDecoder::read(const QVariant& v, const PathNode& at, QString& out,
                         std::optional<DecodingError>& error) {
  if (backend::kindOf(v) != ValueKind::String) {
    setTypeMismatch(v, typeName<QString>(), at, error);
    return false;
  }
  out = v.toString();
  return true;
}

bool CodingDecoder::read(const QVariant& v, const PathNode& at, qint64& out,
                         std::optional<DecodingError>& error) {
  switch (backend::kindOf(v)) {
    case ValueKind::Integer:
      out = v.toLongLong();
      return true;
    case ValueKind::Double: {
      // A whole number written with a fraction part (2.0) still counts as that integer; the
      // bounds are those doubles can hold exactly at the top of the 64-bit range.
      const double d = v.toDouble();
      if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
          d < 9223372036854775808.0) {
        out = static_cast<qint64>(d);
        return true;
      }
      // 2.5, NaN and 9223372036854775808.0 all end up as a mismatch; casting the last one to
      // qint64 would be undefined behaviour.
      break;
    }
    default:
      break;
  }
  setTypeMismatch(v, typeName<qint64>(), at, error);
  return false;
}

bool CodingDecoder::read(const QVariant& v, const PathNode& at, double& out,
                         std::optional<DecodingError>& error) {
  const ValueKind kind = backend::kindOf(v);
  if (kind != ValueKind::Double && kind != ValueKind::Integer) {
    setTypeMismatch(v, typeName<double>(), at, error);
    return false;
  }
  // A double has 53 significant bits, so an integer beyond 2^53 may be rounded here.
  out = kind == ValueKind::Integer ? static_cast<double>(v.toLongLong()) : v.toDouble();
  return true;
}

bool CodingDecoder::read(const QVariant& v, const PathNode& at, bool& out,
                         std::optional<DecodingError>& error) {
  if (backend::kindOf(v) != ValueKind::Bool) {
    setTypeMismatch(v, typeName<bool>(), at, error);
    return false;
  }
  out = v.toBool();
  return true;
}

bool CodingDecoder::read(const QVariant& v, const PathNode& at, QDateTime& out,
                         std::optional<DecodingError>& error) {
  if (backend::kindOf(v) != ValueKind::Timestamp) {
    setTypeMismatch(v, typeName<QDateTime>(), at, error);
    return false;
  }
  // The instant stays the same; only its representation becomes UTC, whatever time zone the
  // variant carried.
  out = v.toDateTime().toUTC();
  return true;
}
