#pragma once

#include <QWidget>
#include <functional>

#include "services/Plan.h"

class PaintedButton;

// One plan on the onboarding plans page: name, price for the period, credits, features and an
// "Upgrade" button that runs the card's action.
class OnboardingPlanCard : public QWidget {
  Q_OBJECT
 public:
  OnboardingPlanCard(const Plan& plan, bool isYearly, std::function<void()> action,
                     QWidget* parent = nullptr);

  const Plan& plan() const { return m_plan; }
  bool isYearly() const { return m_isYearly; }
  PaintedButton* button() const { return m_button; }
  // The texts of the price rows, top to bottom, for checks of what the card shows.
  QStringList priceTexts() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Plan m_plan;
  bool m_isYearly;
  PaintedButton* m_button = nullptr;
  QStringList m_priceTexts;
};
