#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>
#include <type_traits>

#include "models/DecodingError.h"

// A keyed decoder over one map of a document, with the strict rules of records decoded by
// their coding keys: a required key must be present and non-null and hold a value of the
// field's kind; an optional key may be missing or null; a value of another kind fails, also in
// an optional field; no defaults; keys match in their exact case. The first failure sticks:
// every later read returns an empty value, so a record's decoding can read its fields in
// declaration order and check failed() once at the end.
//
// Fields are read with decode<T>(key) and decodeIfPresent<T>(key), where T is QString, qint64,
// double (an integer is accepted too), bool, QDateTime, a QList of those, or a record type R
// with a function `void decodeFields(CodingDecoder&, R&)` in R's namespace (found by
// argument-dependent lookup). An integer field accepts a double only when it is whole and in
// range, as JSON decoders do. A record is then decoded with:
//
//   void decodeFields(CodingDecoder& c, Plan& plan) {
//     plan.id = c.decode<QString>(QStringLiteral("id"));
//     plan.badge = c.decodeIfPresent<QString>(QStringLiteral("badge"));
//     plan.features = c.decode<QList<PlanFeature>>(QStringLiteral("features"));
//   }
//   DecodingError error;
//   std::optional<Plan> plan = CodingDecoder::decodeRecord<Plan>(data, &error);
class CodingDecoder {
 public:
  explicit CodingDecoder(QVariantMap map) : m_map(std::move(map)) {}

  bool failed() const { return m_error.has_value(); }
  const std::optional<DecodingError>& error() const { return m_error; }
  // The keys from the top of the document down to this map.
  QStringList codingPath() const;
  const QVariantMap& map() const { return m_map; }

  template <typename T>
  T decode(const QString& key);
  template <typename T>
  std::optional<T> decodeIfPresent(const QString& key);
  // Decodes a required key without recording a failure: for fields that accept a second form.
  template <typename T>
  std::optional<T> attempt(const QString& key) const;

  // Fails with a data-corrupted error at this map's path plus the key.
  void failDataCorrupted(const QString& key, const QString& debugDescription);

  // Decodes a whole record from a top-level map; nothing on failure, with the error if asked.
  template <typename R>
  static std::optional<R> decodeRecord(const QVariantMap& data, DecodingError* error = nullptr);

  // The name of a field type in error texts: "String", "Int", "Array<String>", ...
  template <typename T>
  static QString typeName();

 private:
  // One step of the coding path, kept on the stack while a value is read; the path is turned
  // into text only when a failure is recorded, so successful decoding allocates nothing for it.
  struct PathNode {
    const PathNode* parent = nullptr;
    QString key;
    qsizetype index = -1;  // a list element when >= 0
    QStringList toList() const;
  };

  CodingDecoder(QVariantMap map, const PathNode* at) : m_map(std::move(map)), m_at(at) {}

  static bool read(const QVariant& v, const PathNode& at, QString& out,
                   std::optional<DecodingError>& error);
  static bool read(const QVariant& v, const PathNode& at, qint64& out,
                   std::optional<DecodingError>& error);
  static bool read(const QVariant& v, const PathNode& at, double& out,
                   std::optional<DecodingError>& error);
  static bool read(const QVariant& v, const PathNode& at, bool& out,
                   std::optional<DecodingError>& error);
  static bool read(const QVariant& v, const PathNode& at, QDateTime& out,
                   std::optional<DecodingError>& error);
  static bool isNull(const QVariant& v);
  static void setTypeMismatch(const QVariant& found, const QString& expectedType,
                              const PathNode& at, std::optional<DecodingError>& error);
  static void setValueNotFound(const QString& expectedType, const PathNode& at,
                               std::optional<DecodingError>& error);
  void setKeyNotFound(const QString& key);

  template <typename T>
  static bool readValue(const QVariant& v, const PathNode& at, T& out,
                        std::optional<DecodingError>& error);

  QVariantMap m_map;
  const PathNode* m_at = nullptr;  // where this map sits; null at the top of the document
  std::optional<DecodingError> m_error;
};

