/*
 * Turns document maps into CBOR bytes and back, and turns single values into byte strings that
 * sort under memcmp. Writing goes through toCbor, which recurses over the value kinds and builds a
 * tree; reading goes through readValue, which recurses over a stream reader and hands tags to
 * readTagged. The two sides must agree, so a kind added to one needs its branch in the other. A
 * read helper that succeeds leaves the reader just past its item, and the next read relies on
 * that. Sort keys come from appendKey alone and are not decoded here.
 */
#include "localbackend/StoreCodec.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>
#include <QDateTime>
#include <QTimeZone>
#include <bit>
#include <cmath>
#include <limits>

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
      // Only the instant is stored, not the zone: readTagged gives it back in UTC. One second past
      // the epoch is written as 1000 under the tag.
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
  // readValue refuses undefined, so a single unsupported value, however deeply nested, makes the
  // whole document undecodable. This is why values have to be normalized first.
  return QCborValue(QCborValue::Undefined);
}

// Documents are read straight from their bytes, with no tree of CBOR values in between: a page
// of a query decodes dozens of them. Kinds the store never writes (byte strings, other tags,
// undefined) make the document unreadable, as do damaged bytes.
constexpr int kMaxDepth = 1024;

bool readString(QCborStreamReader& reader, QString* out) {
  // Text may come in several chunks, so they are joined until the reader reports the end or an
  // error. At the end of the string the reader has already moved on, hence no next() here, unlike
  // for numbers.
  auto chunk = reader.readString();
  *out = std::move(chunk.data);
  while (chunk.status == QCborStreamReader::Ok) {
    chunk = reader.readString();
    *out += chunk.data;
  }
  return chunk.status == QCborStreamReader::EndOfString;
}

// An integer of the store's range; larger ones read as doubles, as QCborValue reads them.
QVariant integerValue(QCborStreamReader& reader) {
  QVariant value;
  if (reader.isUnsignedInteger()) {
    // 2^63 - 1 is the last value kept as an integer; 2^63 becomes the double
    // 9223372036854775808.0.
    const quint64 v = reader.toUnsignedInteger();
    value =
        v > quint64(std::numeric_limits<qint64>::max()) ? QVariant(double(v)) : QVariant(qint64(v));
  } else {
    // The reader gives the magnitude (0 standing for 2^64): the value is -magnitude.
    const quint64 magnitude = quint64(reader.toNegativeInteger());
    if (magnitude == 0)
      value = -18446744073709551616.0;
    else if (magnitude > (quint64(1) << 63))
      value = -double(magnitude);
    else
      value = qint64(0 - magnitude);
  }
  // The result of next() is dropped here; damage behind the number shows up in the lastError
  // checks of the enclosing container and of decodeDocument.
  reader.next();
  return value;
}

bool readValue(QCborStreamReader& reader, QVariant* out, int depth);

bool readTagged(QCborStreamReader& reader, QVariant* out) {
  const QCborTag tag = reader.toTag();
  // Steps from the tag to the value it marks. The accepted contents are plain numbers or text, so
  // no recursion and no depth count is needed.
  reader.next();
  if (tag == kTimestampTag) {
    if (!reader.isInteger()) return false;
    const QVariant msecs = integerValue(reader);
    // integerValue falls back to a double outside the qint64 range, and such a count of
    // milliseconds is refused rather than rounded.
    if (msecs.typeId() != QMetaType::LongLong) return false;
    *out = QVariant(QDateTime::fromMSecsSinceEpoch(msecs.toLongLong(), QTimeZone::utc()));
    return true;
  }
  // The standard date-time tags, as QCborValue reads them.
  QDateTime when;
  if (tag == QCborTag(QCborKnownTags::DateTimeString) && reader.isString()) {
    QString text;
    if (!readString(reader, &text)) return false;
    when = QDateTime::fromString(text, Qt::ISODateWithMs);
  } else if (tag == QCborTag(QCborKnownTags::UnixTime_t) && reader.isInteger()) {
    const QVariant seconds = integerValue(reader);
    if (seconds.typeId() != QMetaType::LongLong) return false;
    when = QDateTime::fromMSecsSinceEpoch(seconds.toLongLong() * 1000, QTimeZone::utc());
  } else if (tag == QCborTag(QCborKnownTags::UnixTime_t) && reader.isDouble()) {
    // Fractions of a second survive to the millisecond: 1.5 becomes 1500.
    when = QDateTime::fromMSecsSinceEpoch(qRound64(reader.toDouble() * 1000), QTimeZone::utc());
    reader.next();
  } else {
    return false;
  }
  // Text that does not parse as an ISO date ends up here as an invalid QDateTime.
  if (!when.isValid()) return false;
  *out = backend::timestampValue(when);
  return true;
}

