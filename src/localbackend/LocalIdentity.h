#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

#include "backend/Identity.h"

namespace localbackend {

// What a custom token asserts.
struct TokenClaims {
  QString uid;
  QString email;
  QDateTime expiresAt;  // UTC, whole seconds
  bool operator==(const TokenClaims& other) const = default;
};

// The local identity service. Custom tokens are signed with HMAC-SHA256 by a key made on first
// start ("identity.key" in the data folder, owner-only); sign-in checks signature and expiry.
// The signed-in session is kept in the data folder ("identity-session.json") so that it
// survives a restart until signOut().
class LocalIdentity : public backend::Identity {
 public:
  using Clock = std::function<QDateTime()>;

  // Loads or creates the signing key and reloads a kept session; check error() afterwards.
  explicit LocalIdentity(QString dataFolder, Clock clock = {});

  // Before a store is made anew in dataFolder (one moved away, say): the accounts that the
  // key's tokens and the kept session vouch for are gone, so both go and the next identity
  // makes a new key. A damaged key stays, for opening to say so.
  static std::optional<backend::Error> startAnew(const QString& dataFolder);

  const std::optional<backend::Error>& error() const { return m_error; }

  QString mintToken(const QString& uid, const QString& email, const QDateTime& expiresAt) const;
  QString mintToken(const QString& uid, const QString& email) const;  // valid for one hour
  // The claims of a well-signed, unexpired token; otherwise a clear error.
  std::optional<TokenClaims> verify(const QString& token, backend::Error* error) const;

  void signInWithCustomToken(const QString& token, QObject* context,
                             backend::SignInCallback callback) override;
  std::optional<backend::IdentityUser> currentUser() const override { return m_current; }
  std::optional<backend::Error> signOut() override;

 private:
  QDateTime now() const;
  QByteArray signature(const QByteArray& payload) const;
  QString sessionFile() const;
  bool saveSession(const backend::IdentityUser& user) const;

  QString m_dataFolder;
  Clock m_clock;
  QByteArray m_key;
  std::optional<backend::IdentityUser> m_current;
  std::optional<backend::Error> m_error;
};

}  // namespace localbackend
