/*
 * Turns seed text into a list of document paths and field maps in two passes. Parser first walks
 * the bytes by recursive descent, with one shared position that each method moves past what it has
 * read, and builds plain QVariant values. Then read() checks the outer shape and each path, and
 * runs convert() over every document to replace the "$double" and "$timestamp" forms. The first
 * error ends the whole read, so a caller gets either all documents or none. Syntax errors carry a
 * line number; later ones carry the document's path where one is at fault.
 */
#include "localbackend/SeedReader.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QTimeZone>
#include <cmath>

#include "backend/DocumentPath.h"
#include "backend/Value.h"

namespace localbackend::SeedReader {

namespace {

// A strict JSON reader that keeps integers and doubles apart. Objects keep their keys in a
// QVariantMap (duplicates are an error), so their order is not kept.
class Parser {
 public:
  // Keeps only a reference to the text, so the byte array must outlive the parser.
  explicit Parser(const QByteArray& text) : m_text(text) {}

  // Space after the value is allowed but nothing else, so "{} {}" fails at the second brace.
  bool parseDocument(QVariant* out) {
    if (!parseValue(out, 0)) return false;
    skipSpace();
    if (m_pos != m_text.size()) return fail(QStringLiteral("unexpected text after the end"));
    return true;
  }

  QString error() const {
    const int line = int(m_text.left(m_errorPos).count('\n')) + 1;
    return QStringLiteral("line %1: %2").arg(line).arg(m_error);
  }

 private:
  // Bounds the recursion, so that deeply nested input ends in an error instead of exhausting the
  // stack. The outermost value has depth 0, so a value at depth 64 is still read and one at 65 is
  // refused.
  static constexpr int kMaxDepth = 64;

  // Keeps the first message and the position where it arose; later calls change neither. It
  // returns false in every case, so that callers can report and leave in one statement.
  bool fail(const QString& message) {
    if (m_error.isEmpty()) {
      m_error = message;
      m_errorPos = m_pos;
    }
    return false;
  }

  void skipSpace() {
    while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                     m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
      ++m_pos;
  }

  // Compares only as many bytes as the word has. In "truex" the word is accepted here, and the "x"
  // is refused by whoever reads on after the value.
  bool literal(const char* word, QVariant value, QVariant* out) {
    const QByteArray w(word);
    if (m_text.mid(m_pos, w.size()) != w) return fail(QStringLiteral("unexpected character"));
    m_pos += w.size();
    *out = std::move(value);
    return true;
  }

  // Picks the reader from the first byte after any space, without consuming it: the object, array
  // and string readers step over their opening character themselves. On failure *out is left
  // unset, as these readers write it only at the end.
  bool parseValue(QVariant* out, int depth) {
    if (depth > kMaxDepth) return fail(QStringLiteral("nested too deeply"));
    skipSpace();
    if (m_pos >= m_text.size()) return fail(QStringLiteral("unexpected end of the file"));
    const char c = m_text[m_pos];
    if (c == '{') return parseObject(out, depth);
    if (c == '[') return parseArray(out, depth);
    if (c == '"') {
      QString s;
      if (!parseString(&s)) return false;
      *out = s;
      return true;
    }
    if (c == 't') return literal("true", true, out);
    if (c == 'f') return literal("false", false, out);
    if (c == 'n') return literal("null", backend::nullValue(), out);
    if (c == '-' || (c >= '0' && c <= '9')) return parseNumber(out);
    return fail(QStringLiteral("unexpected character"));
  }

  bool parseObject(QVariant* out, int depth) {
    ++m_pos;  // {
    QVariantMap map;
    skipSpace();
    if (m_pos < m_text.size() && m_text[m_pos] == '}') {
      ++m_pos;
      *out = map;
      return true;
    }
    for (;;) {
      skipSpace();
      // Reached again after each comma, so a trailing comma as in {"a": 1,} fails here.
      if (m_pos >= m_text.size() || m_text[m_pos] != '"')
        return fail(QStringLiteral("expected a key in quotes"));
      QString key;
      if (!parseString(&key)) return false;
      if (map.contains(key)) return fail(QStringLiteral("duplicate key \"%1\"").arg(key));
      skipSpace();
      if (m_pos >= m_text.size() || m_text[m_pos] != ':')
        return fail(QStringLiteral("expected ':'"));
      ++m_pos;
      QVariant value;
      if (!parseValue(&value, depth + 1)) return false;
      map.insert(key, value);
      skipSpace();
      if (m_pos < m_text.size() && m_text[m_pos] == ',') {
        ++m_pos;
        continue;
      }
      if (m_pos < m_text.size() && m_text[m_pos] == '}') {
        ++m_pos;
        *out = map;
        return true;
      }
      return fail(QStringLiteral("expected ',' or '}'"));
    }
  }

