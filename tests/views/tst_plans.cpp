#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "ViewsFixture.h"
#include "services/Color.h"
#include "services/PlansService.h"
#include "services/StripeService.h"
#include "views/common/PaintedButton.h"
#include "views/onboarding/OnboardingPlanCard.h"
#include "views/onboarding/OnboardingPlansView.h"
#include "views/subscription/FAQItem.h"
#include "views/subscription/PlanCardView.h"
#include "views/subscription/PlanPalette.h"
#include "views/subscription/SubscriptionView.h"

using namespace viewsfixture;

namespace {
Plan plan(const QString& id, qint64 order) {
  Plan p;
  p.id = id;
  p.name = id.toUpper();
  p.order = order;
  p.monthlyPriceId = id + "_m";
  p.yearlyPriceId = id + "_y";
  return p;
}

SubscriptionInfo info(const QString& status, const std::optional<QString>& planId) {
  SubscriptionInfo i;
  if (!status.isEmpty()) i.status = status;
  i.plan = planId;
  return i;
}
}  // namespace

class TestPlans : public QObject {
  Q_OBJECT
 private slots:
  void buttonTitleAndAction_data() {
    QTest::addColumn<QString>("planId");
    QTest::addColumn<qint64>("order");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("subscribed");  // "-" for none
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("portal");
    QTest::newRow("no subscription") << "pro" << qint64(2) << ""
                                     << "-"
                                     << "Get Started" << false;
    QTest::newRow("current, other case") << "pro" << qint64(2) << "active"
                                         << "Pro"
                                         << "Current Plan" << true;
    QTest::newRow("bigger plan") << "pro" << qint64(2) << "active"
                                 << "starter"
                                 << "Upgrade" << true;
    QTest::newRow("smaller plan") << "free" << qint64(0) << "active"
                                  << "starter"
                                  << "Downgrade" << true;
    QTest::newRow("same order") << "other" << qint64(1) << "active"
                                << "starter"
                                << "Downgrade" << true;
    QTest::newRow("unknown current plan") << "pro" << qint64(2) << "active"
                                          << "gone"
                                          << "Upgrade" << true;
    QTest::newRow("unknown current, order 0") << "free" << qint64(0) << "active"
                                              << "gone"
                                              << "Downgrade" << true;
    QTest::newRow("capital Active") << "pro" << qint64(2) << "Active"
                                    << "starter"
                                    << "Get Started" << false;
    // A lapsed subscriber may buy their old plan again.
    QTest::newRow("lapsed, same plan") << "pro" << qint64(2) << "canceled"
                                       << "pro"
                                       << "Get Started" << false;
  }

  void buttonTitleAndAction() {
    QFETCH(QString, planId);
    QFETCH(qint64, order);
    QFETCH(QString, status);
    QFETCH(QString, subscribed);
    QFETCH(QString, title);
    QFETCH(bool, portal);
    const QList<Plan> catalog{plan("starter", 1), plan("pro", 2)};
    const std::optional<QString> current =
        subscribed == "-" ? std::nullopt : std::optional<QString>(subscribed);
    const SubscriptionInfo sub = info(status, current);
    QCOMPARE(PlanCardView::buttonTitle(plan(planId, order), current, sub, catalog), title);
    QCOMPARE(PlanCardView::actionFor(sub) == PlanCardView::Action::customerPortal, portal);
  }

  void checkoutPayload_data() {
    QTest::addColumn<bool>("yearly");
    QTest::addColumn<QString>("customer");  // "-" for none
    QTest::newRow("monthly") << false << "-";
    QTest::newRow("yearly") << true << "-";
    QTest::newRow("monthly with customer") << false << "cus_1";
    QTest::newRow("empty customer sent as is") << true << "";
  }

