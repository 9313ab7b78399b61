#pragma once

#include <QList>
#include <QUrl>
#include <QUrlQuery>

#include "localbackend/LocalFunctions.h"
#include "platform/Browser.h"
#include "services/AccountFixture.h"
#include "services/AuthManager.h"
#include "services/UserService.h"
#include "support/TestEnvironment.h"

// Helpers of the view tests: the addresses the app opens, a browser sign-in through the local
// pages, and subscriptions written backend-side.
namespace viewsfixture {

// Captures every address the app asks the browser to open while it lives; with `opens` false
// the browser fails to open them, as on a machine without one.
class OpenedUrls {
 public:
  OpenedUrls() {
    platform::Browser::setOpenHook([this](const QUrl& url) {
      urls.append(url);
      return opens;
    });
  }
  ~OpenedUrls() { platform::Browser::setOpenHook({}); }
  QList<QUrl> urls;
  bool opens = true;
};

// Signs the app in as a browser sign-in would: the page the app opened, the form posted, and
// the callback handed to the account manager. Gives the uid, empty on failure.
inline QString signInApp(TestEnvironment& env, const QString& email, bool signUp = true) {
  auto& auth = env.context().service<AuthManager>();
  OpenedUrls opened;
  auth.openAuthPage(signUp);
  if (opened.urls.size() != 1) return {};
  const auto result =
      accountfixture::submitOnPage(opened.urls.first(), email, QStringLiteral("Tester"));
  if (result.location.scheme() != QLatin1String("pictavo")) return {};
  auth.handleURL(result.location);
  if (!waitUntil([&] { return auth.isAuthenticated(); })) return {};
  return QUrlQuery(result.location).queryItemValue(QStringLiteral("uid"));
}

// Writes the user's balance backend-side and waits until the user service has it.
inline bool setCredits(TestEnvironment& env, const QString& uid, qint64 amount) {
  if (env.backend().store().mergeDocument(
          QStringLiteral("users/") + uid,
          QVariantMap{{QStringLiteral("credits"), accountfixture::credits(amount, 0, 0)}}))
    return false;
  auto& users = env.context().service<UserService>();
  return waitUntil([&] { return users.userCredits() == amount; });
}

inline bool setSubscription(TestEnvironment& env, const QString& uid, const QVariantMap& sub) {
  return !env.backend().store().mergeDocument(QStringLiteral("users/") + uid,
                                              QVariantMap{{QStringLiteral("subscription"), sub}});
}

// Replaces a callable; every payload it receives is kept.
struct CallableProbe {
  QList<std::optional<QVariantMap>> payloads;
  void install(TestEnvironment& env, const QString& name,
               std::function<void(backend::CallableCallback)> answer) {
    env.backend().callables().add(name, [this, answer](const localbackend::CallContext&,
                                                       const std::optional<QVariantMap>& payload,
                                                       backend::CallableCallback reply) {
      payloads.append(payload);
      answer(std::move(reply));
    });
  }
};

}  // namespace viewsfixture