  bool parseArray(QVariant* out, int depth) {
    ++m_pos;  // [
    QVariantList list;
    skipSpace();
    if (m_pos < m_text.size() && m_text[m_pos] == ']') {
      ++m_pos;
      *out = list;
      return true;
    }
    for (;;) {
      QVariant value;
      // After a comma a value must follow: for "[1,]" parseValue meets the ']' and fails.
      if (!parseValue(&value, depth + 1)) return false;
      list.append(value);
      skipSpace();
      if (m_pos < m_text.size() && m_text[m_pos] == ',') {
        ++m_pos;
        continue;
      }
      if (m_pos < m_text.size() && m_text[m_pos] == ']') {
        ++m_pos;
        *out = list;
        return true;
      }
      return fail(QStringLiteral("expected ',' or ']'"));
    }
  }

  bool hex4(uint* out) {
    if (m_pos + 4 > m_text.size())
      return fail(QStringLiteral("a \\u escape needs four hex digits"));
    bool ok = false;
    *out = QByteArray(m_text.constData() + m_pos, 4).toUInt(&ok, 16);
    if (!ok) return fail(QStringLiteral("a \\u escape needs four hex digits"));
    m_pos += 4;
    return true;
  }

  // Collects the string as UTF-8 bytes, escapes included, and decodes them once at the end. A
  // character of several bytes arrives one byte at a time, so single bytes could not be decoded as
  // they come.
  bool parseString(QString* out) {
    ++m_pos;  // "
    QByteArray raw;
    for (;;) {
      if (m_pos >= m_text.size()) return fail(QStringLiteral("unterminated string"));
      const char c = m_text[m_pos++];
      if (c == '"') break;
      // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
      // and be taken for a control character.
      if (uchar(c) < 0x20) return fail(QStringLiteral("control character in a string"));
      if (c != '\\') {
        raw.append(c);
        continue;
      }
      if (m_pos >= m_text.size()) return fail(QStringLiteral("unterminated string"));
      const char e = m_text[m_pos++];
      switch (e) {
        case '"':
          raw.append('"');
          break;
        case '\\':
          raw.append('\\');
          break;
        case '/':
          raw.append('/');
          break;
        case 'b':
          raw.append('\b');
          break;
        case 'f':
          raw.append('\f');
          break;
        case 'n':
          raw.append('\n');
          break;
        case 'r':
          raw.append('\r');
          break;
        case 't':
          raw.append('\t');
          break;
        case 'u': {
          uint unit = 0;
          if (!hex4(&unit)) return false;
          char32_t codePoint = unit;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint low = 0;
            if (m_text.mid(m_pos, 2) != "\\u") return fail(QStringLiteral("unpaired surrogate"));
            m_pos += 2;
            if (!hex4(&low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail(QStringLiteral("unpaired surrogate"));
            codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return fail(QStringLiteral("unpaired surrogate"));
          }
          raw.append(QString::fromUcs4(&codePoint, 1).toUtf8());
          break;
        }
        default:
          return fail(QStringLiteral("unknown escape \\%1").arg(QLatin1Char(e)));
      }
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString s = decoder(raw);
    if (decoder.hasError()) return fail(QStringLiteral("invalid UTF-8 in a string"));
    *out = s;
    return true;
  }

  // Scans the extent of the number first and converts it afterwards. A fraction or an exponent
  // makes it a double, whatever its value: "2" gives a qint64, "2.0" and "2e0" a double. The
  // caller has checked that a first character exists.
  bool parseNumber(QVariant* out) {
    const qsizetype start = m_pos;
    auto digits = [&] {
      const qsizetype from = m_pos;
      while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos;
      return m_pos > from;
    };
    if (m_text[m_pos] == '-') ++m_pos;
    // A leading zero stands alone: of "012" only the "0" is taken, and the digits left over fail
    // in the caller.
    if (m_pos < m_text.size() && m_text[m_pos] == '0') {
      ++m_pos;
    } else if (!digits()) {
      return fail(QStringLiteral("malformed number"));
    }
    bool isDouble = false;
    if (m_pos < m_text.size() && m_text[m_pos] == '.') {
      ++m_pos;
      isDouble = true;
      if (!digits()) return fail(QStringLiteral("malformed number"));
    }
    if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
      ++m_pos;
      isDouble = true;
      if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) ++m_pos;
      if (!digits()) return fail(QStringLiteral("malformed number"));
    }
    const QByteArray number = m_text.mid(start, m_pos - start);
    bool ok = false;
    if (isDouble) {
      const double d = number.toDouble(&ok);
      // Refuses a number too large for a double, such as 1e999, instead of storing infinity.
      if (!ok || !std::isfinite(d)) return fail(QStringLiteral("number out of range"));
      *out = d;
    } else {
      // An integer beyond 64 bits, such as 9223372036854775808, is an error and does not fall back
      // to a double, which could lose digits.
      const qint64 i = number.toLongLong(&ok);
      if (!ok) return fail(QStringLiteral("integer out of the 64-bit range"));
      *out = i;
    }
    return true;
  }

