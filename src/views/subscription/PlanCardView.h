#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include "services/Plan.h"
#include "services/SubscriptionInfo.h"

class PaintedButton;
class PlansService;
class StripeService;
class StyledLabel;
class UserService;
class QVBoxLayout;

// One plan of the plans screen: its price for the chosen period, its credits and features, and
// a button labelled by the user's subscription that starts a checkout or opens the customer
// portal.
class PlanCardView : public QWidget {
  Q_OBJECT
 public:
  enum class Action { checkout, customerPortal };

  PlanCardView(const Plan& plan, bool isYearly, UserService& userService,
               PlansService& plansService, StripeService& stripe, QWidget* parent = nullptr);

  // The rules behind the button. A plan counts as current only while its subscription is
  // active: a lapsed subscriber may buy it again.
  static bool isCurrentPlan(const Plan& plan, const std::optional<QString>& subscriptionPlan,
                            const SubscriptionInfo& info);
  static qint64 currentPlanOrder(const std::optional<QString>& subscriptionPlan,
                                 const QList<Plan>& plans);
  static QString buttonTitle(const Plan& plan, const std::optional<QString>& subscriptionPlan,
                             const SubscriptionInfo& info, const QList<Plan>& plans);
  static Action actionFor(const SubscriptionInfo& info);

  const Plan& plan() const { return m_plan; }
  bool isYearly() const { return m_isYearly; }
  void setYearly(bool yearly);
  bool isLoading() const { return m_isLoading; }
  bool isCurrent() const;
  QString buttonTitle() const;
  // The last checkout or portal failure shown on the card; empty when none.
  QString errorText() const;
  PaintedButton* button() const { return m_button; }

  // The button's click.
  void handleAction();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void startCheckout();
  void openCustomerPortal();
  void setLoading(bool loading);
  void showError(const QString& text);
  void refresh();

  Plan m_plan;
  bool m_isYearly;
  UserService& m_userService;
  PlansService& m_plansService;
  StripeService& m_stripe;
  bool m_isLoading = false;
  StyledLabel* m_struck = nullptr;
  StyledLabel* m_price = nullptr;
  StyledLabel* m_billing = nullptr;
  StyledLabel* m_error = nullptr;
  PaintedButton* m_button = nullptr;
};
