#pragma once

#include <QString>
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
  return QVariantMap{
      {"promo", amount(promo)}, {"subscription", amount(subscription)}, {"purchase", amount(purchase)}};
}

}  // namespace accountfixture