  const QByteArray& m_text;
  qsizetype m_pos = 0;
  QString m_error;
  qsizetype m_errorPos = 0;
};

// Applies the {"$double": n} and {"$timestamp": "..."} forms, recursively.
bool convert(const QVariant& in, QVariant* out, QString* error) {
  // The recursion needs no depth limit of its own, since the parser has already bounded the
  // nesting.
  if (backend::kindOf(in) == backend::ValueKind::List) {
    QVariantList list;
    for (const QVariant& item : in.toList()) {
      QVariant v;
      if (!convert(item, &v, error)) return false;
      list.append(v);
    }
    *out = list;
    return true;
  }
  if (backend::kindOf(in) != backend::ValueKind::Map) {
    *out = in;
    return true;
  }
  const QVariantMap map = in.toMap();
  // The form counts only when it is the sole key; {"$double": 2, "x": 1} stays an ordinary map.
  // Its content is not converted first, so a nested form inside it is an error.
  if (map.size() == 1 && map.contains(QStringLiteral("$double"))) {
    const QVariant n = map.first();
    const backend::ValueKind k = backend::kindOf(n);
    if (k != backend::ValueKind::Integer && k != backend::ValueKind::Double) {
      *error = QStringLiteral("\"$double\" needs a number");
      return false;
    }
    *out = n.toDouble();
    return true;
  }
  if (map.size() == 1 && map.contains(QStringLiteral("$timestamp"))) {
    const QVariant text = map.first();
    QDateTime when = backend::kindOf(text) == backend::ValueKind::String
                         ? QDateTime::fromString(text.toString(), Qt::ISODateWithMs)
                         : QDateTime();
    if (!when.isValid()) {
      *error = QStringLiteral("\"$timestamp\" needs an ISO 8601 date and time");
      return false;
    }
    // Text without an offset is parsed as local time. Changing the spec keeps the clock reading
    // and only relabels it, so "2026-01-01T00:00:00" means midnight UTC on any machine.
    if (when.timeSpec() == Qt::LocalTime) when.setTimeSpec(Qt::UTC);
    *out = backend::timestampValue(when);
    return true;
  }
  QVariantMap result;
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    QVariant v;
    if (!convert(it.value(), &v, error)) return false;
    result.insert(it.key(), v);
  }
  *out = result;
  return true;
}

}  // namespace

// error may be null; it is written only on failure.
std::optional<Documents> read(const QByteArray& json, QString* error) {
  auto fail = [&](const QString& message) {
    if (error) *error = message;
    return std::nullopt;
  };
  Parser parser(json);
  QVariant root;
  if (!parser.parseDocument(&root)) return fail(parser.error());
  const QVariantMap top = root.toMap();
  const auto documents = top.constFind(QStringLiteral("documents"));
  // A root that is not an object gives an empty map above, so the lookup finds nothing. The end
  // check must come before *documents is read. Other top-level keys are ignored.
  if (backend::kindOf(root) != backend::ValueKind::Map || documents == top.cend() ||
      backend::kindOf(*documents) != backend::ValueKind::Map)
    return fail(QStringLiteral("the file needs an object {\"documents\": {...}}"));
  Documents result;
  const QVariantMap byPath = documents->toMap();
  // QVariantMap iterates in key order, which gives the result its path order whatever the order in
  // the file.
  for (auto it = byPath.cbegin(); it != byPath.cend(); ++it) {
    if (auto e = backend::DocumentPath::validateDocument(it.key()))
      return fail(QStringLiteral("\"%1\": %2").arg(it.key(), e->message));
    if (backend::kindOf(it.value()) != backend::ValueKind::Map)
      return fail(QStringLiteral("\"%1\": a document must be an object").arg(it.key()));
    QVariant fields;
    QString why;
    if (!convert(it.value(), &fields, &why))
      return fail(QStringLiteral("\"%1\": %2").arg(it.key(), why));
    result.append({it.key(), fields.toMap()});
  }
  return result;
}

}  // namespace localbackend::SeedReader