namespace coding_detail {
template <typename T>
struct IsList : std::false_type {};
template <typename E>
struct IsList<QList<E>> : std::true_type {
  using Element = E;
};
template <typename T>
inline constexpr bool isScalar =
    std::is_same_v<T, QString> || std::is_same_v<T, qint64> || std::is_same_v<T, double> ||
    std::is_same_v<T, bool> || std::is_same_v<T, QDateTime>;
}  // namespace coding_detail

template <typename T>
QString CodingDecoder::typeName() {
  if constexpr (std::is_same_v<T, QString>) {
    return QStringLiteral("String");
  } else if constexpr (std::is_same_v<T, qint64>) {
    return QStringLiteral("Int");
  } else if constexpr (std::is_same_v<T, double>) {
    return QStringLiteral("Double");
  } else if constexpr (std::is_same_v<T, bool>) {
    return QStringLiteral("Bool");
  } else if constexpr (std::is_same_v<T, QDateTime>) {
    return QStringLiteral("Date");
  } else if constexpr (coding_detail::IsList<T>::value) {
    return QStringLiteral("Array<%1>").arg(typeName<typename coding_detail::IsList<T>::Element>());
  } else {
    return QStringLiteral("Dictionary<String, Any>");
  }
}

template <typename T>
bool CodingDecoder::readValue(const QVariant& v, const PathNode& at, T& out,
                              std::optional<DecodingError>& error) {
  if constexpr (coding_detail::isScalar<T>) {
    return read(v, at, out, error);
  } else if constexpr (coding_detail::IsList<T>::value) {
    using Element = typename coding_detail::IsList<T>::Element;
    if (v.metaType().id() != QMetaType::QVariantList &&
        v.metaType().id() != QMetaType::QStringList) {
      setTypeMismatch(v, typeName<T>(), at, error);
      return false;
    }
    const QVariantList items = v.toList();
    out.clear();
    out.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
      const PathNode elementAt{&at, QString(), i};
      if (isNull(items[i])) {
        setValueNotFound(typeName<Element>(), elementAt, error);
        return false;
      }
      Element element{};
      if (!readValue(items[i], elementAt, element, error)) return false;
      out.append(std::move(element));
    }
    return true;
  } else {
    if (v.metaType().id() != QMetaType::QVariantMap) {
      setTypeMismatch(v, typeName<T>(), at, error);
      return false;
    }
    CodingDecoder nested(v.toMap(), &at);
    decodeFields(nested, out);
    if (nested.failed()) {
      error = nested.error();
      return false;
    }
    return true;
  }
}

template <typename T>
T CodingDecoder::decode(const QString& key) {
  T out{};
  if (failed()) return out;
  const auto it = m_map.constFind(key);
  if (it == m_map.constEnd()) {
    setKeyNotFound(key);
    return out;
  }
  const PathNode at{m_at, key};
  if (isNull(*it)) {
    setValueNotFound(typeName<T>(), at, m_error);
    return T{};
  }
  if (!readValue(*it, at, out, m_error)) return T{};
  return out;
}

template <typename T>
std::optional<T> CodingDecoder::decodeIfPresent(const QString& key) {
  if (failed()) return std::nullopt;
  const auto it = m_map.constFind(key);
  if (it == m_map.constEnd() || isNull(*it)) return std::nullopt;
  T out{};
  if (!readValue(*it, PathNode{m_at, key}, out, m_error)) return std::nullopt;
  return out;
}

template <typename T>
std::optional<T> CodingDecoder::attempt(const QString& key) const {
  if (failed()) return std::nullopt;
  CodingDecoder trial(m_map, m_at);
  T value = trial.decode<T>(key);
  if (trial.failed()) return std::nullopt;
  return value;
}

template <typename R>
std::optional<R> CodingDecoder::decodeRecord(const QVariantMap& data, DecodingError* error) {
  CodingDecoder decoder(data);
  R record{};
  decodeFields(decoder, record);
  if (decoder.failed()) {
    if (error) *error = *decoder.error();
    return std::nullopt;
  }
  return record;
}
