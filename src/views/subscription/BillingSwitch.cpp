/*
 * Offers a choice between two billing periods, with m_isYearly as the state and setYearly as the
 * one place that changes it. A press on the switch asks setYearly for the opposite value, which
 * then updates the switch and both labels.
 */
#include "views/subscription/BillingSwitch.h"

#include <QHBoxLayout>

#include "views/common/SmallToggle.h"
#include "views/common/StyledLabel.h"

BillingSwitch::BillingSwitch(const QColor& tint, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  m_monthly = new StyledLabel(QStringLiteral("Monthly"), 14, QFont::Medium);
  row->addWidget(m_monthly);
  m_toggle = new SmallToggle([this] { setYearly(!m_isYearly); });
  m_toggle->setOnColor(tint);
  row->addWidget(m_toggle);
  auto* group = new QHBoxLayout;
  group->setSpacing(8);
  m_yearly = new StyledLabel(QStringLiteral("Yearly"), 14, QFont::Medium);
  group->addWidget(m_yearly);
  auto* badge = new StyledLabel(QStringLiteral("-20%"), 11, QFont::DemiBold);
  const QColor green(52, 199, 89);
  badge->setFixedColor(green);
  badge->setContentsMargins(8, 3, 8, 3);
  badge->setStyleSheet(QStringLiteral("background: rgba(52,199,89,38); border-radius: 4px;"));
  group->addWidget(badge);
  row->addLayout(group);
  // The flag is already false, so this only draws the first state and emits nothing.
  setYearly(false);
}

void BillingSwitch::setYearly(bool yearly) {
  // Compared before the assignment, so setting the same value again emits no signal and a listener
  // that sets it back cannot cause a loop.
  const bool changed = m_isYearly != yearly;
  m_isYearly = yearly;
  m_toggle->setOn(yearly);
  m_monthly->setTone(yearly ? StyledLabel::Tone::secondary : StyledLabel::Tone::primary);
  m_yearly->setTone(yearly ? StyledLabel::Tone::primary : StyledLabel::Tone::secondary);
  if (changed) Q_EMIT yearlyChanged(yearly);
}
