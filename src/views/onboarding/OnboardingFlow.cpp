/*
 * Runs the first-run flow as a small state machine fed by sign-in changes, subscription loading
 * and a timer. Appearing on screen and signing in both lead to decide(), which acts at once if the
 * subscription is loaded and otherwise records a pending decision. That decision is settled by
 * resolvePending() when loading finishes, or by giveUpWaiting() when the timer fires first.
 * Waiting state changes through setPending(), which keeps the timer and isDecidingChanged in step
 * with it.
 */
#include "views/onboarding/OnboardingFlow.h"

#include <QSettings>

#include "platform/Log.h"
#include "services/AuthManager.h"
#include "services/UserService.h"

OnboardingFlow::OnboardingFlow(AuthManager& authManager, UserService& userService, QObject* parent)
    : QObject(parent), m_authManager(authManager), m_userService(userService) {
  // Changes only: the value present at creation is handled by handleAppear().
  connect(&m_authManager, &AuthManager::isAuthenticatedChanged, this,
          &OnboardingFlow::handleSignInChange);
  connect(&m_userService, &UserService::isSubscriptionLoadedChanged, this,
          &OnboardingFlow::resolvePending);
  // One shot of 15000 ms, so a pending decision waits at most 15 seconds; setPending() starts and
  // stops it.
  m_decisionTimer.setSingleShot(true);
  m_decisionTimer.setInterval(15000);
  connect(&m_decisionTimer, &QTimer::timeout, this, &OnboardingFlow::giveUpWaiting);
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
    // Forgotten here so that a document loaded for the next sign-in goes through the normal
    // decision, not the late-arrival branch.
    m_decidedUnread = false;
    setCurrentStep(OnboardingStep::signIn);
    return;
  }
  if (m_currentStep != OnboardingStep::signIn) return;
  decide(true);
}

void OnboardingFlow::decide(bool animated) {
  if (!m_userService.isSubscriptionLoaded()) {
    // The kind of pending value carries the animation choice, so the deferred step change eases in
    // exactly as an immediate one would.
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
  if (!m_userService.isSubscriptionLoaded()) return;
  // Tested before m_pending: giveUpWaiting() has already set that to none, so the early return
  // below would otherwise skip a subscription that loads late.
  if (m_decidedUnread) {
    // The document arrived after the plans step was shown for want of it.
    m_decidedUnread = false;
    if (m_authManager.isAuthenticated() && m_currentStep == OnboardingStep::plans &&
        hasActiveSubscription())
      completeOnboarding();
    return;
  }
  if (m_pending == Pending::none) return;
  const bool animated = m_pending == Pending::animated;
  if (!m_authManager.isAuthenticated() || m_currentStep != OnboardingStep::signIn) {
    setPending(Pending::none);
    return;
  }
  decide(animated);
}

void OnboardingFlow::giveUpWaiting() {
  if (m_pending == Pending::none) return;
  const bool animated = m_pending == Pending::animated;
  // Cleared before the step changes, so listeners to currentStepChanged already see isDeciding()
  // as false.
  setPending(Pending::none);
  if (!m_authManager.isAuthenticated() || m_currentStep != OnboardingStep::signIn) return;
  pictavo::logLine(QStringLiteral("⚠️ User document not read in time; showing the plans"));
  m_decidedUnread = true;
  setCurrentStep(OnboardingStep::plans, animated);
}

void OnboardingFlow::setPending(Pending pending) {
  const bool was = isDeciding();
  m_pending = pending;
  // The timer starts only on the change from none to pending. If a second request replaces the
  // first after 10 seconds, the limit still falls at 15 seconds, not 25.
  if (pending == Pending::none)
    m_decisionTimer.stop();
  else if (!was)
    m_decisionTimer.start();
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
