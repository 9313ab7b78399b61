/*
 * Shows one plan with its price and a single button, and drives that button from the user's
 * subscription. The price texts and the button are rewritten in one place, refresh, from the
 * chosen period, the loading flag and what the services hold; changes to any of these lead there.
 * A click turns loading on and hands over to a checkout or to the customer portal, whose callbacks
 * turn it off again and may show an error. The static functions decide titles and actions from
 * their arguments alone, and the member functions feed them the live service data.
 */
#include "views/subscription/PlanCardView.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "platform/Log.h"
#include "services/PlansService.h"
#include "services/StripeService.h"
#include "services/UserService.h"
#include "views/common/PaintedButton.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/subscription/CheckoutRequest.h"
#include "views/subscription/PlanPalette.h"

namespace {
const QColor kWhite(Qt::white);

// The amount follows the sign unchanged, so prices are whole dollars: 20 gives "$20".
QString dollars(qint64 amount) { return QStringLiteral("$") + QString::number(amount); }
}  // namespace

PlanCardView::PlanCardView(const Plan& plan, bool isYearly, UserService& userService,
                           PlansService& plansService, StripeService& stripe, QWidget* parent)
    : QWidget(parent),
      m_plan(plan),
      m_isYearly(isYearly),
      m_userService(userService),
      m_plansService(plansService),
      m_stripe(stripe) {
  // The plans screen's layout gives the card its width (360 where it fits) and a height that
  // fits its content.
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(40);
  shadow->setOffset(0, 10);
  // Alpha 51 of 255 is 20 per cent black. The blur and offset spread the shadow past the card's
  // edges, so the surrounding layout has to leave room for it.
  shadow->setColor(QColor(0, 0, 0, 51));
  setGraphicsEffect(shadow);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(32, 32, 32, 32);
  column->setSpacing(0);

  column->addWidget(StyledLabel::white(plan.name, 40, QFont::DemiBold, 1.0));
  column->addSpacing(8);

  auto* priceRow = new QHBoxLayout;
  priceRow->setSpacing(6);
  // The struck price is the monthly one and is set just once; refresh only shows or hides it.
  m_struck = StyledLabel::white(dollars(plan.monthlyPrice), 28, QFont::Normal, 0.5);
  QFont struck = m_struck->font();
  struck.setStrikeOut(true);
  m_struck->setFont(struck);
  // Left empty here, like the billing line and the button title, because refresh fills them at the
  // end of the constructor.
  m_price = StyledLabel::white(QString(), 32, QFont::Medium, 1.0);
  priceRow->addWidget(m_struck, 0, Qt::AlignBottom);
  priceRow->addWidget(m_price, 0, Qt::AlignBottom);
  priceRow->addWidget(StyledLabel::white(QStringLiteral("/month"), 14, QFont::Medium, 0.5), 0,
                      Qt::AlignBottom);
  priceRow->addStretch();
  column->addLayout(priceRow);
  m_billing = StyledLabel::white(QString(), 13, QFont::Medium, 0.5);
  column->addWidget(m_billing);
  column->addSpacing(16);

  addCreditsAndFeatures(column, plan,
                        {.credits = 24,
                         .unit = 13,
                         .feature = 16,
                         .afterCredits = 20,
                         .featureSpacing = 10,
                         .afterFeatures = 24});
  // Takes up the spare height of a card stretched to match a taller one, so the buttons stay at
  // the bottom edge.
  column->addStretch();

  m_error = StyledLabel::white(QString(), 12, QFont::Medium, 0.9);
  m_error->setWordWrap(true);
  m_error->hide();
  column->addWidget(m_error);
  column->addSpacing(6);

  m_button = new PaintedButton(QString());
  m_button->setTitleFont(viewstyle::systemFont(14, QFont::Medium));
  m_button->setCornerRadius(8);
  m_button->setHoverDuration(100);
  m_button->setFixedHeight(17 + 22);
  connect(m_button, &QAbstractButton::clicked, this, &PlanCardView::handleAction);
  column->addWidget(m_button);

  // The subscription details, the subscribed plan and the catalog change through separate signals,
  // and the button title depends on all three.
  connect(&m_userService, &UserService::subscriptionInfoChanged, this, &PlanCardView::refresh);
  connect(&m_userService, &UserService::subscriptionPlanChanged, this, &PlanCardView::refresh);
  connect(&m_plansService, &PlansService::plansChanged, this, &PlanCardView::refresh);
  // Has to come after the labels and the button exist, since it writes to them without a null
  // check.
  refresh();
}

// Ids match whatever their case, so a subscription to "PRO" marks the plan "pro" as current.
bool PlanCardView::isCurrentPlan(const Plan& plan, const std::optional<QString>& subscriptionPlan,
                                 const SubscriptionInfo& info) {
  if (!subscriptionPlan || !UserService::hasActiveSubscription(info)) return false;
  return subscriptionPlan->toLower() == plan.id.toLower();
}

// Gives 0 both when there is no plan and when the catalog does not hold it, for instance while the
// list is still empty. An active subscriber then sees "Upgrade" on each other plan whose order is
// above 0.
qint64 PlanCardView::currentPlanOrder(const std::optional<QString>& subscriptionPlan,
                                      const QList<Plan>& plans) {
  if (!subscriptionPlan) return 0;
  const QString wanted = subscriptionPlan->toLower();
  for (const Plan& plan : plans)
    if (plan.id.toLower() == wanted) return plan.order;
  return 0;
}