  void checkoutPayload() {
    QFETCH(bool, yearly);
    QFETCH(QString, customer);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    const QString uid = signInApp(env, "card@example.com");
    QVERIFY(!uid.isEmpty());
    auto& users = env.context().service<UserService>();
    if (customer != "-") {
      QVERIFY(setSubscription(env, uid, {{"status", "canceled"}, {"stripeCustomerId", customer}}));
      QVERIFY(waitUntil([&] { return users.subscriptionInfo().stripeCustomerId.has_value(); }));
    }
    QVERIFY(waitUntil([&] { return users.isSubscriptionLoaded(); }));
    CallableProbe probe;
    probe.install(env, "createCheckoutSession", [](backend::CallableCallback reply) {
      reply(QVariant(QVariantMap{{"url", "https://checkout.example.com/x"}}), std::nullopt);
    });
    OpenedUrls opened;
    Plan pro = plan("pro", 2);
    pro.name = "Pro";
    PlanCardView card(pro, yearly, users, env.context().service<PlansService>(),
                      env.context().service<StripeService>());
    QCOMPARE(card.buttonTitle(), QStringLiteral("Get Started"));
    card.button()->click();
    QVERIFY(card.isLoading());
    QVERIFY(!card.button()->isEnabled());
    card.handleAction();  // a second press while loading starts nothing
    QVERIFY(waitUntil([&] { return !card.isLoading(); }));
    QCOMPARE(probe.payloads.size(), 1);
    QVariantMap expected{{"priceId", yearly ? "pro_y" : "pro_m"},
                         {"interval", yearly ? "yearly" : "monthly"},
                         {"planName", "Pro"}};
    if (customer != "-") expected.insert("stripeCustomerId", customer);
    QCOMPARE(probe.payloads.first().value_or(QVariantMap()), expected);
    QCOMPARE(opened.urls, QList<QUrl>{QUrl("https://checkout.example.com/x")});
    QVERIFY(card.errorText().isEmpty());
  }

  void cardShowsFailure_data() {
    QTest::addColumn<bool>("subscribed");  // an active subscriber's card opens the portal
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("browser");
    QTest::addColumn<QString>("shown");
    QTest::newRow("checkout, invalid answer")
        << false << "not a url" << true << "Checkout failed: Invalid response";
    QTest::newRow("checkout, no browser") << false << "https://checkout.example.com/x" << false
                                          << "Checkout failed: " + StripeService::browserFailure;
    QTest::newRow("portal, no browser")
        << true << "https://portal.example.com/p" << false << StripeService::browserFailure;
  }

  void cardShowsFailure() {
    QFETCH(bool, subscribed);
    QFETCH(QString, url);
    QFETCH(bool, browser);
    QFETCH(QString, shown);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    const QString uid = signInApp(env, "fail@example.com");
    QVERIFY(!uid.isEmpty());
    auto& users = env.context().service<UserService>();
    if (subscribed) {
      QVERIFY(setSubscription(env, uid, {{"status", "active"}, {"plan", "starter"}}));
      QVERIFY(waitUntil([&] { return users.hasActiveSubscription(); }));
    }
    CallableProbe probe;
    probe.install(env, subscribed ? "createPortalSession" : "createCheckoutSession",
                  [url](backend::CallableCallback reply) {
                    reply(QVariant(QVariantMap{{"url", url}}), std::nullopt);
                  });
    OpenedUrls opened;
    opened.opens = browser;
    PlanCardView card(plan("pro", 2), false, users, env.context().service<PlansService>(),
                      env.context().service<StripeService>());
    card.handleAction();
    QVERIFY(card.isLoading());
    QVERIFY(waitUntil([&] { return !card.isLoading(); }));
    QCOMPARE(probe.payloads.size(), 1);
    QCOMPARE(card.errorText(), shown);
    QVERIFY(card.button()->isEnabled());
  }

