/*
 * Shows the plans as cards and takes the user through a checkout that is finished elsewhere. A
 * card's click leads to startCheckout(), which puts the page into its waiting state. That state
 * ends by a payment notification, by the subscription becoming active, by a failed start or by
 * Cancel. setWaiting() is the one switch for the blur, the disabled column and the waiting box,
 * and finish() is the one way to the completion callback. The cards are rebuilt from the plans
 * service whenever the plans, the loading state or the billing period change.
 */
#include "views/onboarding/OnboardingPlansView.h"

#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/NotificationCenter.h"
#include "platform/Symbols.h"
#include "services/Notifications.h"
#include "services/PlansService.h"
#include "services/UserService.h"
#include "views/common/BusyIndicator.h"
#include "views/common/PaintedButton.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/onboarding/OnboardingPlanCard.h"
#include "views/subscription/BillingSwitch.h"
#include "views/subscription/CheckoutRequest.h"
#include "views/subscription/EmptyPlansMessage.h"
#include "views/subscription/PlanCardsLayout.h"

namespace {
// The waiting box: the window colour, rounded, over the blurred column.
class WaitingBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(viewstyle::withAlpha(QColor(Qt::black), 0.12), 1));
    p.setBrush(palette().color(QPalette::Window));
    // The half-pixel inset keeps the 1-pixel outline inside the widget, where it is not cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  }
};

QLabel* checkBadge() {
  QPixmap badge(18, 18);
  badge.fill(Qt::transparent);
  QPainter p(&badge);
  p.setRenderHint(QPainter::Antialiasing);
  QColor ring = Qt::gray;
  ring.setAlphaF(0.4f);
  p.setPen(QPen(ring, 1));
  // A 17-pixel circle starting at 0.5, drawn with a 1-pixel pen, fills the 18-pixel pixmap exactly
  // from edge to edge.
  p.drawEllipse(QRectF(0.5, 0.5, 17, 17));
  QColor mark = Qt::gray;
  mark.setAlphaF(0.6f);
  // The 8-pixel mark is centred in the 18-pixel badge: (18 - 8) / 2 = 5.
  p.drawPixmap(5, 5, Symbols::pixmap(QStringLiteral("checkmark"), QSize(8, 8), mark));
  // Painting must end before the pixmap is handed to the label, as a pixmap should not be copied
  // while a painter is active on it.
  p.end();
  auto* label = new QLabel;
  label->setPixmap(badge);
  label->setFixedSize(18, 18);
  return label;
}
}  // namespace

