/*
 * Checks the tab strip at two levels. The static width and count functions are fed plain numbers
 * from data tables, while the other tests drive a live strip built on a signed-in workspace. That
 * strip and the test share one WorkspaceStore: clicks and drags on the strip are judged by the
 * store's session order, and changes made in the store or by signing out are judged by what the
 * strip then shows. Each live test must start its fixture first, since the strip does not exist
 * until then.
 */
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "ShellFixture.h"
#include "app/ChromeStyleTab.h"
#include "app/TabsGroupView.h"
#include "platform/Log.h"

namespace {
// A signed-in user with a number of tabs, and the strip over them at a width.
struct StripFixture {
  // Declared before the strip so that it is destroyed after it: the strip is built on services
  // that belong to this environment.
  TestEnvironment env;
  std::unique_ptr<TabsGroupView> strip;

  // The checks run in order and stop at the first that fails, which leaves the strip null, so a
  // caller must not touch it after false. The strip has to be shown, because isVisible() on its
  // buttons and tabs is false while their parent is hidden.
  bool start(int tabs, int width) {
    if (!env.isReady() || !shellfixture::signUp(env) || !shellfixture::tabs(env, tabs))
      return false;
    strip = std::make_unique<TabsGroupView>(workspace(), env.context().service<AuthManager>());
    strip->resize(width, 44);
    strip->show();
    return true;
  }
  WorkspaceStore& workspace() { return env.context().service<WorkspaceStore>(); }
  // The order is read from the store, not from the strip's widgets, so the drag tests prove that
  // the sessions themselves moved.
  QList<QUuid> order() {
    QList<QUuid> ids;
    for (ModelSession* s : workspace().sessions()) ids.append(s->id());
    return ids;
  }
};
}  // namespace

// The tab strip: tab widths, what fits, the overflow, and reordering by drag.
class TabStripTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void tabWidth_data();
  void tabWidth();
  void noTabsLogsNothing();
  void visibleTabs_data();
  void visibleTabs();
  void overflowKeepsActiveTabAndPlusButton();
  void signedOutShowsNothing();
  void plusButtonAddsActiveTab();
  void dragSteps();
  void dragAtTheEndsAndWithOneTab();
};

void TabStripTest::tabWidth_data() {
  QTest::addColumn<qreal>("available");
  QTest::addColumn<int>("tabs");
  QTest::addColumn<qreal>("width");
  QTest::addColumn<QString>("logLine");
  // The plus button's 40 points are always kept, so it never disappears.
  QTest::newRow("3 tabs clamp to the widest")
      << 1000.0 << 3 << 180.0 << "📏 Tab sizing: availableWidth=1000.0, tabs=3, finalWidth=180.0";
  // (520 - 40) / 4 = 120, between the limits of 85 and 180, so it is used as it is.
  QTest::newRow("4 tabs share the room")
      << 520.0 << 4 << 120.0 << "📏 Tab sizing: availableWidth=520.0, tabs=4, finalWidth=120.0";
  QTest::newRow("5 tabs keep the plus room")
      << 500.0 << 5 << 92.0 << "📏 Tab sizing: availableWidth=500.0, tabs=5, finalWidth=92.0";
  // (400 - 40) / 6 = 60 is raised to 85. Six such tabs need 510 points, more than the 360 there
  // are, which is where the overflow starts.
  QTest::newRow("6 tabs clamp to the narrowest")
      << 400.0 << 6 << 85.0 << "📏 Tab sizing: availableWidth=400.0, tabs=6, finalWidth=85.0";
  QTest::newRow("fractional width")
      << 295.0 << 2 << 127.5 << "📏 Tab sizing: availableWidth=295.0, tabs=2, finalWidth=127.5";
  QTest::newRow("fractional available width")
      << 294.5 << 2 << 127.25 << "📏 Tab sizing: availableWidth=294.5, tabs=2, finalWidth=127.25";
}

