/*
 * Exercises the widgets of the window chrome through their public calls and simulated mouse
 * clicks, then checks visibility, geometry, text, log lines and posted notifications. Tests that
 * need services first build a TestEnvironment and confirm it is ready, then take the stores from
 * its context and, where a user is needed, sign one up through shellfixture. Widgets are built on
 * those same services, so signing in, signing out or adding a session reaches them without a
 * direct call from the test. Rules without state, such as labels, tab looks and provider keys, are
 * static functions checked against rows of inputs and expected results.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QWidgetAction>

#include "ShellFixture.h"
#include "app/ChromeStyleTab.h"
#include "app/CreditsView.h"
#include "app/ProfileButtonView.h"
#include "app/TabsGroupView.h"
#include "app/WindowToolbarCoordinator.h"
#include "platform/Log.h"
#include "services/SettingsManager.h"
#include "views/common/ChromeTabShape.h"
#include "views/common/ProviderIconView.h"
#include "views/common/ViewNotifications.h"
#include "views/common/WindowBridges.h"

namespace {
// Fills just the two fields that the rows vary and leaves the rest of SubscriptionInfo at its
// defaults. Both are optional so that a row can tell a missing value from a text; a literal such
// as "active" converts to the optional by itself.
SubscriptionInfo subscription(std::optional<QString> status, std::optional<QString> plan) {
  SubscriptionInfo info;
  info.status = std::move(status);
  info.plan = std::move(plan);
  return info;
}
// A typed empty value. Qt Test checks the type streamed into a column, so the "plan" column of
// planLabel_data needs a std::optional<QString> here and would not take a bare std::nullopt.
const std::optional<QString> none;
}  // namespace

// The window chrome: the toolbar's items, the credits badge, the profile menu, one tab's looks
// and the provider icon.
class ChromeTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Qt Test runs these private slots as tests. A slot ending in _data is not a test itself: it
  // supplies the rows for the slot of the same name without the suffix, so the two must be renamed
  // together.
  void toolbarItems();
  void toolbarBeforeWorkspaceIsKnown();
  void toolbarItemsStayWhole_data();
  void toolbarItemsStayWhole();
  void windowAccessorReportsEachNewWindow();
  void doubleClickZooms();

  void subscribeShows_data();
  void subscribeShows();
  void creditsBadge();

  void planLabel_data();
  void planLabel();
  void profileMenu();

  void tabAppearance_data();
  void tabAppearance();
  void tabTitle();
  void tabShape();

  void providerKeys_data();
  void providerKeys();
  void providerIconDraws();
};

// Follows one toolbar from its first attachment to its removal. The coordinator is on the heap
// because the test has to delete it while the window is still alive.
void ChromeTest::toolbarItems() {
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  QVERIFY(shellfixture::signUp(env));
  QVERIFY(shellfixture::tabs(env, 2));
  QMainWindow window;
  window.resize(1200, 800);
  window.show();
  auto* coordinator = new WindowToolbarCoordinator(env.context());
  WorkspaceStore& workspace = env.context().service<WorkspaceStore>();
  AuthManager& auth = env.context().service<AuthManager>();
  coordinator->attachWindow(&window, workspace, auth);
  // The later counts are compared with this baseline, since the first attachment is only required
  // to validate at least once.
  const int afterFirst = coordinator->validationCount();
  QVERIFY(afterFirst >= 1);

  // Tab strip, flexible gap, credits, profile; nothing the user can move or hide.
  QToolBar* toolbar = coordinator->toolbar();
  QVERIFY(toolbar);
  QCOMPARE(toolbar->objectName(), QStringLiteral("PictavoMainToolbar"));
  QStringList order;
  // The names are read from the widget behind each action, so the flexible gap must be a named
  // widget too; a plain separator or an action without a widget would break this loop.
  for (QAction* action : toolbar->actions())
    order.append(toolbar->widgetForAction(action)->objectName());
  QCOMPARE(order, WindowToolbarCoordinator::defaultItemIdentifiers());
  // The first comparison ties the toolbar to the declared list, this one pins the list itself.
  // Without it, both could change together and the test would still pass.
  QCOMPARE(order, (QStringList{"tabsGroup", "flexibleSpace", "credits", "profile"}));
  QVERIFY(!toolbar->isMovable());
  QVERIFY(!toolbar->isFloatable());
  QVERIFY(toolbar->findChild<TabsGroupView*>());
  QVERIFY(toolbar->findChild<CreditsView*>());
  QVERIFY(toolbar->findChild<ProfileButtonView*>());
  QVERIFY(!coordinator->itemForIdentifier(QStringLiteral("somethingElse")));

  // The same window again only revalidates; each change of the tabs does too.
  coordinator->attachWindow(&window, workspace, auth);
  // A second attachment to the same window must neither insert another toolbar nor validate more
  // than once.
  QCOMPARE(window.findChildren<QToolBar*>().size(), 1);
  QCOMPARE(coordinator->validationCount(), afterFirst + 1);
  workspace.addSession();
  // Only a lower bound: adding a session may change the workspace in more than one step, and each
  // step may validate.
  QVERIFY(coordinator->validationCount() > afterFirst + 1);

  // The toolbar goes with its coordinator (the workspace screen).
  delete coordinator;
  // Objects released with deleteLater() disappear only once their DeferredDelete event is
  // delivered, which ordinary event processing in a test need not do. The events are therefore
  // sent by hand before each look at the window.
  QVERIFY(waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window.findChildren<QToolBar*>().isEmpty();
  }));
}

// The rows go from the tightest case, eight tabs in 760 pixels, to a roomy one, two tabs in 1200,
// so that both a squeezed and a relaxed tab strip are covered.
void ChromeTest::toolbarItemsStayWhole_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("tabs");
  QTest::newRow("760, two tabs") << 760 << 2;
  QTest::newRow("760, eight tabs") << 760 << 8;
  QTest::newRow("900, eight tabs") << 900 << 8;
  QTest::newRow("1200, two tabs") << 1200 << 2;
}

// However narrow the window and however many tabs, the credits badge and "Subscribe" keep
// their whole width: the tab strip gives way.
void ChromeTest::toolbarItemsStayWhole() {
  QFETCH(int, width);
  QFETCH(int, tabs);
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  QVERIFY(shellfixture::signUp(env));
  QVERIFY(shellfixture::tabs(env, tabs));
  QMainWindow window;
  window.resize(width, 600);
  window.show();
  // Declared after the window, so it is destroyed first and the window outlives the coordinator
  // attached to it.
  WindowToolbarCoordinator coordinator(env.context());
  coordinator.attachWindow(&window, env.context().service<WorkspaceStore>(),
                           env.context().service<AuthManager>());
  auto* badge = coordinator.toolbar()->findChild<CreditsView*>();
  QVERIFY(badge);
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QTRY_VERIFY(badge->subscribeButton()->isVisible());
  // An item is whole when it is at least as wide as its size hint and lies entirely inside both
  // the window and the badge, all measured in window coordinates. Width alone is not enough: a
  // button 80 wide at x = 700 in a 760 window has its full width but ends at 779, past the last
  // column 759.
  const auto whole = [&](const QWidget* item) {
    const QRect inWindow(item->mapTo(&window, QPoint(0, 0)), item->size());
    return item->width() >= item->sizeHint().width() && window.rect().contains(inWindow) &&
           QRect(badge->mapTo(&window, QPoint(0, 0)), badge->size()).contains(inWindow);
  };
  // Retried because the layout may still be settling after the window is exposed. The credits
  // button shares the badge, so one plain check is enough once this has passed.
  QTRY_VERIFY(whole(badge->subscribeButton()));
  QVERIFY(whole(badge->creditsButton()));
}

// No window is attached here, so the coordinator has been given neither workspace nor account. It
// must still return a named item for each identifier instead of null.
void ChromeTest::toolbarBeforeWorkspaceIsKnown() {
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  WindowToolbarCoordinator coordinator(env.context());
  for (const QString& id :
       {QStringLiteral("tabsGroup"), QStringLiteral("credits"), QStringLiteral("profile")}) {
    // The test owns the item and deletes it at the end of each round; no toolbar takes it over.
    std::unique_ptr<QWidget> item(coordinator.itemForIdentifier(id));
    QVERIFY(item);
    QCOMPARE(item->objectName(), id);
    QVERIFY(item->children().isEmpty());  // a bare item, no hosted view
  }
}

// Moves one child between two windows and records what the accessor reports. The list is declared
// first so that it outlives the callback holding a reference to it.
void ChromeTest::windowAccessorReportsEachNewWindow() {
  QList<QWidget*> reported;
  QWidget first;
  QWidget second;
  auto* child = new QWidget;
  new WindowAccessor(child, [&](QWidget* w) { reported.append(w); });
  child->setParent(&first);
  first.show();
  // Setting a parent hides a widget, so the child has to be shown again after each move, even when
  // its new window is already visible.
  child->show();
  // Exactly one entry: the time before the child had a parent, when it was its own top-level
  // widget, must not be reported.
  QCOMPARE(reported, (QList<QWidget*>{&first}));
  child->setParent(&second);
  second.show();
  child->show();
  QCOMPARE(reported, (QList<QWidget*>{&first, &second}));
  // Leaving a window is not a new window, so the list stays at two. The child now has no parent to
  // delete it, hence the explicit delete below.
  child->setParent(nullptr);
  QCOMPARE(reported.size(), 2);
  delete child;
}

void ChromeTest::doubleClickZooms() {
  QWidget window;
  window.resize(400, 300);
  auto* button = new QPushButton(QStringLiteral("Hosted"));
  // The window has no layout, so the host needs an explicit size to give the button an area that
  // can be clicked.
  auto* host = new DoubleClickZoomHostingView(button, &window);
  host->resize(200, 44);
  window.show();
  QSignalSpy clicked(button, &QPushButton::clicked);
  QTest::mouseClick(button, Qt::LeftButton);
  // A single click must still reach the hosted button; watching for double clicks may not swallow
  // it.
  QCOMPARE(clicked.size(), 1);
  QVERIFY(!window.isMaximized());
  // A double click on the hosted view zooms and goes no further; a second one restores.
  QTest::mouseDClick(button, Qt::LeftButton);
  QVERIFY(window.windowState() & Qt::WindowMaximized);
  QTest::mouseDClick(button, Qt::LeftButton);
  QVERIFY(!(window.windowState() & Qt::WindowMaximized));
  // A view added to the host later is watched as well.
  auto* later = new QWidget(button);
  // This widget is a child of the button, not of the host, so the watch has to reach deeper
  // descendants. It needs a size and its own show() because children added to a visible parent
  // start hidden.
  later->resize(10, 10);
  later->show();
  QTest::mouseDClick(later, Qt::LeftButton);
  // The window was restored by the second double click, so this third one maximises it again.
  QVERIFY(window.windowState() & Qt::WindowMaximized);
}

// The button is hidden in two cases: the document has not been read, or the status is exactly
// "active" and a plan is present. "Active" with a capital does not count, so that row shows it.
// The last two rows carry the same default info and differ only in the loaded flag.
void ChromeTest::subscribeShows_data() {
  QTest::addColumn<bool>("loaded");
  QTest::addColumn<SubscriptionInfo>("info");
  QTest::addColumn<bool>("shows");
  QTest::newRow("active with a plan") << true << subscription("active", "pro") << false;
  QTest::newRow("active without a plan") << true << subscription("active", none) << true;
  QTest::newRow("capitalised status") << true << subscription("Active", "pro") << true;
  QTest::newRow("cancelled") << true << subscription("canceled", "pro") << true;
  QTest::newRow("no subscription") << true << SubscriptionInfo{} << true;
  QTest::newRow("document not read yet") << false << SubscriptionInfo{} << false;
}

void ChromeTest::subscribeShows() {
  QFETCH(bool, loaded);
  QFETCH(SubscriptionInfo, info);
  QFETCH(bool, shows);
  QCOMPARE(CreditsView::showsSubscribe(loaded, info), shows);
}

void ChromeTest::creditsBadge() {
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  AppContext& ctx = env.context();
  CreditsView badge(ctx, ctx.service<WorkspaceStore>(), ctx.service<UserService>(),
                    ctx.service<AuthManager>());
  // A child counts as visible only when its ancestors are shown, so without this call the checks
  // for hidden buttons would pass for the wrong reason.
  badge.show();
  // Signed out: nothing drawn.
  QVERIFY(!badge.creditsButton()->isVisible());
  QVERIFY(!badge.subscribeButton()->isVisible());

  QVERIFY(shellfixture::signUp(env));
  QVERIFY(badge.creditsButton()->isVisible());
  QVERIFY(badge.subscribeButton()->isVisible());  // a new user has no subscription
  // The expected text is built from the service's current value, so the test does not depend on
  // how many credits a new user receives.
  const qint64 credits = ctx.service<UserService>().userCredits();
  QCOMPARE(badge.creditsText(), QString::number(credits) + QStringLiteral(" credits"));

  // Each click: one line, one notification.
  QSignalSpy posted(&ctx.notifications(), &NotificationCenter::posted);
  // Both buttons post the same notification and differ only in the line they log, so the log is
  // what tells the two clicks apart.
  for (auto [button, line] :
       {std::pair{badge.subscribeButton(), "🔔 Subscribe button clicked - posting notification"},
        std::pair{badge.creditsButton(), "🔔 Credits button clicked - posting notification"}}) {
    // A new capture and a cleared spy in each round keep the first button's click out of the
    // second button's counts.
    pictavo::LogCapture log;
    posted.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    // The whole list is compared, so a line logged twice fails as well; lines without the bell at
    // the start are ignored.
    QCOMPARE(log.startingWith(QStringLiteral("🔔")), QStringList{QString::fromUtf8(line)});
    QCOMPARE(posted.size(), 1);
    QCOMPARE(posted.first().first().toString(), Notifications::openSubscriptionView);
  }

  ctx.service<AuthManager>().logout();
  QVERIFY(!badge.creditsButton()->isVisible());
}

// The text comes from the plan argument, while the info decides whether it may be used. "Free"
// results when the status is not "active", when the info has no plan, or when the plan argument
// itself is missing.
void ChromeTest::planLabel_data() {
  QTest::addColumn<std::optional<QString>>("plan");
  QTest::addColumn<SubscriptionInfo>("info");
  QTest::addColumn<QString>("label");
  QTest::newRow("active starter") << std::optional<QString>("starter")
                                  << subscription("active", "starter") << "Starter";
  // The info says "pro" but the label is "Pro Max", which shows that the argument is what gets
  // displayed. The rest of each word is lowered too, turning "PRO" into "Pro".
  QTest::newRow("words capitalised")
      << std::optional<QString>("PRO max") << subscription("active", "pro") << "Pro Max";
  QTest::newRow("other status") << std::optional<QString>("starter")
                                << subscription("past_due", "starter") << "Free";
  QTest::newRow("no plan in the info")
      << std::optional<QString>("starter") << subscription("active", none) << "Free";
  QTest::newRow("no plan") << none << subscription("active", "starter") << "Free";
}

void ChromeTest::planLabel() {
  QFETCH(std::optional<QString>, plan);
  QFETCH(SubscriptionInfo, info);
  QFETCH(QString, label);
  QCOMPARE(ProfileButtonView::planLabel(plan, info), label);
}

void ChromeTest::profileMenu() {
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  AppContext& ctx = env.context();
  int settingsOpened = 0;
  QWidget host;
  // On the stack yet parented to the host: being declared later it is destroyed first and leaves
  // its parent, so the host never tries to delete it. The click counter also outlives the callback
  // that refers to it.
  ProfileButtonView button(
      ctx.service<SettingsManager>(), ctx.service<UserService>(), ctx.service<AuthManager>(),
      [&] { ++settingsOpened; }, &host);
  host.show();
  // The host is shown but nobody is signed in, so the button must keep itself hidden.
  QVERIFY(!button.isVisible());

  // A user without a display name: the e-mail before the "@".
  QVERIFY(shellfixture::signUp(env, QStringLiteral("grace@example.com"), QString()));
  QVERIFY(button.isVisible());
  QCOMPARE(ProfileButtonView::initial(ctx.service<AuthManager>().user()->name()),
           QStringLiteral("G"));
  {
    // Made signed in before it has its place, as the toolbar makes it: never a window of its
    // own, and shown with the host it goes into.
    ProfileButtonView unplaced(ctx.service<SettingsManager>(), ctx.service<UserService>(),
                               ctx.service<AuthManager>(), [] {});
    QVERIFY(!unplaced.isVisible());
    QWidget place;
    auto* layout = new QHBoxLayout(&place);
    layout->addWidget(&unplaced);
    place.show();
    QVERIFY(unplaced.isVisible());
    // The place is destroyed before this stack object and would delete it as a child. Removing it
    // from the layout does not change its parent, so setParent(nullptr) is needed as well.
    layout->removeWidget(&unplaced);
    unplaced.setParent(nullptr);
  }
  button.rebuildMenu();
  QMenu* menu = button.profileMenu();
  auto label = [&](const char* name) {
    // A missing label gives an empty text, so the comparison fails with a readable message instead
    // of crashing on a null pointer.
    QLabel* l = menu->findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QString();
  };
  QCOMPARE(label("profileEmail"), QStringLiteral("grace@example.com"));
  QCOMPARE(label("profilePlan"), QStringLiteral("Plan: Free"));

  // The appearance items check the current theme and set it.
  auto* appearance = menu->findChild<QMenu*>(QStringLiteral("appearanceMenu"));
  QVERIFY(appearance);
  QStringList titles;
  for (QAction* a : appearance->actions()) titles.append(a->text());
  QCOMPARE(titles, (QStringList{"System", "Light", "Dark"}));
  QVERIFY(appearance->actions()[0]->isChecked());
  appearance->actions()[2]->trigger();
  QCOMPARE(ctx.service<SettingsManager>().appTheme(), AppTheme::dark);
  // The check marks are read after a rebuild. The top menu pointer is kept across it, but the
  // submenu is looked up again because the old one may have been replaced.
  button.rebuildMenu();
  appearance = menu->findChild<QMenu*>(QStringLiteral("appearanceMenu"));
  QVERIFY(appearance->actions()[2]->isChecked());
  QVERIFY(!appearance->actions()[0]->isChecked());

  button.settingsAction()->trigger();
  QCOMPARE(settingsOpened, 1);

  // Sign Out at once, without confirmation; the button empties.
  button.signOutAction()->trigger();
  QVERIFY(!ctx.service<AuthManager>().isAuthenticated());
  QVERIFY(!button.isVisible());
}

// Active decides the background even under the pointer, the close button follows hovering alone,
// and the divider shows only when a tab is neither active nor hovered. The background travels as
// an int, so both sides are cast from the enum.
void ChromeTest::tabAppearance_data() {
  QTest::addColumn<bool>("active");
  QTest::addColumn<bool>("hovered");
  QTest::addColumn<int>("background");
  QTest::addColumn<bool>("divider");
  QTest::addColumn<bool>("close");
  using B = ChromeStyleTab::Background;
  QTest::newRow("active") << true << false << int(B::appBackground) << false << false;
  QTest::newRow("active, hovered") << true << true << int(B::appBackground) << false << true;
  QTest::newRow("hovered") << false << true << int(B::subtleFill) << false << true;
  QTest::newRow("at rest") << false << false << int(B::none) << true << false;
}

void ChromeTest::tabAppearance() {
  QFETCH(bool, active);
  QFETCH(bool, hovered);
  QFETCH(int, background);
  QFETCH(bool, divider);
  QFETCH(bool, close);
  const auto look = ChromeStyleTab::appearance(active, hovered);
  QCOMPARE(int(look.background), background);
  QCOMPARE(look.showsDivider, divider);
  QCOMPARE(look.showsCloseButton, close);
}

// A playground tab is named after its model, while history and subscription tabs have fixed titles
// although they hold a model too.
void ChromeTest::tabTitle() {
  AIModel model;
  model.id = QStringLiteral("m");
  model.name = QStringLiteral("Flux Dev");
  ModelSession playground(model, SessionType::playground, true);
  ModelSession history(model, SessionType::history, true);
  ModelSession plans(model, SessionType::subscription, true);
  QCOMPARE(ChromeStyleTab::title(playground), QStringLiteral("Flux Dev"));
  QCOMPARE(ChromeStyleTab::title(history), QStringLiteral("History"));
  QCOMPARE(ChromeStyleTab::title(plans), QStringLiteral("Subscription"));
  model.name = QStringLiteral("Imagen 4");
  model.id = QStringLiteral("n");
  // Both sessions receive the new model, but only the playground's title may follow: "Flux Dev"
  // becomes "Imagen 4" and "History" stays.
  playground.setModel(model);
  history.setModel(model);
  QCOMPARE(ChromeStyleTab::title(playground), QStringLiteral("Imagen 4"));
  QCOMPARE(ChromeStyleTab::title(history), QStringLiteral("History"));
}

void ChromeTest::tabShape() {
  const QPainterPath path = ChromeTabShape{14, 12}.path(QSizeF(200, 40));
  // The feet reach the full width at the bottom; the body spans 12 .. 188 up top.
  const QRectF bounds = path.boundingRect();
  // The floating-point comparison is relative, so an expected 0.0 leaves no tolerance: the outline
  // must start exactly at the left and top edges.
  QCOMPARE(bounds.left(), 0.0);
  QCOMPARE(bounds.right(), 200.0);
  QCOMPARE(bounds.top(), 0.0);
  QCOMPARE(bounds.bottom(), 40.0);
  QVERIFY(path.contains(QPointF(100, 20)));
  // The points are chosen so that one feature decides each. x = 10 is left of the body's edge at
  // 12, so only the foot can contain it; x = 13 is within the body's span, so only the corner's
  // rounding can exclude it.
  QVERIFY(path.contains(QPointF(10, 39)));  // inside the left foot
  QVERIFY(!path.contains(QPointF(6, 20)));  // beside the body, above the foot
  QVERIFY(!path.contains(QPointF(13, 1)));  // cut by the rounded top corner
  QVERIFY(path.contains(QPointF(30, 2)));
}

// Keys are lower case, with spaces, underscores and full stops turned into hyphens, so the first
// three spellings share one key and one asset. Providers without a symbol of their own get "cpu",
// including those that have an asset.
void ChromeTest::providerKeys_data() {
  QTest::addColumn<QString>("provider");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("asset");
  QTest::addColumn<QString>("symbol");
  QTest::newRow("capitals and spaces") << "Black Forest Labs"
                                       << "black-forest-labs"
                                       << "ProviderBlackForestLabs"
                                       << "cpu";
  QTest::newRow("underscores") << "black_forest_labs"
                               << "black-forest-labs"
                               << "ProviderBlackForestLabs"
                               << "cpu";
  QTest::newRow("full stops") << "Black.Forest.Labs"
                              << "black-forest-labs"
                              << "ProviderBlackForestLabs"
                              << "cpu";
  // The longer name has its own asset, so a lookup that merely matched the beginning "google"
  // would give the wrong one.
  QTest::newRow("google deepmind") << "Google DeepMind"
                                   << "google-deepmind"
                                   << "ProviderDeepMind"
                                   << "cpu";
  QTest::newRow("google") << "Google"
                          << "google"
                          << "ProviderGoogle"
                          << "cpu";
  QTest::newRow("fal") << "Fal.AI"
                       << "fal-ai"
                       << ""
                       << "bolt.fill";
  QTest::newRow("openai") << "OpenAI"
                          << "openai"
                          << ""
                          << "brain.head.profile";
  QTest::newRow("replicate") << "Replicate"
                             << "replicate"
                             << ""
                             << "arrow.triangle.2.circlepath";
  QTest::newRow("empty") << ""
                         << ""
                         << ""
                         << "cpu";
  // The space is not trimmed but becomes a hyphen. The resulting "fal-" matches no known provider
  // and gets the general symbol, unlike "fal-ai" above.
  QTest::newRow("trailing space") << "fal "
                                  << "fal-"
                                  << ""
                                  << "cpu";
}

void ChromeTest::providerKeys() {
  QFETCH(QString, provider);
  QFETCH(QString, key);
  QFETCH(QString, asset);
  QFETCH(QString, symbol);
  QCOMPARE(ProviderIconView::providerKey(provider), key);
  // A provider without an asset gives no value; it is turned into an empty text here so that the
  // column can be a plain QString.
  QCOMPARE(ProviderIconView::assetName(provider).value_or(QString()), asset);
  QCOMPARE(ProviderIconView::symbolName(provider), symbol);
}

void ChromeTest::providerIconDraws() {
  // Both kinds are drawn in the given colour inside the square, and scale with the size.
  for (const QString& provider : {QStringLiteral("Google"), QStringLiteral("fal")}) {
    for (int size : {10, 24}) {
      const QImage image = ProviderIconView::iconPixmap(provider, size, QColor(Qt::red)).toImage();
      QCOMPARE(image.size(), QSize(size, size));
      bool inked = false;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          const QColor c = image.pixelColor(x, y);
          // Fully transparent pixels are skipped because their colour is not seen. Smoothed edges
          // may be partly transparent or darker, so red need only be above zero while green and
          // blue must be exactly zero.
          if (c.alpha() > 0) {
            inked = true;
            QVERIFY2(c.red() > 0 && c.green() == 0 && c.blue() == 0, qPrintable(provider));
          }
        }
      // Without this, a completely transparent image would pass, as the colour check would never
      // run.
      QVERIFY2(inked, qPrintable(provider));
    }
  }
}

// Creates the QApplication that widgets need and runs the slots. The .moc file has to be included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(ChromeTest)
#include "tst_chrome.moc"