OnboardingPlansView::OnboardingPlansView(PlansService& plansService, UserService& userService,
                                         StripeService& stripe, NotificationCenter& notifications,
                                         std::function<void()> onComplete, QWidget* parent)
    : QWidget(parent),
      m_plansService(plansService),
      m_userService(userService),
      m_stripe(stripe),
      m_onComplete(std::move(onComplete)),
      m_wasActive(userService.hasActiveSubscription()) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Everything except the waiting box sits in this inner widget, so setWaiting() can blur and
  // disable it as a whole while the box above stays sharp and usable.
  m_column = new QWidget;
  outer->addWidget(m_column);
  auto* column = new QVBoxLayout(m_column);
  column->setSpacing(0);
  column->addStretch(1);
  auto* title = new StyledLabel(QStringLiteral("Unlock All Features"), 32, QFont::DemiBold);
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addSpacing(24);
  m_billing = new BillingSwitch(Qt::black);
  connect(m_billing, &BillingSwitch::yearlyChanged, this, &OnboardingPlansView::rebuildCards);
  column->addWidget(m_billing, 0, Qt::AlignHCenter);
  column->addSpacing(32);

  m_cardsLayout = new PlanCardsLayout(280, 240, 340, 20);
  // Room for the cards' shadows.
  m_cardsLayout->setContentsMargins(0, 0, 0, 24);
  column->addLayout(m_cardsLayout);
  m_empty = new EmptyPlansMessage(m_plansService);
  column->addWidget(m_empty);
  m_error = new StyledLabel(QString(), 13, QFont::Medium);
  m_error->setFixedColor(QColor(220, 53, 69));
  m_error->setWordWrap(true);
  m_error->setAlignment(Qt::AlignCenter);
  m_error->hide();
  column->addSpacing(12);
  column->addWidget(m_error);
  column->addSpacing(20);

  auto* note = new QHBoxLayout;
  note->setSpacing(8);
  note->addStretch();
  note->addWidget(checkBadge());
  note->addWidget(new StyledLabel(
      QStringLiteral("All plans include floating panel, all AI models, and screen capture"), 13,
      QFont::Normal, StyledLabel::Tone::secondary));
  note->addStretch();
  column->addLayout(note);
  column->addSpacing(24);
  auto* divider = new QWidget;
  divider->setFixedSize(280, 1);
  divider->setStyleSheet(QStringLiteral("background: rgba(128,128,128,51);"));
  column->addWidget(divider, 0, Qt::AlignHCenter);
  // Together with the stretch of 1 at the top, this divides their spare height 1 to 2: 90 pixels
  // become 30 above and 60 below, which keeps the content above the middle.
  column->addStretch(2);

  auto* skip = new PaintedButton(QStringLiteral("Start with free"));
  skip->setObjectName(QStringLiteral("startWithFree"));
  skip->setTitleFont(viewstyle::systemFont(15, QFont::Medium));
  skip->setTextColor(Qt::gray);
  skip->setTrailingSymbol(QStringLiteral("arrow.right"), 13);
  connect(skip, &QAbstractButton::clicked, this, &OnboardingPlansView::startWithFree);
  column->addWidget(skip, 0, Qt::AlignHCenter);
  column->addSpacing(60);

  // A child of the page but in no layout, so it can overlap the column; placeWaitingBox() has to
  // position it by hand.
  m_waitingBox = new WaitingBox(this);
  auto* box = new QVBoxLayout(m_waitingBox);
  box->setContentsMargins(32, 32, 32, 32);
  box->setSpacing(16);
  box->addWidget(new BusyIndicator(24), 0, Qt::AlignHCenter);
  box->addWidget(new StyledLabel(QStringLiteral("Waiting for payment..."), 15, QFont::Medium), 0,
                 Qt::AlignHCenter);
  box->addWidget(new StyledLabel(QStringLiteral("Complete your purchase in the browser"), 13,
                                 QFont::Normal, StyledLabel::Tone::secondary),
                 0, Qt::AlignHCenter);
  auto* cancel = new PaintedButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("cancelWaiting"));
  cancel->setTitleFont(viewstyle::systemFont(13));
  cancel->setTextColor(viewstyle::secondaryText(this));
  connect(cancel, &QAbstractButton::clicked, this, &OnboardingPlansView::cancelWaiting);
  box->addWidget(cancel, 0, Qt::AlignHCenter);
  m_waitingBox->hide();

  // A reported success ends the page even if it is no longer waiting, for example after Cancel. A
  // reported cancellation just returns to the plans.
  connect(&notifications, &NotificationCenter::posted, this, [this](const QString& name) {
    if (name == Notifications::paymentSuccess) {
      setWaiting(false);
      finish();
    } else if (name == Notifications::paymentCancelled) {
      setWaiting(false);
    }
  });
  // A second way to learn of a payment: the subscription may become active without the success
  // notification having arrived.
  connect(&m_userService, &UserService::subscriptionInfoChanged, this,
          &OnboardingPlansView::handleSubscriptionChange);
  connect(&m_plansService, &PlansService::plansChanged, this, &OnboardingPlansView::rebuildCards);
  connect(&m_plansService, &PlansService::isLoadingChanged, this,
          &OnboardingPlansView::rebuildCards);
  // The signals above report later changes, so plans that are already loaded need this first
  // build.
  rebuildCards();
}

bool OnboardingPlansView::isYearly() const { return m_billing->isYearly(); }
void OnboardingPlansView::setYearly(bool yearly) { m_billing->setYearly(yearly); }
QString OnboardingPlansView::errorText() const {
  // isHidden() tells whether the label itself was hidden, so the answer holds even while the whole
  // page is not on screen, which isVisible() would not give.
  return m_error->isHidden() ? QString() : m_error->text();
}
bool OnboardingPlansView::showsEmptyMessage() const { return !m_empty->isHidden(); }

