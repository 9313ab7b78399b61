#pragma once

#include <QList>
#include <QWidget>
#include <functional>

#include "services/Plan.h"

class BillingSwitch;
class NotificationCenter;
class OnboardingPlanCard;
class PlanCardsLayout;
class PlansService;
class StripeService;
class StyledLabel;
class UserService;

// The last onboarding page: the plans with a monthly/yearly switch, a checkout in the browser
// for the chosen plan and a "Waiting for payment..." box until the payment is reported, or
// "Start with free". Whatever ends the page calls onComplete.
class OnboardingPlansView : public QWidget {
  Q_OBJECT
 public:
  OnboardingPlansView(PlansService& plansService, UserService& userService, StripeService& stripe,
                      NotificationCenter& notifications, std::function<void()> onComplete,
                      QWidget* parent = nullptr);

  bool isYearly() const;
  void setYearly(bool yearly);
  bool isWaitingForPayment() const { return m_isWaitingForPayment; }
  // The last checkout failure shown under the cards; empty when none.
  QString errorText() const;
  QList<OnboardingPlanCard*> cards() const { return m_cards; }
  bool showsEmptyMessage() const;

  // A card's action. A click while waiting does nothing (the column takes no clicks).
  void startCheckout(const Plan& plan);
  // "Cancel" in the waiting box.
  void cancelWaiting();
  // "Start with free".
  void startWithFree();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuildCards();
  void setWaiting(bool waiting);
  void handleSubscriptionChange();
  void finish();
  void placeWaitingBox();

  PlansService& m_plansService;
  UserService& m_userService;
  StripeService& m_stripe;
  std::function<void()> m_onComplete;
  bool m_isWaitingForPayment = false;
  bool m_wasActive = false;
  QWidget* m_column = nullptr;
  BillingSwitch* m_billing = nullptr;
  PlanCardsLayout* m_cardsLayout = nullptr;
  QWidget* m_empty = nullptr;
  StyledLabel* m_error = nullptr;
  QWidget* m_waitingBox = nullptr;
  QList<OnboardingPlanCard*> m_cards;
};
