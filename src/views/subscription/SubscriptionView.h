#pragma once

#include <QList>
#include <QWidget>

class AppContext;
class BillingSwitch;
class PlanCardView;
class PlanCardsLayout;
class PlansService;
class StyledLabel;

// The plans tab: the header, the monthly/yearly switch, one card per plan, the common
// questions and the support line. When it shows with no plans (a failed or empty first read)
// it reads the catalog again, and an empty result offers a retry.
class SubscriptionView : public QWidget {
  Q_OBJECT
 public:
  explicit SubscriptionView(AppContext& ctx, QWidget* parent = nullptr);

  static inline const QString supportAddress = QStringLiteral("support@pictavo.app");

  bool isYearly() const;
  void setYearly(bool yearly);
  QList<PlanCardView*> cards() const { return m_cards; }
  // Which of spinner, cards and empty message shows: 0, 1 or 2.
  int plansAreaIndex() const;
  void retryPlans();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildCards();
  void refreshArea();

  AppContext& m_ctx;
  PlansService& m_plansService;
  BillingSwitch* m_billing = nullptr;
  QList<QWidget*> m_areaPages;
  int m_areaIndex = 0;
  QWidget* m_cardsRow = nullptr;
  PlanCardsLayout* m_cardsLayout = nullptr;
  QList<PlanCardView*> m_cards;
};