bool readValue(QCborStreamReader& reader, QVariant* out, int depth) {
  // Bounds the recursion, and with it the stack, whatever the bytes say. The document's own map is
  // depth 0 and each list or map adds one.
  if (depth > kMaxDepth) return false;
  switch (reader.type()) {
    case QCborStreamReader::UnsignedInteger:
    case QCborStreamReader::NegativeInteger:
      *out = integerValue(reader);
      return true;
    // toCbor writes doubles at full width; the two shorter forms are accepted as well and widen
    // without loss.
    case QCborStreamReader::Float16:
      *out = double(reader.toFloat16());
      return reader.next();
    case QCborStreamReader::Float:
      *out = double(reader.toFloat());
      return reader.next();
    case QCborStreamReader::Double:
      *out = reader.toDouble();
      return reader.next();
    case QCborStreamReader::String: {
      QString text;
      if (!readString(reader, &text)) return false;
      *out = std::move(text);
      return true;
    }
    case QCborStreamReader::SimpleType:
      if (reader.isNull())
        *out = backend::nullValue();
      else if (reader.isBool())
        *out = reader.toBool();
      else
        return false;
      return reader.next();
    case QCborStreamReader::Tag:
      return readTagged(reader, out);
    case QCborStreamReader::Array: {
      QVariantList list;
      // The length comes from the bytes and may be damaged, so it reserves at most 1024 places;
      // longer lists simply grow as items arrive.
      if (reader.isLengthKnown()) list.reserve(qsizetype(std::min<quint64>(reader.length(), 1024)));
      if (!reader.enterContainer()) return false;
      while (reader.hasNext()) {
        QVariant item;
        if (!readValue(reader, &item, depth + 1)) return false;
        list.append(std::move(item));
      }
      // hasNext() is also false after an error, so the end of the loop alone does not prove that
      // the list was complete.
      if (reader.lastError() != QCborError::NoError || !reader.leaveContainer()) return false;
      *out = std::move(list);
      return true;
    }
    case QCborStreamReader::Map: {
      QVariantMap map;
      if (!reader.enterContainer()) return false;
      while (reader.hasNext()) {
        QString key;
        // Keys have to be text, since QVariantMap has no other kind of key.
        if (!reader.isString() || !readString(reader, &key)) return false;
        QVariant item;
        if (!readValue(reader, &item, depth + 1)) return false;
        // When a key occurs twice, the later value replaces the earlier one.
        map.insert(key, std::move(item));
      }
      if (reader.lastError() != QCborError::NoError || !reader.leaveContainer()) return false;
      *out = std::move(map);
      return true;
    }
    default:
      return false;
  }
}

// The most significant byte goes first, so memcmp compares the bytes as it would the unsigned
// numbers: 258 ends in 01 02 and sorts after 255, which ends in 00 FF.
void appendBigEndian(QByteArray& out, quint64 bits) {
  for (int shift = 56; shift >= 0; shift -= 8) out.append(char((bits >> shift) & 0xff));
}

// Flipping the sign bit moves the negatives below the rest in unsigned order: -1 becomes
// 7FFF...FF, 0 becomes 8000...00 and 1 becomes 8000...01.
quint64 orderedInteger(qint64 v) { return quint64(v) ^ (quint64(1) << 63); }

quint64 orderedDouble(double d) {
  // Zero lies below the result for negative infinity, 000FFFFFFFFFFFFF, so no other double shares
  // it.
  if (std::isnan(d)) return 0;
  if (d == 0) d = 0.0;  // -0.0 equals 0.0
  const quint64 bits = std::bit_cast<quint64>(d);
  // Negative doubles grow in bits as they fall in value, so all their bits are inverted; the
  // others only get the sign bit set. 1.0 gives BFF0000000000000 and -1.0 gives 400FFFFFFFFFFFFF.
  return (bits >> 63) ? ~bits : bits ^ (quint64(1) << 63);
}

// UTF-8 with 0x00 escaped as 00 FF and a 00 00 terminator: prefix-free, and memcmp still
// orders it as the plain bytes.
void appendString(QByteArray& out, const QString& s) {
  const QByteArray utf8 = s.toUtf8();
  for (char c : utf8) {
    out.append(c);
    // "a" becomes 61 00 00, and "a" followed by a zero character becomes 61 00 FF 00 00, so the
    // shorter one sorts first.
    if (c == 0) out.append(char(0xff));
  }
  out.append(char(0)).append(char(0));
}

// The leading byte ranks the kinds, and integers and doubles share 03 so that they mix by value.
// Each key marks its own end, which lets lists and maps join the keys of their items. Changing any
// of these bytes changes the order against keys already stored.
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
      // The double form places the integer among the doubles but can round: 2^53 and 2^53 + 1 give
      // the same eight bytes here. The exact integer appended below then tells them apart.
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
      // An empty list is 06 00, and a list holding just true is 06 02 01 00.
      out.append(char(0x06));
      for (const QVariant& item : value.toList()) appendKey(out, item);
      out.append(char(0x00));  // below every element's kind byte: a shorter list sorts first
      return;
    case backend::ValueKind::Map: {
      out.append(char(0x07));
      const QVariantMap map = value.toMap();
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Announces an entry and is greater than the closing 00, so a map that runs out of entries
        // first sorts first. A map of "a" to true gives 07 01 61 00 00 02 01 00.
        out.append(char(0x01));
        appendString(out, it.key());
        appendKey(out, it.value());
      }
      out.append(char(0x00));
      return;
    }
    case backend::ValueKind::Unsupported:
      // No content follows, so all unsupported values share one key, after every other kind.
      out.append(char(0x08));
      return;
  }
}

}  // namespace

QByteArray encodeDocument(const QVariantMap& data) { return toCbor(QVariant(data)).toCbor(); }

std::optional<QVariantMap> decodeDocument(const QByteArray& bytes) {
  QCborStreamReader reader(bytes);
  if (!reader.isMap()) return std::nullopt;
  QVariant out;
  // The check for a map above ensures that out holds a map once readValue succeeds.
  if (!readValue(reader, &out, 0) || reader.lastError() != QCborError::NoError) return std::nullopt;
  return out.toMap();
}

QByteArray sortKey(const QVariant& value) {
  QByteArray out;
  appendKey(out, value);
  return out;
}

}  // namespace localbackend::StoreCodec
