/*
 * Drives dropdown triggers, the DropdownOverlayManager and the overlay that draws its list, and
 * checks them from the outside. Toggling a trigger puts its frame, options and value into the
 * manager; the overlay shows rows for them, and a click on a row comes back through the trigger's
 * callback into Screen::chosen. The tests take the manager from shared() instead of building one,
 * so the open list is not tied to a single Screen. Checks are made on state, on geometry and, in
 * paintsOnScreen, on pixels read back from the display.
 */
#include <QApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>
#include <QtTest>

#include "WorkspaceFixture.h"
#include "services/SettingsManager.h"
#include "support/XvfbChild.h"
#include "workspace/DropdownMenuItem.h"
#include "workspace/DropdownOverlayManager.h"
#include "workspace/GlobalDropdownOverlay.h"
#include "workspace/StyledDropdown.h"
#include "workspace/WorkspaceStore.h"

// Lets DropdownListPlacement be a column type: addColumn and QFETCH carry their values through
// Qt's meta-type system.
Q_DECLARE_METATYPE(DropdownListPlacement)

namespace {

// A screen with two triggers and the overlay above them, as the generate screen lays it out.
struct Screen {
  // The callbacks capture this, so a Screen must stay at its address and outlive their calls.
  // Picks from both triggers land in chosen in the order made; those of the second get a prefix,
  // so picking 2K there adds "res:2K".
  explicit Screen(DropdownOverlayManager& manager, QStringList options = {"1:1", "16:9", "4:3"}) {
    window.resize(600, 400);
    aspect = new StyledDropdown(
        "aspectRatio", "16:9", options, [this](const QString& v) { chosen << v; }, &manager,
        &window);
    aspect->move(40, 30);
    resolution = new StyledDropdown(
        "resolution", "1K", {"1K", "2K"}, [this](const QString& v) { chosen << "res:" + v; },
        &manager, &window);
    resolution->move(200, 30);
    // Created after the triggers, because a later sibling widget starts stacked above the earlier
    // ones.
    overlay = new GlobalDropdownOverlay(&window, &manager);
    window.show();
  }
  // Titles come in the order of overlay->rows(). The cast is unchecked, so each row has to be a
  // DropdownMenuItem.
  QStringList titles() const {
    QStringList list;
    for (QWidget* row : overlay->rows()) list << static_cast<DropdownMenuItem*>(row)->title();
    return list;
  }
  QStringList checked() const {
    QStringList list;
    for (QWidget* row : overlay->rows())
      if (static_cast<DropdownMenuItem*>(row)->isSelected())
        list << static_cast<DropdownMenuItem*>(row)->title();
    return list;
  }

  // What the X server shows of the window now.
  QImage onScreen() const {
    // Pending events run first, so that queued repaints are drawn before the grab. QWidget::grab
    // would render the widget anew, while this reads what was really shown. Callers index the
    // image with window coordinates, which fits at a device pixel ratio of 1.
    QCoreApplication::processEvents();
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }

  QWidget window;
  StyledDropdown* aspect;
  StyledDropdown* resolution;
  GlobalDropdownOverlay* overlay;
  QStringList chosen;
};

// The largest difference over red, green and blue; alpha is ignored. For (255, 0, 0) and (250, 10,
// 0) it is max(5, 10, 0) = 10.
int channelStep(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                   std::abs(a.blue() - b.blue())});
}

// Pixels of the area that stand out from its fill: the text and marks painted there.
int inkIn(const QImage& shot, const QRect& area, const QColor& fill) {
  // QRect's bottom() and right() name the last pixel inside, hence <= in both loops. The limit of
  // 60 lies far above the tolerance of 3 used for fills, so a slight change of shade does not
  // count as text.
  int ink = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (channelStep(shot.pixelColor(x, y), fill) > 60) ++ink;
  return ink;
}

}  // namespace

