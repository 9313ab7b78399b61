/*
 * Mints and checks tokens made of a payload, a dot and a signature, and keeps the signed-in user
 * across restarts. The constructor loads or makes the key that minting and verifying share; if
 * that fails, the key stays empty, the error is kept and verify() turns tokens away. A sign-in
 * passes through verify(), then the session file, and only then becomes the current user.
 * startAnew() touches only the files, so it has to run before an identity is constructed on the
 * folder.
 */
#include "localbackend/LocalIdentity.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include "platform/AtomicWrite.h"

namespace localbackend {

namespace {
constexpr int kKeyBytes = 32;
constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString keyFile(const QString& dataFolder) {
  return QDir(dataFolder).filePath(QStringLiteral("identity.key"));
}
QString sessionFileIn(const QString& dataFolder) {
  return QDir(dataFolder).filePath(QStringLiteral("identity-session.json"));
}

// Why a key read from its file cannot be used; empty for a sound one. A made key is 32 random
// bytes; anything else (cut short, grown, zero-filled by a lost write) would sign with the wrong
// key and turn every sign-in away.
QString faultOf(const QByteArray& key) {
  if (key.size() != kKeyBytes)
    return key.size() > kKeyBytes
               ? QStringLiteral("it is longer than %1 bytes").arg(kKeyBytes)
               : QStringLiteral("it holds %1 of its %2 bytes").arg(key.size()).arg(kKeyBytes);
  if (key.count('\0') == kKeyBytes) return QStringLiteral("it holds only zero bytes");
  return {};
}

backend::Error tokenError(const QString& message) {
  return backend::Error{backend::ErrorCode::InvalidCustomToken, message, {}};
}

// Writes a file readable by the owner only; it never exists with wider permissions.
bool writePrivateFile(const QString& path, const QByteArray& bytes) {
  // The writer returns an error when it fails, so the negation yields true on success.
  return !platform::writeFileAtomically(path, bytes, kOwnerOnly);
}

// This alphabet contains no dot, so verify() can split a token at the one mintToken() inserts. A
// 32-byte signature becomes 43 characters once its single padding sign is left off.
QByteArray base64Url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}
}  // namespace

LocalIdentity::LocalIdentity(QString dataFolder, Clock clock)
    : m_dataFolder(std::move(dataFolder)), m_clock(std::move(clock)) {
  const QString keyPath = keyFile(m_dataFolder);
  QFile file(keyPath);
  // Only a missing file leads to a new key. An existing one that is unreadable or damaged is
  // reported and left in place, because a replacement would invalidate the tokens signed before.
  if (file.exists()) {
    const bool readable = file.open(QIODevice::ReadOnly);
    // One byte more than a key is requested so that a longer file shows: one of 40 bytes yields 33
    // here, which faultOf() reports as too long.
    if (readable) m_key = file.read(kKeyBytes + 1);
    const QString fault = readable
                              ? faultOf(m_key)
                              : QStringLiteral("it cannot be read (%1)").arg(file.errorString());
    if (!fault.isEmpty()) {
      m_error = backend::Error{
          backend::ErrorCode::DataLoss,
          QStringLiteral("The identity signing key %1 is damaged: %2").arg(keyPath, fault),
          QVariantMap{{QString::fromLatin1(backend::kErrorFileKey), keyPath}}};
      // Returning here also skips the kept session, so nobody is signed in while the key is
      // unusable.
      m_key.clear();
      return;
    }
  } else {
    m_key.resize(kKeyBytes);
    QRandomGenerator::system()->generate(m_key.begin(), m_key.end());
    // A key that exists only in memory would be lost at exit and its tokens with it, so a failed
    // write counts as having no key.
    if (!writePrivateFile(keyPath, m_key)) {
      m_error = backend::Error{backend::ErrorCode::Unavailable,
                               QStringLiteral("Cannot write the identity signing key"),
                               {}};
      m_key.clear();
      return;
    }
  }
  QFile session(sessionFile());
  if (session.open(QIODevice::ReadOnly)) {
    // A file that is not valid JSON gives an empty object and thus an empty uid, which means no
    // user is signed in rather than an error.
    const QJsonObject o = QJsonDocument::fromJson(session.readAll()).object();
    const QString uid = o.value(QStringLiteral("uid")).toString();
    if (!uid.isEmpty())
      m_current = backend::IdentityUser{uid, o.value(QStringLiteral("email")).toString()};
  }
}

