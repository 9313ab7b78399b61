/*
 * Lays out the scrolling plans page: heading, billing switch, plan area, questions and a support
 * link. The plan area holds a spinner, the cards and an empty message, and shows one of them by
 * index. A catalog change rebuilds the cards and then picks the page again, while a change of the
 * loading state only picks the page. The billing switch holds the chosen period; it is passed to
 * the existing cards when it changes and read again for new ones.
 */
#include "views/subscription/SubscriptionView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "context/AppContext.h"
#include "platform/Browser.h"
#include "services/PlansService.h"
#include "services/SettingsManager.h"
#include "services/StripeService.h"
#include "services/UserService.h"
#include "views/common/BusyIndicator.h"
#include "views/common/PaintedButton.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/subscription/BillingSwitch.h"
#include "views/subscription/EmptyPlansMessage.h"
#include "views/subscription/FAQItem.h"
#include "views/subscription/PlanCardView.h"
#include "views/subscription/PlanCardsLayout.h"

namespace {
// Lets the content keep its own size in the middle of a box that can itself be given a fixed
// height.
QWidget* centred(QWidget* content) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content, 0, Qt::AlignCenter);
  return box;
}
}  // namespace

SubscriptionView::SubscriptionView(AppContext& ctx, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_plansService(ctx.service<PlansService>()) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // Makes the content follow the width of the viewport, which is what lets the cards wrap.
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The cards wrap to fit the width; the page never scrolls sideways.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);

  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 42 + 12, 0, 48);
  column->setSpacing(0);

  auto* title = new StyledLabel(QStringLiteral("Pick your plan."), 36, QFont::DemiBold);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  column->addSpacing(12);
  auto* subtitle = new StyledLabel(
      QStringLiteral("No feature gating. Every plan gets the full engine. Just choose your "
                     "capacity."),
      16, QFont::Normal, StyledLabel::Tone::secondary);
  subtitle->setAlignment(Qt::AlignCenter);
  subtitle->setWordWrap(true);
  subtitle->setFixedWidth(500);
  // With the width fixed at 500 the height of the wrapped text is known, so it is reserved here
  // and the lines are not squeezed.
  subtitle->setMinimumHeight(subtitle->heightForWidth(500));
  column->addWidget(subtitle, 0, Qt::AlignHCenter);
  column->addSpacing(40);

  // Has to exist before the first rebuildCards below, which reads the period from it.
  m_billing = new BillingSwitch(QColor(52, 199, 89));
  column->addWidget(m_billing, 0, Qt::AlignHCenter);
  column->addSpacing(28);
  connect(m_billing, &BillingSwitch::yearlyChanged, this, [this](bool yearly) {
    // Updates the cards in place rather than rebuilding them, so a running request or a shown
    // error survives a change of period.
    for (PlanCardView* card : std::as_const(m_cards)) card->setYearly(yearly);
  });

  // One of the three shows at a time; only the shown one takes room.
  auto* area = new QVBoxLayout;
  area->setContentsMargins(0, 0, 0, 0);
  area->setSpacing(0);
  auto* spinner = new BusyIndicator(28);
  auto* loading = centred(spinner);
  loading->setFixedHeight(420);
  m_cardsRow = new QWidget;
  // Cards prefer a width of 360 and may shrink to 300, with 32 between them. Three such cards
  // share a row down to 3 * 300 + 2 * 32 = 964, or 1044 with the side margins. The least height of
  // 420 equals that of the other two pages, which limits the jump when they swap.
  m_cardsLayout = new PlanCardsLayout(360, 300, 420, 32, m_cardsRow);
  // The area's inset lies inside the row, so that the cards' shadows have room all round.
  m_cardsLayout->setContentsMargins(40, 0, 40, 40);
  auto* empty = new EmptyPlansMessage(m_plansService);
  empty->setFixedHeight(420);
  // The order matters: refreshArea picks a page by its position here, 0 for loading, 1 for cards
  // and 2 for empty.
  m_areaPages = {loading, m_cardsRow, empty};
  loading->setContentsMargins(40, 0, 40, 0);
  empty->setContentsMargins(40, 0, 40, 0);
  for (QWidget* page : std::as_const(m_areaPages)) area->addWidget(page);
  column->addLayout(area);

  auto* questions = FAQItem::makeQuestionsSection();
  auto* questionsRow = new QHBoxLayout;
  questionsRow->setContentsMargins(40, 0, 40, 0);
  questionsRow->addWidget(questions);
  column->addLayout(questionsRow);

  column->addSpacing(40);
  auto* support = new QHBoxLayout;
  support->setSpacing(4);
  support->addStretch();
  support->addWidget(
      new StyledLabel(QStringLiteral("Need help with your subscription? Reach out to"), 14,
                      QFont::Normal, StyledLabel::Tone::secondary));
  auto* mail = new PaintedButton(supportAddress);
  mail->setTitleFont(viewstyle::systemFont(14, QFont::Medium));
  mail->setTextColor(QColor(0, 122, 255));
  mail->setPadding(0, 0);
  connect(mail, &QAbstractButton::clicked, this, [] {
    // An address that does not form a valid link makes the click do nothing.
    const QUrl link(QStringLiteral("mailto:") + supportAddress, QUrl::StrictMode);
    if (link.isValid()) platform::Browser::openUrl(link);
  });
  support->addWidget(mail);
  support->addStretch();
  column->addLayout(support);
  column->addStretch();

  connect(&m_plansService, &PlansService::plansChanged, this, &SubscriptionView::rebuildCards);
  connect(&m_plansService, &PlansService::isLoadingChanged, this, &SubscriptionView::refreshArea);
  // Shows at once what the service already holds, since no signal will come for plans read
  // earlier.
  rebuildCards();
}

