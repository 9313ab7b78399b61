#include "services/AuthManager.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QSettings>
#include <QTimer>
#include <utility>

#include "platform/Browser.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "services/HistoryService.h"
#include "services/Notifications.h"
#include "services/UserService.h"

namespace {

using platform::Browser::loggableAddress;

// The query of a callback as a table: items without a value are skipped, "+" (also an encoded
// one) becomes a blank, and a later item of the same name wins.
QHash<QString, QString> queryTable(const QUrl& url) {
  QHash<QString, QString> table;
  const QString query = url.query(QUrl::FullyEncoded);
  for (const QString& item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    const QString name = QUrl::fromPercentEncoding(item.left(eq).toUtf8());
    QString value = QUrl::fromPercentEncoding(item.mid(eq + 1).toUtf8());
    value.replace(QLatin1Char('+'), QLatin1Char(' '));
    table.insert(name, value);
  }
  return table;
}

void logTokenNotKept(const platform::Keychain::Result& result) {
  pictavo::logLine(QStringLiteral("⚠️ Could not keep the sign-in token in the keychain: ") +
                   result.errorText);
}

std::optional<QString> optionalItem(const QHash<QString, QString>& table, const QString& name) {
  auto it = table.constFind(name);
  if (it == table.cend()) return std::nullopt;
  return it.value();
}

}  // namespace

AuthManager::AuthManager(AppContext& ctx)
    : m_ctx(ctx),
      m_userService(ctx.service<UserService>()),
      m_historyService(ctx.service<HistoryService>()) {
  connect(&m_userService, &UserService::listenerRefused, this, &AuthManager::listenerRefused);
  connect(&m_historyService, &HistoryService::listenerRefused, this, &AuthManager::listenerRefused);
  loadUser();
}

void AuthManager::setSignedIn(const std::optional<User>& user) {
  // The user first, then the flag: both always change together.
  m_user = user;
  Q_EMIT userChanged();
  m_isAuthenticated = user.has_value();
  Q_EMIT isAuthenticatedChanged(m_isAuthenticated);
}

void AuthManager::loadUser() {
  const QVariant stored = QSettings().value(userDefaultsKey);
  if (!stored.isValid()) return;
  bool hadToken = false;
  auto user = User::fromRecord(stored.toByteArray(), &hadToken);
  if (!user) return;

  const quint64 serial = ++m_serial;
  if (hadToken) {
    // An older record kept the token beside the account: move it into the keychain and
    // rewrite the record without it. The token is not left in the clear when the keychain
    // refuses it either; it then lives in memory for this run. A sign-out or another sign-in
    // before the keychain answers keeps its own record.
    const User migrated = *user;
    platform::Keychain::write(tokenAccount, user->token, this,
                              [this, serial, migrated](const platform::Keychain::Result& result) {
                                if (serial != m_serial) return;
                                if (!result.ok) logTokenNotKept(result);
                                QSettings().setValue(userDefaultsKey, migrated.toRecord());
                              });
  }
  setSignedIn(user);
  pictavo::logLine(QStringLiteral("✅ User loaded: ") + user->email);

  if (hadToken) {
    const QString token = user->token;
    QTimer::singleShot(0, this, [this, serial, token] { restoreSession(serial, token, true); });
    return;
  }
  platform::Keychain::read(tokenAccount, this,
                           [this, serial](const std::optional<QString>& token,
                                          const platform::Keychain::Result& result) {
                             if (serial != m_serial) return;
                             if (token && m_user) m_user->token = *token;
                             restoreSession(serial, token.value_or(QString()), token.has_value(),
                                            result.notFound ? QString() : result.errorText);
                           });
}

