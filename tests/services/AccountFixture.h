#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrlQuery>
#include <QVariantMap>

#include "backend/Value.h"
#include "localbackend/LocalIdentity.h"
#include "support/TestEnvironment.h"

// Helpers of the account tests: the local identity, and user documents written backend-side.
namespace accountfixture {

inline localbackend::LocalIdentity& identity(TestEnvironment& env) {
  return *static_cast<localbackend::LocalIdentity*>(env.backend().identity());
}

// Signs the identity client in as uid, as a finished browser sign-in would have.
inline bool signInIdentity(TestEnvironment& env, const QString& uid, const QString& email) {
  bool done = false;
  bool ok = false;
  identity(env).signInWithCustomToken(
      identity(env).mintToken(uid, email), nullptr,
      [&](const std::optional<backend::IdentityUser>& user, const std::optional<backend::Error>&) {
        ok = user.has_value();
        done = true;
      });
  return waitUntil([&] { return done; }) && ok;
}

inline QVariantMap credits(qint64 promo, qint64 subscription, qint64 purchase) {
  auto amount = [](qint64 n) { return QVariantMap{{"amount", n}}; };
  return QVariantMap{{"promo", amount(promo)},
                     {"subscription", amount(subscription)},
                     {"purchase", amount(purchase)}};
}

// One HTTP exchange with the local web pages, redirects not followed.
struct HttpResult {
  int status = 0;
  QByteArray body;
  QUrl location;
};

inline HttpResult http(const QUrl& url, const std::optional<QUrlQuery>& form = std::nullopt) {
  QNetworkAccessManager network;
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = nullptr;
  if (form) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    reply = network.post(request, form->toString(QUrl::FullyEncoded).toUtf8());
  } else {
    reply = network.get(request);
  }
  HttpResult result;
  if (!waitUntil([reply] { return reply->isFinished(); }, 10000)) return result;
  result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  result.body = reply->readAll();
  result.location = QUrl::fromEncoded(reply->rawHeader("Location"));
  reply->deleteLater();
  return result;
}

inline QUrl page(TestEnvironment& env, const QString& relative) {
  return env.backend().siteBaseUrl().resolved(QUrl(relative));
}

// Posts the sign-in (or sign-up) form and gives the callback it redirects to.
inline HttpResult submitSignIn(TestEnvironment& env, bool signUp, const QString& email,
                               const QString& name,
                               const QString& redirect = QStringLiteral("pictavo://auth"),
                               const QString& state = {}) {
  QUrlQuery form;
  form.addQueryItem("redirect", redirect);
  if (!state.isEmpty()) form.addQueryItem("state", state);
  form.addQueryItem("email", email);
  form.addQueryItem("name", name);
  return http(page(env, signUp ? "signup" : "login"), form);
}

// Posts the form of a sign-in or sign-up page the app opened, as the browser would: the page's
// redirect and state ride along.
inline HttpResult submitOnPage(const QUrl& openedPage, const QString& email, const QString& name) {
  const QUrlQuery asked(openedPage);
  QUrlQuery form;
  for (const QString& key : {QStringLiteral("redirect"), QStringLiteral("state")})
    if (asked.hasQueryItem(key))
      form.addQueryItem(key, asked.queryItemValue(key, QUrl::FullyDecoded));
  form.addQueryItem("email", email);
  form.addQueryItem("name", name);
  QUrl post = openedPage;
  post.setQuery(QString());
  return http(post, form);
}

// The state the app put in a sign-in page's address.
inline QString stateOf(const QUrl& openedPage) {
  return QUrlQuery(openedPage).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
}

}  // namespace accountfixture
