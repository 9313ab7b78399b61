#pragma once

#include <QColor>
#include <QWidget>

class SmallToggle;
class StyledLabel;

// "Monthly" [switch] "Yearly" "-20%": the billing period of the plan cards (on means yearly).
class BillingSwitch : public QWidget {
  Q_OBJECT
 public:
  explicit BillingSwitch(const QColor& tint, QWidget* parent = nullptr);

  bool isYearly() const { return m_isYearly; }
  void setYearly(bool yearly);
  SmallToggle* toggle() const { return m_toggle; }

 Q_SIGNALS:
  void yearlyChanged(bool yearly);

 private:
  bool m_isYearly = false;
  StyledLabel* m_monthly = nullptr;
  StyledLabel* m_yearly = nullptr;
  SmallToggle* m_toggle = nullptr;
};