void AuthManager::restoreSession(quint64 serial, const QString& token, bool haveToken,
                                 const QString& keychainError) {
  if (serial != m_serial || !m_user) return;
  // At a restore the listeners start before the identity answers: the identity client keeps
  // its own session, so they are usually allowed already (else they start again once it has).
  const QString uid = m_user->uid;
  m_refusedWhileRestoring = false;
  m_userService.startListening(uid);
  m_historyService.startListening(uid);
  if (!haveToken) {
    // A keychain that cannot be reached says why; a missing item is no error of its own, but
    // with no session kept by the identity either there is nothing left to restore.
    if (keychainError.isEmpty())
      restoreFailed(backend::Error{backend::ErrorCode::Unauthenticated,
                                   QStringLiteral("No sign-in token in the keychain"),
                                   {}});
    else
      restoreFailed(backend::Error{backend::ErrorCode::Unavailable, keychainError, {}});
    return;
  }
  m_restoring = true;
  const bool heldBefore = identityHoldsSession();
  m_ctx.backend().identity()->signInWithCustomToken(
      token, this,
      [this, serial, heldBefore](const std::optional<backend::IdentityUser>& user,
                                 const std::optional<backend::Error>& error) {
        if (serial != m_serial) return;  // a sign-out or another sign-in came first
        m_restoring = false;
        if (user && !error) {
          pictavo::logLine(QStringLiteral("✅ Firebase Auth session restored: ") + user->uid);
          // Listeners that started before the identity had the session again are refused, or
          // will be: they start once more, now allowed.
          const bool refused = std::exchange(m_refusedWhileRestoring, false);
          if ((refused || !heldBefore) && m_user) {
            m_userService.startListening(m_user->uid);
            m_historyService.startListening(m_user->uid);
          }
          return;
        }
        restoreFailed(
            error ? *error
                  : backend::Error{backend::ErrorCode::Internal, QStringLiteral("no user"), {}});
      });
}

void AuthManager::restoreFailed(const backend::Error& error) {
  // The session has ended when the identity turned it away and keeps none of its own for this
  // user, or when the backend already refused the listeners. A service that could not answer
  // (offline at launch) signs nobody out: the identity's own session may still hold.
  if (std::exchange(m_refusedWhileRestoring, false) ||
      (backend::refusesAccess(error) && !identityHoldsSession())) {
    endSession(error.localizedDescription());
    return;
  }
  pictavo::logLine(QStringLiteral("⚠️ Failed to restore Firebase Auth session: ") +
                   error.localizedDescription());
  pictavo::logLine(QStringLiteral(
      "ℹ️  Firestore listener still active, but Firebase Functions may not work"));
}

bool AuthManager::identityHoldsSession() const {
  const auto current = m_ctx.backend().identity()->currentUser();
  return current && m_user && current->uid == m_user->uid;
}

void AuthManager::listenerRefused(const QString& description) {
  if (!m_user) return;
  if (m_restoring) {
    m_refusedWhileRestoring = true;
    return;
  }
  // Out of the service's own callback: ending the session stops the very listener that
  // reported.
  const quint64 serial = m_serial;
  QTimer::singleShot(0, this, [this, serial, description] {
    if (serial == m_serial && m_user) endSession(description);
  });
}

void AuthManager::endSession(const QString& description) {
  pictavo::logLine(QStringLiteral("⚠️ The saved session has ended: ") + description);
  logout();
  setSignInError(sessionEndedMessage);
}

void AuthManager::openAuthPage(bool signUp) {
  const QString path = signUp ? QStringLiteral("signup") : QStringLiteral("login");
  const QString callback = QStringLiteral("pictavo://auth");
  QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(callback, "!$&'()*+,;=:@/?"));
  if (encoded.isEmpty()) encoded = callback;
  QString base = m_ctx.backend().siteBaseUrl().toString();
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  const QString address = base + path + QStringLiteral("/?redirect=") + encoded;
  // 256 random bits, URL-safe as they stand: the page hands them back in its redirect, and no
  // other page can guess them.
  QByteArray random(32, Qt::Uninitialized);
  QRandomGenerator::system()->generate(random.begin(), random.end());
  const QByteArray state =
      random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  const QUrl url(address + QStringLiteral("&state=") + QString::fromLatin1(state),
                 QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) {
    pictavo::logLine(QStringLiteral("❌ Invalid auth URL"));
    return;
  }
  // The state stays out of the log.
  pictavo::logLine(QStringLiteral("🌐 Opening ") + path + QStringLiteral(" page in browser: ") +
                   address);
  // A new page replaces any earlier one: only the newest sign-in is expected back.
  m_pendingSignIn = PendingSignIn{state, m_ctx.now()};
  if (!platform::Browser::openUrl(url)) {
    pictavo::logLine(QStringLiteral("❌ Could not open the browser for the ") + path +
                     QStringLiteral(" page"));
    m_pendingSignIn.reset();
    setSignInError(browserFailedMessage);
    return;
  }
  setSignInError({});
}

