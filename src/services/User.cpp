/*
 * Derives a name to show for an account and converts the account to and from its compact JSON
 * record. Reading is stricter than writing: a wrong kind in a known field rejects the whole
 * record, while unknown keys are ignored.
 */
#include "services/User.h"

#include <QJsonDocument>
#include <QJsonObject>

QString User::name() const {
  if (displayName) return *displayName;
  const qsizetype at = email.indexOf(QLatin1Char('@'));
  // For "a@b" this gives "a"; text without an "@" is returned whole.
  return at < 0 ? email : email.left(at);
}

QByteArray User::toRecord() const {
  QJsonObject o{{QStringLiteral("uid"), uid}, {QStringLiteral("email"), email}};
  if (displayName) o.insert(QStringLiteral("displayName"), *displayName);
  if (photoURL) o.insert(QStringLiteral("photoURL"), *photoURL);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<User> User::fromRecord(const QByteArray& record, bool* hadToken) {
  // Cleared first, so that each early return below leaves the caller a defined value.
  if (hadToken) *hadToken = false;
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(record, &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  const QJsonValue uid = o.value(QStringLiteral("uid"));
  const QJsonValue email = o.value(QStringLiteral("email"));
  // A missing key reads as undefined, which is no string, so this covers absent fields too.
  if (!uid.isString() || !email.isString()) return std::nullopt;
  User user;
  user.uid = uid.toString();
  user.email = email.toString();
  // Optional texts: missing or null is absent; another kind makes the record unreadable.
  auto optionalText = [&o](const QString& key, std::optional<QString>& out) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isString()) return false;
    out = v.toString();
    return true;
  };
  std::optional<QString> token;
  if (!optionalText(QStringLiteral("displayName"), user.displayName) ||
      !optionalText(QStringLiteral("photoURL"), user.photoURL) ||
      !optionalText(QStringLiteral("token"), token))
    return std::nullopt;
  // Empty token text also counts as carried, and sets the flag.
  if (token) {
    user.token = *token;
    if (hadToken) *hadToken = true;
  }
  return user;
}
