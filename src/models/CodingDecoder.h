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
// with a function `void decodeFields(CodingDecoder&, R&)` found by argument-dependent lookup.
// An integer field accepts a double only when it is whole and in range, as JSON decoders do.
class CodingDecoder {
 public:
  explicit CodingDecoder(QVariantMap map, QStringList codingPath = {});

  bool failed() const { return m_error.has_value(); }
  const std::optional<DecodingError>& error() const { return m_error; }
  const QStringList& codingPath() const { return m_codingPath; }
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

  // Value readers shared by the templates below; each records the failure in *error.
  static bool read(const QVariant& v, const QStringList& path, QString& out,
                   std::optional<DecodingError>& error);
  static bool read(const QVariant& v, const QStringList& path, qint64& out,
                   std::optional<DecodingError>& error);
  static bool read(const QVariant& v, const QStringList& path, double& out,
                   std::optional<DecodingError>& error);
  static bool read(const QVariant& v, const QStringList& path, bool& out,
                   std::optional<DecodingError>& error);
  static bool read(const QVariant& v, const QStringList& path, QDateTime& out,
                   std::optional<DecodingError>& error);
  static bool isNull(const QVariant& v);
  static void setTypeMismatch(const QVariant& found, const QString& expectedType,
                              const QStringList& path, std::optional<DecodingError>& error);
  static void setValueNotFound(const QString& expectedType, const QStringList& path,
                               std::optional<DecodingError>& error);

  template <typename T>
  static QString typeName();
  template <typename T>
  static bool readValue(const QVariant& v, const QStringList& path, T& out,
                        std::optional<DecodingError>& error);

 private:
  QStringList pathTo(const QString& key) const { return m_codingPath + QStringList{key}; }

  QVariantMap m_map;
  QStringList m_codingPath;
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
inline constexpr bool isScalar = std::is_same_v<T, QString> || std::is_same_v<T, qint64> ||
                                 std::is_same_v<T, double> || std::is_same_v<T, bool> ||
                                 std::is_same_v<T, QDateTime>;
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
bool CodingDecoder::readValue(const QVariant& v, const QStringList& path, T& out,
                              std::optional<DecodingError>& error) {
  if constexpr (coding_detail::isScalar<T>) {
    return read(v, path, out, error);
  } else if constexpr (coding_detail::IsList<T>::value) {
    using Element = typename coding_detail::IsList<T>::Element;
    if (v.metaType().id() != QMetaType::QVariantList &&
        v.metaType().id() != QMetaType::QStringList) {
      setTypeMismatch(v, typeName<T>(), path, error);
      return false;
    }
    const QVariantList items = v.toList();
    out.clear();
    out.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
      const QStringList elementPath = path + QStringList{QStringLiteral("Index %1").arg(i)};
      if (isNull(items[i])) {
        setValueNotFound(typeName<Element>(), elementPath, error);
        return false;
      }
      Element element{};
      if (!readValue(items[i], elementPath, element, error)) return false;
      out.append(std::move(element));
    }
    return true;
  } else {
    if (v.metaType().id() != QMetaType::QVariantMap) {
      setTypeMismatch(v, typeName<T>(), path, error);
      return false;
    }
    CodingDecoder nested(v.toMap(), path);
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
    m_error = DecodingError{DecodingError::Kind::KeyNotFound, m_codingPath, key, QString(),
                            QStringLiteral("No value associated with key \"%1\".").arg(key)};
    return out;
  }
  if (isNull(*it)) {
    setValueNotFound(typeName<T>(), pathTo(key), m_error);
    return T{};
  }
  if (!readValue(*it, pathTo(key), out, m_error)) return T{};
  return out;
}

template <typename T>
std::optional<T> CodingDecoder::decodeIfPresent(const QString& key) {
  if (failed()) return std::nullopt;
  const auto it = m_map.constFind(key);
  if (it == m_map.constEnd() || isNull(*it)) return std::nullopt;
  T out{};
  if (!readValue(*it, pathTo(key), out, m_error)) return std::nullopt;
  return out;
}

template <typename T>
std::optional<T> CodingDecoder::attempt(const QString& key) const {
  if (failed()) return std::nullopt;
  CodingDecoder trial(m_map, m_codingPath);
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