QDateTime LocalIdentity::now() const {
  return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

QByteArray LocalIdentity::signature(const QByteArray& payload) const {
  return QMessageAuthenticationCode::hash(payload, m_key, QCryptographicHash::Sha256);
}

QString LocalIdentity::mintToken(const QString& uid, const QString& email,
                                 const QDateTime& expiresAt) const {
  // The expiry is kept in whole seconds, so 12:00:00.900 becomes 12:00:00.
  QJsonObject claims{{QStringLiteral("uid"), uid},
                     {QStringLiteral("email"), email},
                     {QStringLiteral("exp"), expiresAt.toSecsSinceEpoch()}};
  const QByteArray payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
  // The signature covers the encoded text, not the JSON, so verify() can check it before decoding
  // the claims and does not depend on how the JSON was laid out.
  return QString::fromLatin1(payload + '.' + base64Url(signature(payload)));
}

QString LocalIdentity::mintToken(const QString& uid, const QString& email) const {
  return mintToken(uid, email, now().addSecs(3600));
}

std::optional<TokenClaims> LocalIdentity::verify(const QString& token,
                                                 backend::Error* error) const {
  auto fail = [error](const QString& message) {
    if (error) *error = tokenError(message);
    return std::nullopt;
  };
  // HMAC also accepts an empty key, so without this check a token signed with one would pass.
  if (m_key.isEmpty()) return fail(QStringLiteral("The identity service has no signing key."));
  const QList<QByteArray> parts = token.toLatin1().split('.');
  // split() keeps empty parts, so "a", "a.b.c", ".b" and "a." are all rejected here, while "a.b"
  // goes on to the signature check.
  if (token.isEmpty() || parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty())
    return fail(QStringLiteral("The custom token is malformed."));
  const auto decodedSignature = QByteArray::fromBase64Encoding(
      parts[1], QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  // Compared in constant time, so the answer's timing tells nothing about the signature.
  const QByteArray expected = signature(parts[0]);
  // Equal sizes are required before the loop, which indexes both arrays by the expected length.
  bool same = decodedSignature && decodedSignature.decoded.size() == expected.size();
  if (same) {
    char diff = 0;
    // Differing bits accumulate and are never cleared: 0x41 against 0x43 leaves 0x02 set, whatever
    // the later bytes hold.
    for (qsizetype i = 0; i < expected.size(); ++i)
      diff |= char(expected[i] ^ decodedSignature.decoded[i]);
    same = diff == 0;
  }
  if (!same) return fail(QStringLiteral("The custom token's signature is invalid."));
  // The claims are parsed only once the signature matches, so their content was written by a
  // holder of the key.
  const QJsonObject claims =
      QJsonDocument::fromJson(QByteArray::fromBase64(parts[0], QByteArray::Base64UrlEncoding))
          .object();
  const QString uid = claims.value(QStringLiteral("uid")).toString();
  const QJsonValue exp = claims.value(QStringLiteral("exp"));
  // A missing or non-numeric expiry is malformed; read as a number it would become 0 and be
  // reported as expired instead.
  if (uid.isEmpty() || !exp.isDouble())
    return fail(QStringLiteral("The custom token is malformed."));
  const QDateTime expiresAt = QDateTime::fromSecsSinceEpoch(qint64(exp.toDouble()), Qt::UTC);
  // The expiry second itself is already too late: with an expiry of 1000, the token is accepted up
  // to, but not including, 1000.
  if (now() >= expiresAt) return fail(QStringLiteral("The custom token has expired."));
  return TokenClaims{uid, claims.value(QStringLiteral("email")).toString(), expiresAt};
}

QString LocalIdentity::sessionFile() const { return sessionFileIn(m_dataFolder); }

std::optional<backend::Error> LocalIdentity::startAnew(const QString& dataFolder) {
  QFile key(keyFile(dataFolder));
  // A missing or unreadable key counts as not sound, which leaves its path empty in the loop
  // below, so it is skipped.
  const bool sound = key.open(QIODevice::ReadOnly) && faultOf(key.read(kKeyBytes + 1)).isEmpty();
  key.close();
  // The key goes before the session, and the first failure ends the loop. Files already gone are
  // passed over, so a repeated call carries on with what is left.
  for (const QString& file : {sound ? key.fileName() : QString(), sessionFileIn(dataFolder)}) {
    if (file.isEmpty() || !QFile::exists(file) || QFile::remove(file)) continue;
    return backend::Error{
        backend::ErrorCode::Unavailable,
        QStringLiteral("Cannot remove %1 of the accounts that are gone").arg(file),
        QVariantMap{{QString::fromLatin1(backend::kErrorFileKey), file}}};
  }
  return std::nullopt;
}

bool LocalIdentity::saveSession(const backend::IdentityUser& user) const {
  const QJsonObject o{{QStringLiteral("uid"), user.uid}, {QStringLiteral("email"), user.email}};
  return writePrivateFile(sessionFile(), QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void LocalIdentity::signInWithCustomToken(const QString& token, QObject* context,
                                          backend::SignInCallback callback) {
  std::optional<backend::IdentityUser> user;
  std::optional<backend::Error> error;
  backend::Error verifyError;
  if (auto claims = verify(token, &verifyError)) {
    user = backend::IdentityUser{claims->uid, claims->email};
    // The session is written before the current user changes, so a failed write leaves whoever was
    // signed in before in place.
    if (saveSession(*user)) {
      m_current = user;
    } else {
      // Cleared so that the callback receives either a user or an error, not both.
      user.reset();
      error = backend::Error{
          backend::ErrorCode::Unavailable, QStringLiteral("Cannot keep the signed-in session"), {}};
    }
  } else {
    error = verifyError;
  }
  // Answers always arrive later on the main thread, as a hosted service's would.
  QPointer<QObject> guard(context);
  // A null guard alone could mean that no context was given or that it has been destroyed; only in
  // the second case is the callback dropped.
  const bool hadContext = context != nullptr;
  // Only the answer is delayed: currentUser() already returns the new user before the callback
  // runs. The results are captured by copy because this function has returned by then.
  QTimer::singleShot(0, [guard, hadContext, callback, user, error] {
    if (hadContext && !guard) return;
    if (callback) callback(user, error);
  });
}

std::optional<backend::Error> LocalIdentity::signOut() {
  // Memory is cleared first, so the user is signed out for this run even when the file cannot be
  // removed; the error tells that the kept session is still on disk.
  m_current.reset();
  if (QFile::exists(sessionFile()) && !QFile::remove(sessionFile()))
    return backend::Error{
        backend::ErrorCode::Internal, QStringLiteral("Cannot end the kept session"), {}};
  return std::nullopt;
}

}  // namespace localbackend
