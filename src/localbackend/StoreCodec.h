#pragma once

#include <QByteArray>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace localbackend {

// How document values are kept on disk. A document's data is CBOR built by hand, so that the
// eight value kinds survive a round trip (an integer, a whole double and a timestamp stay
// apart, lists and maps nest). Each top-level field also gets a sort key: bytes whose memcmp
// order is the value order of the database (null < bool < numbers < timestamp < string < list
// < map), so SQLite can filter and order on an index without decoding documents.
namespace StoreCodec {

// The values must be normalized (backend::normalize).
QByteArray encodeDocument(const QVariantMap& data);
std::optional<QVariantMap> decodeDocument(const QByteArray& bytes);

// Integers and doubles are ordered by numeric value; an integer and a double of the same value
// get different keys (the integer first), so an equality filter keeps the kinds apart, as
// backend::valuesEqual does. Strings order by their UTF-8 bytes. -0.0 is 0.0; NaN comes before
// every other number.
QByteArray sortKey(const QVariant& value);

}  // namespace StoreCodec
}  // namespace localbackend