// QTest runs the private slots as tests in the order they are declared. A slot ending in _data
// fills the table for its namesake, which then runs once per row.
class DropdownTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void placement_data() {
    QTest::addColumn<QRectF>("trigger");
    QTest::addColumn<QPointF>("overlayOrigin");
    QTest::addColumn<qreal>("overlayHeight");
    QTest::addColumn<DropdownListPlacement>("expected");
    // The expected values are x, y and height within the overlay. The list starts 4 below the
    // trigger, so y = 40 + 34 + 4 = 78, and the height is 600 - 78 - 20 = 502.
    QTest::newRow("high up: down to 20 above the bottom")
        << QRectF(50, 40, 120, 34) << QPointF(0, 0) << 600.0 << DropdownListPlacement{50, 78, 502};
    // Here y = 466 + 34 + 4 = 504 leaves only 600 - 504 - 20 = 76, so the minimum of 100 applies.
    QTest::newRow("100 above the bottom: at least 100")
        << QRectF(50, 466, 120, 34) << QPointF(0, 0) << 600.0
        << DropdownListPlacement{50, 504, 100};
    // The overlay's origin is subtracted from the trigger's position: x = 50 - 10 = 40 and y = 100
    // + 34 + 4 - 52 = 86, which leaves 400 - 86 - 20 = 294.
    QTest::newRow("overlay not at the window's origin")
        << QRectF(50, 100, 120, 34) << QPointF(10, 52) << 400.0
        << DropdownListPlacement{40, 86, 294};
    // The room left is negative, 600 - 738 - 20 = -158, and the height is still 100; y is not
    // pulled back into the overlay.
    QTest::newRow("trigger below the overlay")
        << QRectF(0, 700, 120, 34) << QPointF(0, 0) << 600.0 << DropdownListPlacement{0, 738, 100};
  }
  void placement() {
    QFETCH(QRectF, trigger);
    QFETCH(QPointF, overlayOrigin);
    QFETCH(qreal, overlayHeight);
    QFETCH(DropdownListPlacement, expected);
    QCOMPARE(DropdownOverlayManager::placement(trigger, overlayOrigin, overlayHeight), expected);
  }

  // A tap opens the list with the trigger's contents; a second tap closes it but the contents
  // stay; a tap on another trigger switches at once.
  void triggers() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    DropdownOverlayManager& manager = DropdownOverlayManager::shared();
    Screen screen(manager);
    // Attached before the first toggle, so the opening is the one signal it may hold by the time
    // the second trigger has taken over.
    QSignalSpy showing(&manager, &DropdownOverlayManager::isShowingChanged);

    screen.aspect->toggleDropdown(screen.aspect->frameInWindow());
    QVERIFY(manager.isShowing());
    QVERIFY(screen.aspect->isOpen());
    QVERIFY(!screen.resolution->isOpen());
    QCOMPARE(manager.activeDropdownId(), QString("aspectRatio"));
    QCOMPARE(manager.options(), (QStringList{"1:1", "16:9", "4:3"}));
    QCOMPARE(manager.selectedValue(), QString("16:9"));
    QCOMPARE(manager.triggerFrame(), QRectF(40, 30, 120, 34));

    screen.resolution->toggleDropdown(screen.resolution->frameInWindow());
    QCOMPARE(showing.size(), 1);  // switched, never closed
    QCOMPARE(manager.activeDropdownId(), QString("resolution"));
    QVERIFY(!screen.aspect->isOpen());
    QCOMPARE(screen.titles(), (QStringList{"1K", "2K"}));

    screen.resolution->toggleDropdown(screen.resolution->frameInWindow());
    QVERIFY(!manager.isShowing());
    QCOMPARE(manager.activeDropdownId(), QString());
    QVERIFY(!screen.resolution->isOpen());
    QCOMPARE(manager.options(), (QStringList{"1K", "2K"}));
    QCOMPARE(manager.selectedValue(), QString("1K"));
    QVERIFY(screen.chosen.isEmpty());
  }

  // The list's rows under the trigger, the current value checked; a click on a row chooses it
  // once and closes; a click beside the list chooses nothing.
  void overlay() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    DropdownOverlayManager& manager = DropdownOverlayManager::shared();
    Screen screen(manager);
    QTest::mouseClick(screen.aspect, Qt::LeftButton);
    QVERIFY(manager.isShowing());
    QVERIFY(screen.overlay->isVisible());
    QCOMPARE(screen.titles(), (QStringList{"1:1", "16:9", "4:3"}));
    QCOMPARE(screen.checked(), QStringList{"16:9"});
    const QRect list = screen.overlay->listGeometry();
    // The trigger sits at (40, 30) and is 34 high, so the list begins at y = 30 + 34 + 4 = 68 and
    // takes over the trigger's x and width.
    QCOMPARE(list.topLeft(), QPoint(40, 68));
    QCOMPARE(list.width(), 120);
    QCOMPARE(list.height(), 2 * GlobalDropdownOverlay::kListPadding +
                                3 * screen.overlay->rows().first()->height());
    screen.window.grab().save(QDir::temp().filePath("pictavo-dropdown.png"));

    // On the trigger itself the backdrop takes the click.
    QTest::mouseClick(screen.overlay, Qt::LeftButton, {}, QPoint(60, 40));
    QVERIFY(!manager.isShowing());
    QVERIFY(screen.chosen.isEmpty());

    QTest::mouseClick(screen.aspect, Qt::LeftButton);
    QWidget* row = screen.overlay->rows().at(2);
    QTest::mouseClick(row, Qt::LeftButton);
    QCOMPARE(screen.chosen, QStringList{"4:3"});
    QVERIFY(!manager.isShowing());

    // The value already selected is still handed back.
    QTest::mouseClick(screen.aspect, Qt::LeftButton);
    QTest::mouseClick(screen.overlay->rows().at(1), Qt::LeftButton);
    QCOMPARE(screen.chosen, (QStringList{"4:3", "16:9"}));
  }

  // An empty list is still as high as its padding, a value missing from the options checks no row,
  // and 60 options need more room than the window has, so the height is capped.
  void listEdges() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    DropdownOverlayManager& manager = DropdownOverlayManager::shared();
    {
      Screen empty(manager, {});
      empty.aspect->toggleDropdown(empty.aspect->frameInWindow());
      QCOMPARE(empty.overlay->listGeometry().height(), 2 * GlobalDropdownOverlay::kListPadding);
      QVERIFY(empty.checked().isEmpty());
      // Both Screens use the id "aspectRatio" with the same manager, and a second toggle of an
      // open dropdown closes it. Closing here lets the first toggle of the next Screen open its
      // list.
      manager.hide();
    }
    QStringList many;
    for (int i = 0; i < 60; ++i) many << QString("option %1").arg(i);
    Screen tall(manager, many);
    tall.aspect->setSelectedValue("none of them");
    tall.aspect->toggleDropdown(tall.aspect->frameInWindow());
    QVERIFY(tall.checked().isEmpty());
    // 400 high window, list from y = 68: it stops 20 above the bottom and scrolls.
    QCOMPARE(tall.overlay->listGeometry().height(), 400 - 68 - 20);
  }

  // On a real display, light and dark: each row paints itself and the hovered one its hover,
  // over a loud widget lying beneath the list; a wheel turn scrolls the rows, which still
  // paint; Escape closes the list; and no painter complains on the way.
  void paintsOnScreen_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void paintsOnScreen() {
    XVFB_CHILD_OR_RETURN("PICTAVO_DROPDOWN_CHILD", "paintsOnScreen");
    QFETCH(bool, dark);
    // Any message matching this pattern from here to the end of the test function fails it, so it
    // is set before the first widget is painted.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QPainter|Painter not active")));
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    const QPalette palette =
        dark ? SettingsManager::darkPalette() : SettingsManager::lightPalette();
    QApplication::setPalette(palette);
    // The palette belongs to the whole application, and a failing QVERIFY returns early. The guard
    // puts the light palette back on every way out; declared before the Screen, it runs after the
    // Screen is destroyed.
    const auto restore =
        qScopeGuard([] { QApplication::setPalette(SettingsManager::lightPalette()); });
    DropdownOverlayManager& manager = DropdownOverlayManager::shared();
    QStringList many;
    for (int i = 1; i <= 30; ++i) many << QStringLiteral("%1:9").arg(i);
    Screen screen(manager, many);
    // Covers x 20 to 219 and y 80 to 379, which is under nearly all of the list at x 40 to 159
    // from y = 68 down. A row that left its background unpainted could then show red. The widget
    // is added to a visible window, so it needs its own show().
    auto* beneath = new QWidget(&screen.window);
    beneath->setGeometry(20, 80, 200, 300);
    beneath->setAutoFillBackground(true);
    QPalette loud = beneath->palette();
    loud.setColor(QPalette::Window, Qt::red);
    beneath->setPalette(loud);
    beneath->show();
    beneath->lower();
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    // The window is made active before the list opens, because losing the focus closes a list, as
    // closesWhenTheWindowLosesFocus checks.
    screen.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&screen.window));

    QTest::mouseClick(screen.aspect, Qt::LeftButton);
    QVERIFY(manager.isShowing());
    const QColor fill = SettingsManager::controlBackground().resolved(palette);
    // The hover is the text colour at 8 percent laid over the fill, worked out per channel as fill
    // + (text - fill) * alpha. Black on white gives 1 - 0.08 = 0.92, about 235 of 255, a step of
    // 20 that the tolerance of 3 can tell from the plain fill.
    QColor hover = palette.color(QPalette::WindowText);
    hover.setAlphaF(0.08);
    const QColor hoverFill =
        QColor::fromRgbF(fill.redF() + (hover.redF() - fill.redF()) * hover.alphaF(),
                         fill.greenF() + (hover.greenF() - fill.greenF()) * hover.alphaF(),
                         fill.blueF() + (hover.blueF() - fill.blueF()) * hover.alphaF());
    const QRect list = screen.overlay->listGeometry();
    QVERIFY(list.height() < 30 * 20);  // it scrolls
    // The list has faded in over the loud widget.
    QTRY_VERIFY(channelStep(screen.onScreen().pixelColor(list.left() + 60, list.top() + 3), fill) <=
                3);

    auto* row = static_cast<DropdownMenuItem*>(screen.overlay->rows().at(2));
    QTest::mouseMove(row, row->rect().center());
    QTRY_VERIFY(row->isHovered());
    // Worked out again on each call, so it follows a row that has been scrolled. The result is in
    // window coordinates, like the shot.
    const auto rowArea = [&](QWidget* r) {
      return QRect(r->mapTo(&screen.window, QPoint(0, 0)), r->size());
    };
    // Passes when the pixel 4 in from the row's left edge has the expected fill and more than 10
    // pixels of text stand out from it. The text is counted to the right of the check column, so a
    // check mark cannot pass for it. The measured values go into why on success too, which leaves
    // the last attempt there for the failure message.
    const auto painted = [&](QWidget* r, const QColor& expected, QString* why) {
      const QImage shot = screen.onScreen();
      const QRect area = rowArea(r);
      const QColor edge = shot.pixelColor(area.left() + 4, area.center().y());
      const int ink = inkIn(
          shot,
          area.adjusted(DropdownMenuItem::kHorizontalPadding + DropdownMenuItem::kCheckColumnWidth,
                        0, 0, 0),
          expected);
      *why = QStringLiteral("%1 at the row's edge, %2 expected; %3 pixels of text")
                 .arg(edge.name(), expected.name())
                 .arg(ink);
      return channelStep(edge, expected) <= 3 && ink > 10;
    };
    QString why;
    QTRY_VERIFY2(painted(row, hoverFill, &why), qPrintable(why));
    // The rows on either side must keep the plain fill, which shows that the hover stays within
    // its own row. They need no retry, as the wait above has already seen the hover painted.
    QVERIFY2(painted(screen.overlay->rows().at(1), fill, &why), qPrintable(why));
    QVERIFY2(painted(screen.overlay->rows().at(3), fill, &why), qPrintable(why));

    // One wheel turn over the rows scrolls them, and the rows in view still paint.
    auto* area = screen.overlay->findChild<QScrollArea*>();
    QScrollBar* bar = area->verticalScrollBar();
    QCOMPARE(bar->value(), 0);
    // Sent where the scroll area takes it: a wheel event sent by hand does not travel up from
    // the row as the window system's does.
    const QPoint at = row->mapTo(area->viewport(), row->rect().center());
    // An angle delta of 120 is one notch of a common mouse wheel, and the negative sign turns it
    // towards the user, which moves the list down and raises the bar's value.
    QWheelEvent wheel(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area->viewport(), &wheel);
    QTRY_VERIFY(bar->value() > 0);
    QVERIFY(manager.isShowing());
    // Shrunk by one pixel on each side, so that only rows wholly inside the list are measured. A
    // row cut off by the scrolling could lack its text or its edge pixel.
    const QRect inView = screen.overlay->listGeometry().adjusted(1, 1, -1, -1);
    int shown = 0;
    for (QWidget* r : screen.overlay->rows()) {
      auto* item = static_cast<DropdownMenuItem*>(r);
      const QRect area = rowArea(r);
      // After the scroll another row may lie under the pointer; whichever is hovered has the hover
      // colour and would not match the plain fill.
      if (!inView.contains(area) || item->isHovered()) continue;
      ++shown;
      QTRY_VERIFY2(painted(r, fill, &why), qPrintable(item->title() + ": " + why));
    }
    // Without this the loop would also pass if it had skipped all the rows.
    QVERIFY(shown >= 5);

    // Escape closes it wherever the focus is.
    QWidget* focus = QApplication::focusWidget();
    // focusWidget() is null when no widget has the focus; the key then goes to the window itself.
    QTest::keyClick(focus ? focus : &screen.window, Qt::Key_Escape);
    QVERIFY(!manager.isShowing());
    QVERIFY(!screen.aspect->isOpen());
    QVERIFY(screen.chosen.isEmpty());
  }

  // A choice never lands in another tab's session.
  void closesWhenTheTabChanges() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    DropdownOverlayManager& manager = DropdownOverlayManager::shared();
    WorkspaceStore store(env.context(), workspacefixture::model("a"));
    // Kept so that the test can go back to this session after adding a second one, while the list
    // is open.
    ModelSession* first = store.sessions().first();
    store.addSession(workspacefixture::model("b"), true);
    // Ties the manager to the store before the list opens. The test later calls only selectSession
    // on the store, so the closing has to come through this link.
    manager.closeOnTabChange(store);
    Screen screen(manager);
    screen.aspect->toggleDropdown(screen.aspect->frameInWindow());
    QVERIFY(manager.isShowing());
    store.selectSession(first);
    QVERIFY(!manager.isShowing());
    QCOMPARE(manager.activeDropdownId(), QString());
  }

  // Nor is it made in a window the user has left.
  void closesWhenTheWindowLosesFocus() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    DropdownOverlayManager& manager = DropdownOverlayManager::shared();
    Screen screen(manager);
    // The window has to be really active before the list opens; otherwise activating the other
    // window would take no focus away from it.
    screen.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&screen.window));
    screen.aspect->toggleDropdown(screen.aspect->frameInWindow());
    QWidget other;
    other.show();
    other.activateWindow();
    // Waiting for the second window to become active gives the first one time to learn that it has
    // lost the focus before the check.
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!manager.isShowing());
  }
};

// Supplies main(): it creates the application object that the widgets need, then runs the test
// class and returns the number of failures as the exit code.
QTEST_MAIN(DropdownTest)
#include "tst_dropdown.moc"
