#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class AuthManager;
class UserService;

// The first-run flow's state: which page shows, and when onboarding counts as complete. It
// follows the account manager's signed-in state; the page widgets only report their
// completions here. Completing writes the "hasCompletedOnboarding" preference (only ever to
// true), which the main window's root switch reads.
//
// A signed-in user's next step depends on their subscription, so the flow decides only once
// the user document has been read: until then isDeciding() holds (the container shows a
// spinner), and a paying user is never offered a second purchase. A document that cannot be
// read in time does not keep the user waiting for ever: the plans step shows, and a subscription
// that reads as active later still completes onboarding.
class OnboardingFlow : public QObject {
  Q_OBJECT
  Q_PROPERTY(OnboardingStep currentStep READ currentStep NOTIFY currentStepChanged)
  Q_PROPERTY(bool isDeciding READ isDeciding NOTIFY isDecidingChanged)

 public:
  enum class OnboardingStep { signIn = 0, permissions = 1, plans = 2 };
  Q_ENUM(OnboardingStep)

  static inline const QString completedKey = QStringLiteral("hasCompletedOnboarding");

  OnboardingFlow(AuthManager& authManager, UserService& userService, QObject* parent = nullptr);

  OnboardingStep currentStep() const { return m_currentStep; }
  bool isDeciding() const { return m_pending != Pending::none; }
  static bool hasCompletedOnboarding();
  // Read afresh at every decision.
  bool hasActiveSubscription() const;

  // The container came on screen.
  void handleAppear();
  // The permissions page's completion.
  void finishOrShowPlans();
  // The plans page's completion: no test.
  void completeOnboarding();
  // Only the permissions page is reached this way; no transition of the flow sets it.
  void setCurrentStep(OnboardingStep step, bool animated = false);

  // How long a decision waits for the user document before it shows the plans step.
  QTimer& decisionTimer() { return m_decisionTimer; }

 Q_SIGNALS:
  // `animated`: the change is meant to ease in (0.3 s).
  void currentStepChanged(OnboardingStep step, bool animated);
  void isDecidingChanged(bool deciding);
  void onboardingCompleted();

 private:
  enum class Pending { none, withoutAnimation, animated };

  void handleSignInChange(bool authenticated);
  // Steps 3 and 4 of a signed-in decision, deferred while the user document is unread.
  void decide(bool animated);
  void setPending(Pending pending);
  void resolvePending();
  void giveUpWaiting();

  AuthManager& m_authManager;
  UserService& m_userService;
  OnboardingStep m_currentStep = OnboardingStep::signIn;
  Pending m_pending = Pending::none;
  QTimer m_decisionTimer;
  // The plans step showed before the user document was read.
  bool m_decidedUnread = false;
};
