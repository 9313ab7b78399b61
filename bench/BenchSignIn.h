#pragma once

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <optional>

#include "GenerationBenchSupport.h"
#include "backend/Identity.h"
#include "localbackend/LocalBackend.h"
#include "localbackend/LocalIdentity.h"
#include "services/AuthManager.h"
#include "services/User.h"
#include "views/onboarding/OnboardingFlow.h"

// The bench user as after one sign-in through the browser: the local identity keeps the session
// in the data folder across starts (a restore that finds none signs the user out), and the app's
// own settings name the user, past the onboarding.
namespace benchsignin {

inline const QString kEmail = QStringLiteral("bench@example.com");

inline bool keepSession(localbackend::LocalBackend& backend, const QString& uid) {
  auto* identity = dynamic_cast<localbackend::LocalIdentity*>(backend.identity());
  if (!identity) return false;
  bool signedIn = false;
  bool answered = false;
  identity->signInWithCustomToken(
      identity->mintToken(uid, kEmail, QDateTime::currentDateTimeUtc().addYears(10)), &backend,
      [&](const std::optional<backend::IdentityUser>& user, const auto&) {
        signedIn = user.has_value();
        answered = true;
      });
  return waitForEvents([&] { return answered; }, 30000) && signedIn;
}

inline bool rememberUser(const QString& configFile, const QString& uid) {
  QSettings settings(configFile, QSettings::IniFormat);
  User user;
  user.uid = uid;
  user.email = kEmail;
  settings.setValue(AuthManager::userDefaultsKey, user.toRecord());
  settings.setValue(OnboardingFlow::completedKey, true);
  settings.sync();
  return settings.status() == QSettings::NoError;
}

}  // namespace benchsignin