void AuthManager::setSignInError(const QString& message) {
  if (message == m_signInError) return;
  m_signInError = message;
  Q_EMIT signInErrorChanged(m_signInError);
}

void AuthManager::handleURL(const QUrl& url) {
  const QString text = url.toString(QUrl::FullyEncoded);
  const QDateTime now = m_ctx.now();
  if (m_lastProcessedURL && m_lastProcessedTime && text == *m_lastProcessedURL &&
      m_lastProcessedTime->msecsTo(now) < 5000) {
    pictavo::logLine(QStringLiteral("🔄 Ignoring duplicate URL (already processed)"));
    return;
  }
  // Only the scheme and host: the query of a callback carries the sign-in token.
  pictavo::logLine(QStringLiteral("🔗 Processing URL: ") + loggableAddress(url));
  m_lastProcessedURL = text;
  m_lastProcessedTime = now;

  if (url.scheme() != QLatin1String("pictavo")) {
    pictavo::logLine(QStringLiteral("⚠️ Unknown URL scheme: ") +
                     (url.scheme().isEmpty() ? QStringLiteral("nil") : url.scheme()));
    return;
  }
  const QString host = url.host();
  if (host == QLatin1String("auth")) {
    handleAuthCallback(url);
  } else if (host == QLatin1String("payment-success")) {
    pictavo::logLine(QStringLiteral("✅ Payment success callback received"));
    m_ctx.notifications().post(Notifications::paymentSuccess);
  } else if (host == QLatin1String("payment-cancelled")) {
    pictavo::logLine(QStringLiteral("❌ Payment cancelled callback received"));
    m_ctx.notifications().post(Notifications::paymentCancelled);
  } else {
    pictavo::logLine(QStringLiteral("⚠️ Unknown URL host: ") +
                     (host.isEmpty() ? QStringLiteral("nil") : host));
  }
}

bool AuthManager::signInPending() const {
  if (!m_pendingSignIn) return false;
  const qint64 age = m_pendingSignIn->since.secsTo(m_ctx.now());
  return age >= 0 && age < pendingSignInSeconds;
}

bool AuthManager::isPendingState(const QString& state) const {
  // Compared in constant time, so that the answer's timing tells nothing about the state.
  const QByteArray given = state.toLatin1();
  const QByteArray& expected = m_pendingSignIn->state;
  if (state.size() != expected.size()) return false;
  char diff = 0;
  for (qsizetype i = 0; i < expected.size(); ++i) diff |= char(expected[i] ^ given[i]);
  return diff == 0;
}

void AuthManager::handleAuthCallback(const QUrl& url) {
  pictavo::logLine(QStringLiteral("🔗 Auth callback received: ") + loggableAddress(url));
  // Only the answer to a sign-in this run opened: a page cannot sign the app into an account
  // of its choosing.
  if (!signInPending()) {
    pictavo::logLine(QStringLiteral("⚠️ Ignoring auth callback: no sign-in is pending"));
    m_pendingSignIn.reset();
    // Usually a link from before a restart, or one that waited too long in the browser.
    setSignInError(expiredLinkMessage);
    return;
  }
  if (!url.isValid() || !url.hasQuery()) {
    pictavo::logLine(QStringLiteral("❌ No query parameters"));
    return;
  }
  const auto table = queryTable(url);
  const QString token = table.value(QStringLiteral("token"));
  const QString email = table.value(QStringLiteral("email"));
  const QString uid = table.value(QStringLiteral("uid"));
  if (token.isEmpty() || email.isEmpty() || uid.isEmpty()) {
    pictavo::logLine(QStringLiteral("❌ Missing required auth parameters"));
    return;
  }
  // The pending sign-in stays: the user's own callback may still come. A stale link from an
  // earlier page of this run says so.
  if (!isPendingState(table.value(QStringLiteral("state")))) {
    pictavo::logLine(
        QStringLiteral("⚠️ Ignoring auth callback: it does not belong to the pending sign-in"));
    setSignInError(expiredLinkMessage);
    return;
  }
  m_pendingSignIn.reset();
  setSignInError({});
  const auto name = optionalItem(table, QStringLiteral("name"));
  const auto photo = optionalItem(table, QStringLiteral("photo"));
  QTimer::singleShot(0, this, [this, token, email, uid, name, photo] {
    authenticate(token, email, uid, name, photo);
  });
  pictavo::logLine(QStringLiteral("✅ Auth callback handled successfully"));
}