// Tests for the current plan first, since the order comparison would call it a downgrade. With a
// subscribed plan of order 2, a card of order 3 says "Upgrade" (2 < 3) and one of order 1 says
// "Downgrade"; a different plan of equal order also says "Downgrade".
QString PlanCardView::buttonTitle(const Plan& plan, const std::optional<QString>& subscriptionPlan,
                                  const SubscriptionInfo& info, const QList<Plan>& plans) {
  if (isCurrentPlan(plan, subscriptionPlan, info)) return QStringLiteral("Current Plan");
  if (UserService::hasActiveSubscription(info))
    return currentPlanOrder(subscriptionPlan, plans) < plan.order ? QStringLiteral("Upgrade")
                                                                  : QStringLiteral("Downgrade");
  return QStringLiteral("Get Started");
}

// The plan on the card plays no part: an active subscriber goes to the portal for an upgrade and a
// downgrade alike, and no second checkout is started.
PlanCardView::Action PlanCardView::actionFor(const SubscriptionInfo& info) {
  return UserService::hasActiveSubscription(info) ? Action::customerPortal : Action::checkout;
}

bool PlanCardView::isCurrent() const {
  return isCurrentPlan(m_plan, m_userService.subscriptionPlan(), m_userService.subscriptionInfo());
}

QString PlanCardView::buttonTitle() const {
  return buttonTitle(m_plan, m_userService.subscriptionPlan(), m_userService.subscriptionInfo(),
                     m_plansService.plans());
}

QString PlanCardView::errorText() const {
  // Asks isHidden rather than isVisible, which would also be false while a parent is hidden and so
  // would lose an error that is still set.
  return m_error->isHidden() ? QString() : m_error->text();
}

void PlanCardView::setYearly(bool yearly) {
  m_isYearly = yearly;
  refresh();
}

void PlanCardView::handleAction() {
  // Disabled in the widget; a direct call obeys the same rule.
  if (m_isLoading || isCurrent()) return;
  // Loading goes on before the request starts, so a second click is refused meanwhile and even an
  // immediate callback has the last word.
  setLoading(true);
  m_error->hide();
  if (actionFor(m_userService.subscriptionInfo()) == Action::customerPortal)
    openCustomerPortal();
  else
    startCheckout();
}

void PlanCardView::startCheckout() {
  const QString period = m_isYearly ? QStringLiteral("yearly") : QStringLiteral("monthly");
  pictavo::logLine(QStringLiteral("🔗 Creating checkout session for ") + m_plan.name +
                   QStringLiteral(" (") + period + QStringLiteral(")"));
  startCheckoutReportingFailure(m_stripe, m_plan, m_isYearly, this,
                                [this](const std::optional<QString>& error) {
                                  // Ends loading on success and failure alike; the message appears
                                  // only when an error came back.
                                  setLoading(false);
                                  if (error)
                                    showError(QStringLiteral("Checkout failed: ") + *error);
                                });
}

void PlanCardView::openCustomerPortal() {
  pictavo::logLine(QStringLiteral("🔗 Opening Stripe customer portal"));
  // The card may be deleted while the portal request runs, because the plans screen replaces its
  // cards when the catalog changes. The guarded pointer turns null then, and both callbacks do
  // nothing.
  QPointer<PlanCardView> self(this);
  m_stripe.openCustomerPortal(
      [self] {
        if (self) self->setLoading(false);
      },
      [self](const std::optional<QString>& failure) {
        if (self && failure) self->showError(*failure);
      });
}

void PlanCardView::showError(const QString& text) {
  m_error->setText(text);
  m_error->show();
}

void PlanCardView::setLoading(bool loading) {
  m_isLoading = loading;
  refresh();
}

// The yearly price also stands before "/month", so it is a monthly amount under yearly billing.
// With prices of 20 and 16, yearly shows a struck "$20" beside "$16", and monthly shows "$20"
// alone.
void PlanCardView::refresh() {
  m_struck->setVisible(m_isYearly);
  m_price->setText(dollars(m_isYearly ? m_plan.yearlyPrice : m_plan.monthlyPrice));
  m_billing->setText(m_isYearly ? QStringLiteral("billed yearly")
                                : QStringLiteral("billed monthly"));
  const bool current = isCurrent();
  m_button->setText(buttonTitle());
  m_button->setBusy(m_isLoading);
  // Mirrors the check in handleAction, so the two must change together.
  m_button->setEnabled(!current && !m_isLoading);
  if (current) {
    m_button->setFill(viewstyle::withAlpha(kWhite, 0.2));
    m_button->setTextColor(viewstyle::withAlpha(kWhite, 0.7));
  } else {
    m_button->setFill(kWhite, viewstyle::withAlpha(kWhite, 0.9));
    m_button->setTextColor(Qt::black);
  }
  m_button->update();
}

void PlanCardView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  QPainterPath shape;
  shape.addRoundedRect(box, 24, 24);
  p.setClipPath(shape);
  paintPlanBackground(p, box, m_plan, planHasHighlight(m_plan));
  p.setClipping(false);
  p.setPen(QPen(viewstyle::withAlpha(kWhite, 0.11), 2));
  p.setBrush(Qt::NoBrush);
  // The pen is 2 wide, so an inset of 1 puts its outer edge on the card's edge, and the radius
  // drops from 24 to 23 to follow the same curve.
  p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 23, 23);
}
