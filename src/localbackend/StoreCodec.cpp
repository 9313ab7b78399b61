#include "localbackend/StoreCodec.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QTimeZone>
#include <bit>
#include <cmath>

#include "backend/Value.h"

namespace localbackend::StoreCodec {

namespace {

// Timestamps as whole milliseconds since the epoch under a tag of our own: exact, and far
// quicker to read back than the standard text form.
constexpr QCborTag kTimestampTag = QCborTag(1001001);

QCborValue toCbor(const QVariant& value) {
  switch (backend::kindOf(value)) {
    case backend::ValueKind::Null:
      return QCborValue(QCborValue::Null);
    case backend::ValueKind::Bool:
      return QCborValue(value.toBool());
    case backend::ValueKind::Integer:
      return QCborValue(qint64(value.toLongLong()));
    case backend::ValueKind::Double:
      return QCborValue(value.toDouble());
    case backend::ValueKind::String:
      return QCborValue(value.toString());
    case backend::ValueKind::Timestamp:
      return QCborValue(kTimestampTag, qint64(value.toDateTime().toMSecsSinceEpoch()));
    case backend::ValueKind::List: {
      QCborArray array;
      for (const QVariant& item : value.toList()) array.append(toCbor(item));
      return array;
    }
    case backend::ValueKind::Map: {
      QCborMap map;
      const QVariantMap src = value.toMap();
      for (auto it = src.cbegin(); it != src.cend(); ++it) map.insert(it.key(), toCbor(it.value()));
      return map;
    }
    case backend::ValueKind::Unsupported:
      break;
  }
  return QCborValue(QCborValue::Undefined);
}

bool fromCbor(const QCborValue& value, QVariant* out) {
  if (value.isTag() && value.tag() == kTimestampTag && value.taggedValue().isInteger()) {
    *out =
        QVariant(QDateTime::fromMSecsSinceEpoch(value.taggedValue().toInteger(), QTimeZone::utc()));
  } else if (value.isNull()) {
    *out = backend::nullValue();
  } else if (value.isBool()) {
    *out = value.toBool();
  } else if (value.isInteger()) {
    *out = qint64(value.toInteger());
  } else if (value.isDouble()) {
    *out = value.toDouble();
  } else if (value.isString()) {
    *out = value.toString();
  } else if (value.isDateTime()) {
    const QDateTime when = value.toDateTime();
    if (!when.isValid()) return false;
    *out = backend::timestampValue(when);
  } else if (value.isArray()) {
    QVariantList list;
    const QCborArray array = value.toArray();
    list.reserve(array.size());
    for (const QCborValue& item : array) {
      QVariant v;
      if (!fromCbor(item, &v)) return false;
      list.append(v);
    }
    *out = list;
  } else if (value.isMap()) {
    QVariantMap map;
    const QCborMap src = value.toMap();
    for (auto it = src.cbegin(); it != src.cend(); ++it) {
      if (!it.key().isString()) return false;
      QVariant v;
      if (!fromCbor(it.value(), &v)) return false;
      map.insert(it.key().toString(), v);
    }
    *out = map;
  } else {
    return false;
  }
  return true;
}

void appendBigEndian(QByteArray& out, quint64 bits) {
  for (int shift = 56; shift >= 0; shift -= 8) out.append(char((bits >> shift) & 0xff));
}

quint64 orderedInteger(qint64 v) { return quint64(v) ^ (quint64(1) << 63); }

quint64 orderedDouble(double d) {
  if (std::isnan(d)) return 0;
  if (d == 0) d = 0.0;  // -0.0 equals 0.0
  const quint64 bits = std::bit_cast<quint64>(d);
  return (bits >> 63) ? ~bits : bits ^ (quint64(1) << 63);
}

// UTF-8 with 0x00 escaped as 00 FF and a 00 00 terminator: prefix-free, and memcmp still
// orders it as the plain bytes.
void appendString(QByteArray& out, const QString& s) {
  const QByteArray utf8 = s.toUtf8();
  for (char c : utf8) {
    out.append(c);
    if (c == 0) out.append(char(0xff));
  }
  out.append(char(0)).append(char(0));
}

void appendKey(QByteArray& out, const QVariant& value) {
  switch (backend::kindOf(value)) {
    case backend::ValueKind::Null:
      out.append(char(0x01));
      return;
    case backend::ValueKind::Bool:
      out.append(char(0x02)).append(char(value.toBool() ? 1 : 0));
      return;
    case backend::ValueKind::Integer: {
      const qint64 v = value.toLongLong();
      out.append(char(0x03));
      appendBigEndian(out, orderedDouble(double(v)));
      out.append(char(0x00));  // integer before a double of the same value
      appendBigEndian(out, orderedInteger(v));
      return;
    }
    case backend::ValueKind::Double:
      out.append(char(0x03));
      appendBigEndian(out, orderedDouble(value.toDouble()));
      out.append(char(0x01));
      return;
    case backend::ValueKind::Timestamp:
      out.append(char(0x04));
      appendBigEndian(out, orderedInteger(value.toDateTime().toMSecsSinceEpoch()));
      return;
    case backend::ValueKind::String:
      out.append(char(0x05));
      appendString(out, value.toString());
      return;
    case backend::ValueKind::List:
      out.append(char(0x06));
      for (const QVariant& item : value.toList()) appendKey(out, item);
      out.append(char(0x00));  // below every element's kind byte: a shorter list sorts first
      return;
    case backend::ValueKind::Map: {
      out.append(char(0x07));
      const QVariantMap map = value.toMap();
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        out.append(char(0x01));
        appendString(out, it.key());
        appendKey(out, it.value());
      }
      out.append(char(0x00));
      return;
    }
    case backend::ValueKind::Unsupported:
      out.append(char(0x08));
      return;
  }
}

}  // namespace

QByteArray encodeDocument(const QVariantMap& data) { return toCbor(QVariant(data)).toCbor(); }

std::optional<QVariantMap> decodeDocument(const QByteArray& bytes) {
  QCborParserError error;
  const QCborValue value = QCborValue::fromCbor(bytes, &error);
  if (error.error != QCborError::NoError || !value.isMap()) return std::nullopt;
  QVariant out;
  if (!fromCbor(value, &out)) return std::nullopt;
  return out.toMap();
}

QByteArray sortKey(const QVariant& value) {
  QByteArray out;
  appendKey(out, value);
  return out;
}

}  // namespace localbackend::StoreCodec