void TabStripTest::tabWidth() {
  QFETCH(qreal, available);
  QFETCH(int, tabs);
  QFETCH(qreal, width);
  QFETCH(QString, logLine);
  // The capture must be in place before the call, and the comparison with a one-line list also
  // fails on a second line.
  pictavo::LogCapture log;
  QCOMPARE(TabsGroupView::tabWidth(available, tabs), width);
  QCOMPARE(log.lines(), QStringList{logLine});
}

void TabStripTest::noTabsLogsNothing() {
  pictavo::LogCapture log;
  QCOMPARE(TabsGroupView::tabWidth(1000, 0), 180.0);
  // Even 10 points, less than the plus button takes, give the widest tab when there are none to
  // share the room.
  QCOMPARE(TabsGroupView::tabWidth(10, 0), 180.0);
  QVERIFY(log.lines().isEmpty());
}

void TabStripTest::visibleTabs_data() {
  QTest::addColumn<qreal>("available");
  QTest::addColumn<int>("tabs");
  QTest::addColumn<int>("visible");
  QTest::newRow("all fit") << 1000.0 << 3 << 3;
  // The overflow button's 28 points come off only when tabs do not fit: taken here, they would
  // leave 452 / 120, room for just 3.
  QTest::newRow("exactly fit") << 40.0 + 4 * 120 << 4 << 4;
  // 400 - 40 = 360 for tabs, less 28 for the overflow button: 3 tabs of 85.
  QTest::newRow("overflow") << 400.0 << 6 << 3;
  // 100 - 40 - 28 = 32 is less than one tab of 85, yet one stays visible.
  QTest::newRow("always one") << 100.0 << 4 << 1;
  QTest::newRow("none") << 500.0 << 0 << 0;
}

void TabStripTest::visibleTabs() {
  QFETCH(qreal, available);
  QFETCH(int, tabs);
  QFETCH(int, visible);
  const qreal w = TabsGroupView::tabWidth(available, tabs, false);
  QCOMPARE(TabsGroupView::visibleTabCount(available, tabs, w), visible);
}

void TabStripTest::overflowKeepsActiveTabAndPlusButton() {
  StripFixture f;
  QVERIFY2(f.start(8, 412), qPrintable(f.env.errorText()));
  TabsGroupView& strip = *f.strip;
  WorkspaceStore& workspace = f.workspace();

  // The newest tab is active and scrolled into view; the first ones are in the overflow menu.
  QVERIFY(strip.plusButton()->isVisible());
  QVERIFY(strip.overflowButton()->isVisible());
  // The strip keeps 12 of its 412 points from the tabs: (400 - 40 - 28) / 85 gives 3 shown, so 5
  // of 8 are hidden.
  QCOMPARE(strip.hiddenSessionIDs().size(), 5);
  QVERIFY(!strip.hiddenSessionIDs().contains(*workspace.activeSessionID()));
  QVERIFY(strip.tabs().last()->isVisible());
  QVERIFY(strip.plusButton()->geometry().right() <= strip.width());

  // Choosing a scrolled-out tab brings it into view.
  workspace.selectSession(workspace.sessions().first());
  QVERIFY(strip.tabs().first()->isVisible());
  QVERIFY(!strip.hiddenSessionIDs().contains(workspace.sessions().first()->id()));

  // Eight tabs at the widest take 1440 points, so all fit beside the plus button.
  strip.resize(2000, 44);
  QVERIFY(!strip.overflowButton()->isVisible());
  QVERIFY(strip.hiddenSessionIDs().isEmpty());
}

void TabStripTest::signedOutShowsNothing() {
  StripFixture f;
  QVERIFY2(f.start(2, 800), qPrintable(f.env.errorText()));
  TabsGroupView& strip = *f.strip;
  AuthManager& auth = f.env.context().service<AuthManager>();
  QCOMPARE(strip.tabs().size(), 2);
  QVERIFY(strip.plusButton()->isVisible());

  auth.logout();
  // Checked with no wait for events, so the strip has to empty itself within the logout call.
  QVERIFY(strip.tabs().isEmpty());
  QVERIFY(!strip.plusButton()->isVisible());
}

