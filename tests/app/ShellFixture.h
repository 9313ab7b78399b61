#pragma once

#include <QSettings>
#include <QString>

#include "platform/Browser.h"
#include "services/AccountFixture.h"
#include "services/AuthManager.h"
#include "services/UserService.h"
#include "support/TestEnvironment.h"
#include "workspace/WorkspaceStore.h"

// Helpers of the shell tests: a user signed in the way the browser would do it, and a
// workspace with a given number of tabs.
namespace shellfixture {

// Opens the sign-up page (captured, no browser), posts its form, hands the callback to the
// account manager and waits for the user document.
inline bool signUp(TestEnvironment& env, const QString& email = QStringLiteral("ada@example.com"),
                   const QString& name = QStringLiteral("Ada")) {
  QUrl opened;
  platform::Browser::setOpenHook([&opened](const QUrl& url) {
    opened = url;
    return true;
  });
  AuthManager& auth = env.context().service<AuthManager>();
  auth.openAuthPage(true);
  platform::Browser::setOpenHook({});
  const auto result = accountfixture::submitOnPage(opened, email, name);
  if (!result.location.isValid()) return false;
  auth.handleURL(result.location);
  return waitUntil(
      [&] {
        return auth.isAuthenticated() &&
               env.context().service<UserService>().isSubscriptionLoaded();
      },
      10000);
}

inline void setCompletedOnboarding(bool done) {
  QSettings().setValue(QStringLiteral("hasCompletedOnboarding"), done);
}

// Waits for the first tab from the catalog, then adds tabs up to count.
inline bool tabs(TestEnvironment& env, int count) {
  WorkspaceStore& workspace = env.context().service<WorkspaceStore>();
  if (!waitUntil([&] { return !workspace.sessions().isEmpty(); }, 10000)) return false;
  while (workspace.sessions().size() < count)
    if (!workspace.addSession()) return false;
  return workspace.sessions().size() == count;
}

}  // namespace shellfixture