void AuthManager::stopListeners() {
  m_userService.stopListening();
  m_historyService.stopListening();
}

void AuthManager::authenticate(const QString& token, const QString& email, const QString& uid,
                               const std::optional<QString>& name,
                               const std::optional<QString>& photo) {
  pictavo::logLine(QStringLiteral("🔐 Processing authentication for: ") + email);
  const quint64 serial = ++m_serial;
  m_restoring = false;  // a restore still answering is no longer this run's account
  m_refusedWhileRestoring = false;
  // Whoever was signed in before: their credits and history must never show for this account.
  if (m_user) stopListeners();
  const User callbackUser{uid, email, name, photo, token};
  m_ctx.backend().identity()->signInWithCustomToken(
      token, this,
      [this, serial, callbackUser](const std::optional<backend::IdentityUser>& identityUser,
                                   const std::optional<backend::Error>& error) {
        if (serial != m_serial) return;  // a later sign-in or a sign-out came first
        if (error || !identityUser) {
          failSignIn(error ? error->localizedDescription() : QStringLiteral("no user"));
          return;
        }
        finishSignIn(callbackUser, identityUser->uid);
      });
}

void AuthManager::finishSignIn(const User& callbackUser, const QString& identityUid) {
  // The identity's uid is the account that signed in, whatever the callback URL said.
  User user = callbackUser;
  user.uid = identityUid;
  QSettings().setValue(userDefaultsKey, user.toRecord());
  storeToken(user.token);
  setSignedIn(user);
  pictavo::logLine(QStringLiteral("✅ User authenticated locally: ") + user.email);
  pictavo::logLine(QStringLiteral("✅ Signed in to Firebase Auth: ") + identityUid);
  pictavo::logLine(
      QStringLiteral("ℹ️  Firebase Functions will now authenticate automatically"));
  m_userService.startListening(identityUid);
  m_historyService.startListening(identityUid);
}

void AuthManager::failSignIn(const QString& description) {
  pictavo::logLine(QStringLiteral("❌ Failed to sign in to Firebase Auth: ") + description);
  // A sign-in that the identity service refused leaves nobody signed in: no stored account, no
  // token, no listeners.
  const bool wasSignedIn = m_user.has_value();
  clearStoredSession();
  if (wasSignedIn) {
    setSignedIn(std::nullopt);
    stopListeners();
    m_ctx.backend().identity()->signOut();
  }
}

void AuthManager::storeToken(const QString& token) {
  // When the keychain cannot take it the token stays in memory for this run only; it is never
  // written anywhere else.
  platform::Keychain::write(tokenAccount, token, this,
                            [](const platform::Keychain::Result& result) {
                              if (!result.ok) logTokenNotKept(result);
                            });
}

void AuthManager::clearStoredSession() {
  QSettings().remove(userDefaultsKey);
  platform::Keychain::remove(tokenAccount, this, {});
}

void AuthManager::logout() {
  ++m_serial;
  m_restoring = false;
  m_refusedWhileRestoring = false;
  setSignInError({});
  clearStoredSession();
  setSignedIn(std::nullopt);
  stopListeners();
  if (auto error = m_ctx.backend().identity()->signOut())
    pictavo::logLine(QStringLiteral("⚠️ Failed to sign out from Firebase Auth: ") +
                     error->localizedDescription());
  else
    pictavo::logLine(QStringLiteral("✅ Signed out from Firebase Auth"));
  pictavo::logLine(QStringLiteral("🚪 User logged out"));
}
