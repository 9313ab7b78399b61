#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

#include "backend/Error.h"
#include "context/AppContext.h"
#include "services/User.h"

class HistoryService;
class UserService;

// Sign-in through the browser: opens the product's sign-in or sign-up page, takes the account
// back from the "pictavo://auth" callback, keeps it between launches (the record in the
// settings store, the token in the keychain), signs in to the identity service and drives the
// user-document and history listeners. Also routes the checkout page's return callbacks into
// the "paymentSuccess" and "paymentCancelled" notifications.
class AuthManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
  Q_PROPERTY(QString signInError READ signInError NOTIFY signInErrorChanged)

 public:
  // Restores a stored session before returning, so the first asker finds the user signed in.
  explicit AuthManager(AppContext& ctx);
  static AuthManager& shared() { return AppContext::current().service<AuthManager>(); }

  static inline const QString userDefaultsKey = QStringLiteral("pictavo_user");
  // The keychain item holding the token (at most one exists).
  static inline const QString tokenAccount = QStringLiteral("pictavo_user_token");
  // How long a sign-in opened in the browser waits for its callback.
  static constexpr qint64 pendingSignInSeconds = 15 * 60;
  // What the sign-in page says when a sign-in could not go on; empty while there is nothing to
  // say.
  static inline const QString expiredLinkMessage =
      QStringLiteral("That sign-in link has expired. Please sign in again.");
  static inline const QString browserFailedMessage =
      QStringLiteral("Couldn't open your browser. Please try again.");
  static inline const QString sessionEndedMessage =
      QStringLiteral("Your session has ended. Please sign in again.");

  const std::optional<User>& user() const { return m_user; }
  bool isAuthenticated() const { return m_isAuthenticated; }
  const QString& signInError() const { return m_signInError; }

  // Opens "login" (or "signup") of the product site with the "pictavo://auth" redirect and a
  // fresh random "state" that the callback must bring back.
  void openAuthPage(bool signUp);
  // Every URL the app is asked to open.
  void handleURL(const QUrl& url);
  void logout();

 Q_SIGNALS:
  void userChanged();
  void isAuthenticatedChanged(bool authenticated);
  void signInErrorChanged(const QString& message);

 private:
  void loadUser();
  void restoreSession(quint64 serial, const QString& token, bool haveToken,
                      const QString& keychainError = {});
  void restoreFailed(const backend::Error& error);
  bool identityHoldsSession() const;
  void listenerRefused(const QString& description);
  void endSession(const QString& description);
  void handleAuthCallback(const QUrl& url);
  void authenticate(const QString& token, const QString& email, const QString& uid,
                    const std::optional<QString>& name, const std::optional<QString>& photo);
  void finishSignIn(const User& callbackUser, const QString& identityUid);
  void failSignIn(const QString& description);
  void setSignedIn(const std::optional<User>& user);
  void storeToken(const QString& token);
  void clearStoredSession();
  void stopListeners();
  bool signInPending() const;
  bool isPendingState(const QString& state) const;
  void setSignInError(const QString& message);

  AppContext& m_ctx;
  UserService& m_userService;
  HistoryService& m_historyService;
  std::optional<User> m_user;
  bool m_isAuthenticated = false;
  std::optional<QString> m_lastProcessedURL;
  std::optional<QDateTime> m_lastProcessedTime;
  // The sign-in page this run last opened; only its callback, bringing back its state, is
  // taken. Kept in memory only, so a link that outlives the run is refused.
  struct PendingSignIn {
    QByteArray state;
    QDateTime since;
  };
  std::optional<PendingSignIn> m_pendingSignIn;
  QString m_signInError;
  // Bumped by every sign-in, restore and sign-out, so that a late answer of an earlier one
  // changes nothing.
  quint64 m_serial = 0;
  // While a restore waits for the identity service, a refused listener is only noted: the
  // answer decides whether the session has ended or the listeners start again.
  bool m_restoring = false;
  bool m_refusedWhileRestoring = false;
};
