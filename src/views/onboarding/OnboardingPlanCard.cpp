/*
 * Builds one plan card from a copy of the plan and paints its background. The constructor fixes
 * the texts for the chosen billing period, so showing the other period takes a new card. The price
 * texts are also collected in m_priceTexts as they are created, and the button passes its click to
 * the action given by the owner.
 */
#include "views/onboarding/OnboardingPlanCard.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "views/common/PaintedButton.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/subscription/PlanPalette.h"

OnboardingPlanCard::OnboardingPlanCard(const Plan& plan, bool isYearly,
                                       std::function<void()> action, QWidget* parent)
    : QWidget(parent), m_plan(plan), m_isYearly(isYearly) {
  // The page's layout gives the card its width (280 where it fits) and a height that fits its
  // content.
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(32);
  shadow->setOffset(0, 8);
  // An alpha of 51 out of 255 is an opacity of 0.2.
  shadow->setColor(QColor(0, 0, 0, 51));
  setGraphicsEffect(shadow);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(0);
  column->addWidget(StyledLabel::white(plan.name, 32, QFont::DemiBold, 1.0));
  column->addSpacing(8);

  auto* priceRow = new QHBoxLayout;
  priceRow->setSpacing(4);
  // Yearly billing shows the monthly price struck out beside the yearly one, both read as per
  // month. With a monthlyPrice of 20 and a yearlyPrice of 16, the row reads "$20" struck out,
  // "$16", "/month".
  if (isYearly) {
    auto* struck =
        StyledLabel::white(QStringLiteral("$%1").arg(plan.monthlyPrice), 20, QFont::Normal, 0.5);
    QFont f = struck->font();
    f.setStrikeOut(true);
    struck->setFont(f);
    priceRow->addWidget(struck, 0, Qt::AlignBottom);
    m_priceTexts << struck->text();
  }
  auto* price =
      StyledLabel::white(QStringLiteral("$%1").arg(isYearly ? plan.yearlyPrice : plan.monthlyPrice),
                         28, QFont::Medium, 1.0);
  priceRow->addWidget(price, 0, Qt::AlignBottom);
  priceRow->addWidget(StyledLabel::white(QStringLiteral("/month"), 13, QFont::Medium, 0.5), 0,
                      Qt::AlignBottom);
  priceRow->addStretch();
  column->addLayout(priceRow);
  column->addSpacing(4);
  const QString billing =
      isYearly ? QStringLiteral("billed yearly") : QStringLiteral("billed monthly");
  // Completes the list in display order: three texts for monthly billing, four for yearly, where
  // the struck price was added first.
  m_priceTexts << price->text() << QStringLiteral("/month") << billing;
  column->addWidget(StyledLabel::white(billing, 12, QFont::Medium, 0.5));
  column->addSpacing(12);

  addCreditsAndFeatures(column, plan,
                        {.credits = 20,
                         .unit = 12,
                         .feature = 14,
                         .afterCredits = 16,
                         .featureSpacing = 8,
                         .afterFeatures = 20});
  // Takes up the spare height, so the buttons of cards with equal heights line up at the bottom.
  column->addStretch();

  m_button = new PaintedButton(QStringLiteral("Upgrade"));
  m_button->setTitleFont(viewstyle::systemFont(14, QFont::Medium));
  m_button->setFill(Qt::white, viewstyle::withAlpha(QColor(Qt::white), 0.9));
  m_button->setTextColor(Qt::black);
  m_button->setCornerRadius(8);
  m_button->setHoverDuration(100);
  m_button->setFixedHeight(40);
  // The card owns the action through this closure; an empty one makes the button do nothing.
  connect(m_button, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
  column->addWidget(m_button);
}

QStringList OnboardingPlanCard::priceTexts() const { return m_priceTexts; }

void OnboardingPlanCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  QPainterPath shape;
  shape.addRoundedRect(box, 20, 20);
  // The clip keeps the plan background inside the rounded corners. It is lifted again before the
  // border, which follows its own path.
  p.setClipPath(shape);
  // The onboarding cards carry the highlight whatever the plan.
  paintPlanBackground(p, box, m_plan, true);
  p.setClipping(false);
  p.setPen(QPen(viewstyle::withAlpha(QColor(Qt::white), 0.1), 1));
  p.setBrush(Qt::NoBrush);
  // Inset by half the pen width so the 1-pixel line lies wholly inside the card; the radius
  // shrinks by the same half, from 20 to 19.5.
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 19.5, 19.5);
}