void TabStripTest::plusButtonAddsActiveTab() {
  StripFixture f;
  QVERIFY2(f.start(1, 800), qPrintable(f.env.errorText()));
  TabsGroupView& strip = *f.strip;
  WorkspaceStore& workspace = f.workspace();
  QTest::mouseClick(strip.plusButton(), Qt::LeftButton);
  QCOMPARE(workspace.sessions().size(), 2);
  QCOMPARE(*workspace.activeSessionID(), workspace.sessions().last()->id());
  QCOMPARE(strip.tabs().size(), 2);
  QVERIFY(strip.tabs().last()->isActive());
  QVERIFY(!strip.tabs().first()->isActive());
}

void TabStripTest::dragSteps() {
  StripFixture f;
  QVERIFY2(f.start(3, 412), qPrintable(f.env.errorText()));
  TabsGroupView& strip = *f.strip;
  WorkspaceStore& workspace = f.workspace();
  const QUuid a = workspace.sessions()[0]->id();
  const QUuid b = workspace.sessions()[1]->id();
  const QUuid c = workspace.sessions()[2]->id();
  auto order = [&] { return f.order(); };

  // Exactly half a tab moves nothing; one point more moves one place and corrects the offset.
  strip.dragChanged(a, 60);
  QCOMPARE(order(), (QList<QUuid>{a, b, c}));
  QCOMPARE(strip.dragOffset(), 60.0);
  QCOMPARE(strip.draggedSessionID(), std::optional<QUuid>(a));
  QVERIFY(!strip.plusButton()->isVisible());
  // Tabs are 120 wide here, so 61 is past half. The tab's own place shifts right by 120, and the
  // offset becomes 61 - 120 = -59.
  strip.dragChanged(a, 61);
  QCOMPARE(order(), (QList<QUuid>{b, a, c}));
  QCOMPARE(strip.dragOffset(), -59.0);

  // Another tab does not react while one is dragged.
  strip.dragChanged(c, -200);
  QCOMPARE(order(), (QList<QUuid>{b, a, c}));

  // The same pointer travel keeps the tab under it: one more tab width moves once more.
  strip.dragChanged(a, 182);
  // Travel counts from the start of the drag: 182 - 120 = 62 is past half again, and the second
  // move leaves 62 - 120 = -58.
  QCOMPARE(order(), (QList<QUuid>{b, c, a}));
  QCOMPARE(strip.dragOffset(), -58.0);
  // Back to the left, one move per change.
  strip.dragChanged(a, -100);
  QCOMPARE(order(), (QList<QUuid>{b, a, c}));
  // Two moves had taken off 240, so -100 stands at -340; the single move back returns 120.
  QCOMPARE(strip.dragOffset(), -220.0);

  strip.dragEnded();
  QCOMPARE(strip.dragOffset(), 0.0);
  QVERIFY(!strip.draggedSessionID());
  QVERIFY(strip.plusButton()->isVisible());
}

void TabStripTest::dragAtTheEndsAndWithOneTab() {
  StripFixture f;
  QVERIFY2(f.start(1, 400), qPrintable(f.env.errorText()));
  TabsGroupView& strip = *f.strip;
  WorkspaceStore& workspace = f.workspace();
  const QUuid only = workspace.sessions()[0]->id();
  // With one tab there is nowhere to go, so the drag does not even begin.
  strip.dragChanged(only, 300);
  QVERIFY(!strip.draggedSessionID());
  QCOMPARE(strip.dragOffset(), 0.0);
  QVERIFY(strip.plusButton()->isVisible());

  QVERIFY(shellfixture::tabs(f.env, 3));
  const QUuid first = workspace.sessions().first()->id();
  const QUuid last = workspace.sessions().last()->id();
  strip.dragChanged(first, -500);
  QCOMPARE(workspace.sessions().first()->id(), first);
  // Without this the first tab would still be the dragged one, the drag of the last would be
  // ignored, and the check after it would pass without testing the right end.
  strip.dragEnded();
  strip.dragChanged(last, 500);
  QCOMPARE(workspace.sessions().last()->id(), last);
  strip.dragEnded();
}

QTEST_MAIN(TabStripTest)
#include "tst_tabstrip.moc"
