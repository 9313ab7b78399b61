#include "views/onboarding/OnboardingFlow.h"

#include <QSettings>

#include "services/AuthManager.h"
#include "services/UserService.h"

OnboardingFlow::OnboardingFlow(AuthManager& authManager, UserService& userService, QObject* parent)
    : QObject(parent), m_authManager(authManager), m_userService(userService) {
  // Changes only: the value present at creation is handled by handleAppear().
  connect(&m_authManager, &AuthManager::isAuthenticatedChanged, this,
          &OnboardingFlow::handleSignInChange);
  connect(&m_userService, &UserService::isSubscriptionLoadedChanged, this,
          &OnboardingFlow::resolvePending);
}

bool OnboardingFlow::hasCompletedOnboarding() {
  return QSettings().value(completedKey, false).toBool();
}

bool OnboardingFlow::hasActiveSubscription() const {
  return UserService::hasActiveSubscription(m_userService.subscriptionInfo());
}

void OnboardingFlow::handleAppear() {
  if (!m_authManager.isAuthenticated()) return;
  if (m_currentStep != OnboardingStep::signIn) return;
  decide(false);
}

void OnboardingFlow::handleSignInChange(bool authenticated) {
  if (!authenticated) {
    // Signed out: whatever page showed, the next thing to do is to sign in again.
    setPending(Pending::none);
    setCurrentStep(OnboardingStep::signIn);
    return;
  }
  if (m_currentStep != OnboardingStep::signIn) return;
  decide(true);
}

void OnboardingFlow::decide(bool animated) {
  if (!m_userService.isSubscriptionLoaded()) {
    setPending(animated ? Pending::animated : Pending::withoutAnimation);
    return;
  }
  setPending(Pending::none);
  if (hasActiveSubscription()) {
    completeOnboarding();
    return;
  }
  setCurrentStep(OnboardingStep::plans, animated);
}

void OnboardingFlow::resolvePending() {
  if (m_pending == Pending::none || !m_userService.isSubscriptionLoaded()) return;
  const bool animated = m_pending == Pending::animated;
  if (!m_authManager.isAuthenticated() || m_currentStep != OnboardingStep::signIn) {
    setPending(Pending::none);
    return;
  }
  decide(animated);
}

void OnboardingFlow::setPending(Pending pending) {
  const bool was = isDeciding();
  m_pending = pending;
  if (was != isDeciding()) Q_EMIT isDecidingChanged(isDeciding());
}

void OnboardingFlow::finishOrShowPlans() {
  if (hasActiveSubscription()) {
    completeOnboarding();
    return;
  }
  setCurrentStep(OnboardingStep::plans, true);
}

void OnboardingFlow::completeOnboarding() {
  QSettings().setValue(completedKey, true);
  Q_EMIT onboardingCompleted();
}

void OnboardingFlow::setCurrentStep(OnboardingStep step, bool animated) {
  if (m_currentStep == step) return;
  m_currentStep = step;
  Q_EMIT currentStepChanged(step, animated);
}
