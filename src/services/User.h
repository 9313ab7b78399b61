#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The signed-in account kept between launches. Its stored record never holds the token,
// which lives in the keychain.
struct User {
  QString uid;
  QString email;
  std::optional<QString> displayName;
  std::optional<QString> photoURL;
  QString token;

  // The display name when there is one (also an empty one), else the email before its "@".
  QString name() const;

  // The stored record: JSON with "uid", "email" and, when present, "displayName" and "photoURL".
  QByteArray toRecord() const;
  // Reads a record; one that still carries "token" sets *hadToken and fills `token`.
  static std::optional<User> fromRecord(const QByteArray& record, bool* hadToken = nullptr);

  bool operator==(const User& other) const = default;
};