void OnboardingPlansView::rebuildCards() {
  // Deletes the card widgets but leaves their pointers in the list, hence the clear() that
  // follows. The loop after it removes the layout items that remain, since takeAt() hands their
  // ownership to the caller.
  qDeleteAll(m_cards);
  m_cards.clear();
  while (QLayoutItem* item = m_cardsLayout->takeAt(0)) delete item;
  for (const Plan& plan : m_plansService.plans()) {
    // The plan is captured by value: the loop variable is a reference, and the click comes long
    // after the loop has ended.
    auto* card = new OnboardingPlanCard(plan, isYearly(), [this, plan] { startCheckout(plan); });
    m_cardsLayout->addWidget(card);
    m_cards.append(card);
  }
  // The message shows only when there are no cards and no load is running, so it does not flash up
  // while the plans are being fetched.
  m_empty->setHidden(!m_cards.isEmpty() || m_plansService.isLoading());
}

void OnboardingPlansView::startCheckout(const Plan& plan) {
  if (m_isWaitingForPayment) return;
  m_error->hide();
  // Waiting begins before the checkout is started, so a failure reported at once still finds the
  // waiting state and ends it.
  setWaiting(true);
  startCheckoutReportingFailure(m_stripe, plan, isYearly(), this,
                                [this](const std::optional<QString>& error) {
                                  // No error means the checkout was started, so the box stays
                                  // until a payment notification, a subscription change or Cancel
                                  // closes it.
                                  if (!error) return;
                                  // No checkout page opened: nothing to wait for.
                                  setWaiting(false);
                                  m_error->setText(QStringLiteral("Checkout failed: ") + *error);
                                  m_error->show();
                                });
}

// Closes the box without touching the checkout. If the subscription turns active afterwards,
// handleSubscriptionChange() records it but does not end the page.
void OnboardingPlansView::cancelWaiting() { setWaiting(false); }

void OnboardingPlansView::startWithFree() {
  if (m_isWaitingForPayment) return;
  finish();
}

void OnboardingPlansView::finish() {
  if (m_onComplete) m_onComplete();
}

// Reacts to a change of the active state, not to each update of the subscription data. The new
// state is stored even when the page is not waiting, so that later comparisons start from the
// right value. Going from inactive to active while waiting ends the page; a subscription that was
// active from the start and stays so does nothing.
void OnboardingPlansView::handleSubscriptionChange() {
  const bool active = m_userService.hasActiveSubscription();
  if (active == m_wasActive) return;
  m_wasActive = active;
  if (active && m_isWaitingForPayment) {
    setWaiting(false);
    finish();
  }
}

void OnboardingPlansView::setWaiting(bool waiting) {
  // Repeated calls with the same value stop here, so callers may end the waiting without first
  // testing for it.
  if (m_isWaitingForPayment == waiting) return;
  m_isWaitingForPayment = waiting;
  if (waiting) {
    // A new effect is made for each wait: the widget owns it, and setGraphicsEffect(nullptr) below
    // deletes it.
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(3);
    m_column->setGraphicsEffect(blur);
  } else {
    m_column->setGraphicsEffect(nullptr);
  }
  m_column->setAttribute(Qt::WA_TransparentForMouseEvents, waiting);
  // Disabling the column also shuts out the keyboard, which the mouse attribute alone would not
  // do.
  m_column->setEnabled(!waiting);
  m_waitingBox->setVisible(waiting);
  if (waiting) {
    placeWaitingBox();
    // Raised above its sibling m_column, which would otherwise be able to cover it.
    m_waitingBox->raise();
  }
}

// Centres the box at its preferred size. In a page of 1000 by 700, a box of 300 by 200 lands at
// (350, 250).
void OnboardingPlansView::placeWaitingBox() {
  m_waitingBox->adjustSize();
  const QSize size = m_waitingBox->sizeHint();
  m_waitingBox->setGeometry(
      QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void OnboardingPlansView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs at every show, so returning to the page with no plans loaded tries again.
  if (m_plansService.plans().isEmpty()) EmptyPlansMessage::retry(m_plansService);
}

void OnboardingPlansView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A hidden box is left where it is, because setWaiting() places it anew when it opens.
  if (m_isWaitingForPayment) placeWaitingBox();
}