bool SubscriptionView::isYearly() const { return m_billing->isYearly(); }
void SubscriptionView::setYearly(bool yearly) { m_billing->setYearly(yearly); }
int SubscriptionView::plansAreaIndex() const { return m_areaIndex; }

void SubscriptionView::retryPlans() { EmptyPlansMessage::retry(m_plansService); }

void SubscriptionView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Reads the catalog on showing the page only if there are no plans, so a failed or empty read is
  // tried again on the next visit and plans already present are kept.
  if (m_plansService.plans().isEmpty()) retryPlans();
}

void SubscriptionView::rebuildCards() {
  // The cards are deleted themselves because the layout owns just its items, not the widgets. This
  // can happen while a card waits for an answer from Stripe, so callbacks into a card must allow
  // for its being gone.
  qDeleteAll(m_cards);
  // Cleared straight away so that the list never offers deleted cards to the billing switch
  // handler.
  m_cards.clear();
  while (QLayoutItem* item = m_cardsLayout->takeAt(0)) delete item;
  auto& users = m_ctx.service<UserService>();
  auto& stripe = m_ctx.service<StripeService>();
  for (const Plan& plan : m_plansService.plans()) {
    // Created without a parent; adding it to the layout makes it a child of the cards row. Reading
    // the switch here keeps the user's period across a reload.
    auto* card = new PlanCardView(plan, isYearly(), users, m_plansService, stripe);
    m_cardsLayout->addWidget(card);
    m_cards.append(card);
  }
  // Needed after each rebuild, because the choice between cards and empty message depends on the
  // new list.
  refreshArea();
}

void SubscriptionView::refreshArea() {
  // Loading comes first, so a repeated read hides cards that are still there until it ends.
  if (m_plansService.isLoading())
    m_areaIndex = 0;
  else
    m_areaIndex = m_cards.isEmpty() ? 2 : 1;
  for (int i = 0; i < m_areaPages.size(); ++i) m_areaPages[i]->setVisible(i == m_areaIndex);
}

void SubscriptionView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The colour is resolved at each paint and not stored, so a repaint is enough to pick up a
  // changed one.
  p.fillRect(rect(), SettingsManager::appBackground().resolved(this));
}