  // Each card shows its own checkout's outcome, also when the answers arrive together.
  void concurrentCheckoutsKeepTheirOutcomes() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QVERIFY(!signInApp(env, "two@example.com").isEmpty());
    QList<backend::CallableCallback> replies;
    CallableProbe probe;
    probe.install(env, "createCheckoutSession",
                  [&replies](backend::CallableCallback reply) { replies.append(reply); });
    OpenedUrls opened;
    auto& ctx = env.context();
    PlanCardView failing(plan("starter", 1), false, ctx.service<UserService>(),
                         ctx.service<PlansService>(), ctx.service<StripeService>());
    PlanCardView opening(plan("pro", 2), false, ctx.service<UserService>(),
                         ctx.service<PlansService>(), ctx.service<StripeService>());
    failing.handleAction();
    opening.handleAction();
    QVERIFY(waitUntil([&] { return replies.size() == 2; }));
    replies[0](std::nullopt, backend::Error{backend::ErrorCode::Internal, "Card declined", {}});
    replies[1](QVariant(QVariantMap{{"url", "https://checkout.example.com/2"}}), std::nullopt);
    QVERIFY(waitUntil([&] { return !failing.isLoading() && !opening.isLoading(); }));
    QCOMPARE(failing.errorText(), QStringLiteral("Checkout failed: Card declined"));
    QVERIFY(opening.errorText().isEmpty());
    QCOMPARE(opened.urls, QList<QUrl>{QUrl("https://checkout.example.com/2")});
  }

  void palette_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("highlight");
    QTest::newRow("test") << "test"
                          << "FB923C" << true;
    QTest::newRow("starter") << "starter"
                             << "9a8b4f" << false;
    QTest::newRow("pro") << "pro"
                         << "80ffcc" << false;
    QTest::newRow("agency") << "agency"
                            << "051f89" << false;
    QTest::newRow("other case") << "Pro"
                                << "60A5FA" << true;
    QTest::newRow("empty id") << ""
                              << "60A5FA" << true;
  }

  void palette() {
    QFETCH(QString, id);
    QFETCH(QString, first);
    QFETCH(bool, highlight);
    const auto colors = planColors(plan(id, 0));
    QCOMPARE(colors.size(), 5);
    QCOMPARE(colors.first(), colorFromHex(first));
    QCOMPARE(planHasHighlight(plan(id, 0)), highlight);
  }

  void creditsFollowTheLocale() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(formattedCredits(12000), QStringLiteral("12,000"));
    QLocale::setDefault(QLocale::system());
  }

  // Both kinds of card show the monthly credits in the locale's style and the features in order.
  void cardsShowCreditsAndFeatures_data() {
    QTest::addColumn<bool>("onboarding");
    QTest::newRow("plans screen card") << false;
    QTest::newRow("onboarding card") << true;
  }

  void cardsShowCreditsAndFeatures() {
    QFETCH(bool, onboarding);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    Plan pro = plan("pro", 2);
    pro.monthlyCredits = 12000;
    pro.features = {"Every model", "Floating panel"};
    std::unique_ptr<QWidget> card;
    if (onboarding)
      card = std::make_unique<OnboardingPlanCard>(pro, false, std::function<void()>());
    else
      card = std::make_unique<PlanCardView>(pro, false, env.context().service<UserService>(),
                                            env.context().service<PlansService>(),
                                            env.context().service<StripeService>());
    QStringList texts;
    for (const QLabel* label : card->findChildren<QLabel*>()) texts << label->text();
    QLocale::setDefault(QLocale::system());
    const qsizetype credits = texts.indexOf("12,000");
    QVERIFY2(credits >= 0, qPrintable(texts.join('|')));
    QCOMPARE(texts.value(credits + 1), QStringLiteral("credits/mo"));
    QVERIFY(texts.indexOf("Every model") > credits);
    QCOMPARE(texts.indexOf("Floating panel"), texts.indexOf("Every model") + 1);
  }

  // At the window's default width the plans sit in one row; in a narrower window they narrow,
  // then wrap. Nothing scrolls sideways, and every card is as tall as its content needs (the
  // seeded Studio plan has four features), all of one height.
  void plansFitTheWidth_data() {
    QTest::addColumn<bool>("onboarding");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::newRow("plans screen, default window") << false << 1200 << 3;
    QTest::newRow("plans screen, narrowest window") << false << 900 << 2;
    QTest::newRow("onboarding, default window") << true << 1200 << 3;
    QTest::newRow("onboarding, narrowest window") << true << 900 << 3;
  }

  void plansFitTheWidth() {
    QFETCH(bool, onboarding);
    QFETCH(int, width);
    QFETCH(int, columns);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QVERIFY(!signInApp(env, "fit@example.com").isEmpty());
    auto& ctx = env.context();
    auto& plans = ctx.service<PlansService>();
    QVERIFY(waitUntil([&] { return plans.plans().size() == 3 && !plans.isLoading(); }));
    std::unique_ptr<QWidget> page;
    QList<QWidget*> cards;
    if (onboarding) {
      auto* view = new OnboardingPlansView(plans, ctx.service<UserService>(),
                                           ctx.service<StripeService>(), ctx.notifications(), {});
      for (auto* card : view->cards()) cards.append(card);
      page.reset(view);
    } else {
      auto* view = new SubscriptionView(ctx);
      for (auto* card : view->cards()) cards.append(card);
      page.reset(view);
    }
    QCOMPARE(cards.size(), 3);
    page->resize(width, 760);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    QVERIFY(waitUntil([&] { return cards.first()->width() > 0; }));
    if (!onboarding) {
      auto* scroll = page->findChild<QScrollArea*>();
      QVERIFY(scroll);
      QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
      QVERIFY(scroll->widget()->width() <= scroll->viewport()->width());
    }
    const int firstRow = cards.first()->y();
    int inFirstRow = 0;
    for (QWidget* card : std::as_const(cards)) {
      const QRect box(card->mapTo(page.get(), QPoint(0, 0)), card->size());
      QVERIFY2(box.left() >= 0 && box.right() < page->width(), qPrintable(card->objectName()));
      QCOMPARE(card->height(), cards.first()->height());
      QCOMPARE(card->width(), cards.first()->width());
      QVERIFY(card->height() >= card->layout()->totalHeightForWidth(card->width()));
      if (card->y() == firstRow) ++inFirstRow;
    }
    QCOMPARE(inFirstRow, columns);
  }

  // A click anywhere on a question opens its answer; the other rows stay as they are.
  void questionsOpenOneByOne() {
    std::unique_ptr<QWidget> section(FAQItem::makeQuestionsSection());
    section->resize(700, 900);
    section->show();
    const auto items = section->findChildren<FAQItem*>();
    QCOMPARE(items.size(), 4);
    QCOMPARE(items[2]->question(), QStringLiteral("Can I cancel anytime?"));
    auto clickQuestion = [](FAQItem* item, int x) {
      QWidget* row = item->childAt(QPoint(x, 20));
      QVERIFY(row);
      QTest::mouseClick(row, Qt::LeftButton, {}, row->mapFrom(item, QPoint(x, 20)));
    };
    clickQuestion(items[2], items[2]->width() - 80);  // the empty space before the chevron
    QVERIFY(items[2]->isExpanded());
    QVERIFY(items[2]->answer()->isVisible());
    QVERIFY(items[2]->answer()->text().contains("Settings → Manage Subscription"));
    for (int i : {0, 1, 3}) QVERIFY(!items[i]->isExpanded());
    clickQuestion(items[0], 30);
    QVERIFY(items[0]->isExpanded() && items[2]->isExpanded());
    clickQuestion(items[2], 30);
    QVERIFY(!items[2]->isExpanded());
    QVERIFY(!items[2]->answer()->isVisible());
  }

  // A page that shows while the catalog is empty reads it again; until plans come, the empty
  // message offers a retry.
  void emptyPlansAreReadAgainOnShowing_data() {
    QTest::addColumn<bool>("onboarding");
    QTest::newRow("plans screen") << false;
    QTest::newRow("onboarding plans page") << true;
  }

  void emptyPlansAreReadAgainOnShowing() {
    QFETCH(bool, onboarding);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QVERIFY(!signInApp(env, "empty@example.com").isEmpty());
    auto& ctx = env.context();
    auto& plans = ctx.service<PlansService>();
    QVERIFY(waitUntil([&] { return !plans.plans().isEmpty() && !plans.isLoading(); }));
    const QList<Plan> seeded = plans.plans();
    for (const Plan& p : seeded)
      QVERIFY(!env.backend().store().mergeDocument("plans/" + p.id, {{"active", false}}));
    plans.fetchPlans();
    QVERIFY(waitUntil([&] { return plans.plans().isEmpty() && !plans.isLoading(); }));
    QVERIFY(!env.backend().store().mergeDocument("plans/" + seeded.first().id, {{"active", true}}));

    std::unique_ptr<QWidget> page;
    std::function<int()> cardCount;
    if (onboarding) {
      auto* view = new OnboardingPlansView(plans, ctx.service<UserService>(),
                                           ctx.service<StripeService>(), ctx.notifications(), {});
      QVERIFY(view->showsEmptyMessage());
      cardCount = [view] { return int(view->cards().size()); };
      page.reset(view);
    } else {
      auto* view = new SubscriptionView(ctx);
      QCOMPARE(view->plansAreaIndex(), 2);
      cardCount = [view] { return int(view->cards().size()); };
      page.reset(view);
    }
    QVERIFY(page->findChild<PaintedButton*>("retryPlans"));
    QCOMPARE(cardCount(), 0);
    page->resize(1300, 900);
    page->show();
    QVERIFY(waitUntil([&] { return cardCount() == 1; }));
  }

  void plansScreenFollowsTheCatalog() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QVERIFY(!signInApp(env, "screen@example.com").isEmpty());
    auto& plans = env.context().service<PlansService>();
    SubscriptionView view(env.context());
    view.resize(1300, 900);
    view.show();
    QVERIFY(waitUntil([&] { return !plans.plans().isEmpty() && view.plansAreaIndex() == 1; }));
    QCOMPARE(view.cards().size(), plans.plans().size());
    view.setYearly(true);
    for (auto* card : view.cards()) QVERIFY(card->isYearly());

    // An emptied catalog shows the message with a retry that reads the plans again.
    for (const Plan& p : plans.plans())
      QVERIFY(!env.backend().store().mergeDocument("plans/" + p.id, {{"active", false}}));
    view.findChild<PaintedButton*>("retryPlans")->click();
    QVERIFY(waitUntil([&] { return view.plansAreaIndex() == 2; }));
    QVERIFY(view.cards().isEmpty());
    QVERIFY(!env.backend().store().mergeDocument("plans/pro", {{"active", true}}));
    view.retryPlans();
    QVERIFY(waitUntil([&] { return view.cards().size() == 1; }));
  }
};

QTEST_MAIN(TestPlans)
#include "tst_plans.moc"
