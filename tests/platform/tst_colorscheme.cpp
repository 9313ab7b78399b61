#include <QDBusConnection>
#include <QtTest>

#include "platform/ColorScheme.h"
#include "support/FakePortal.h"
#include "support/TestEnvironment.h"

class TestColorScheme : public QObject {
  Q_OBJECT
 private slots:
  // The first read never waits for the bus or the portal: until the portal answers, the
  // desktop palette's lightness stands in (light here); an answer that comes later is followed
  // and told, and so is every change after it.
  void followsThePortal() {
    if (!QDBusConnection::sessionBus().isConnected())
      QSKIP("no session bus (run through scripts/with-session)");
    FakePortal portal(1);
    portal.holdReads = true;
    QVERIFY(portal.registerOnSessionBus());
    QObject follower;
    QList<bool> seen;
    platform::ColorScheme::onSystemPreferenceChanged(
        &follower, [&] { seen.append(platform::ColorScheme::systemPrefersDark()); });

    // Asked while the portal holds its answer: the palette's answer at once.
    QVERIFY(!platform::ColorScheme::systemPrefersDark());
    QVERIFY(waitUntil([&] { return portal.reads == 1; }));
    QVERIFY(!platform::ColorScheme::systemPrefersDark());
    QVERIFY(!platform::ColorScheme::portalPrefersDark().has_value());
    QVERIFY(seen.isEmpty());

    // The portal answers dark: the kept value follows and whoever follows it is told, after the
    // value is current.
    portal.releaseHeldReads();
    QVERIFY(waitUntil([&] { return !seen.isEmpty(); }));
    QCOMPARE(seen, QList<bool>{true});
    QCOMPARE(platform::ColorScheme::portalPrefersDark(), std::optional<bool>(true));
    QVERIFY(platform::ColorScheme::systemPrefersDark());

    // The desktop switches to light, live.
    QVERIFY(portal.announce(2));
    QVERIFY(waitUntil([&] { return seen.size() == 2; }));
    QCOMPARE(seen, (QList<bool>{true, false}));
    QCOMPARE(platform::ColorScheme::portalPrefersDark(), std::optional<bool>(false));
    QVERIFY(!platform::ColorScheme::systemPrefersDark());

    // No preference: the desktop's own palette decides (light on this platform).
    QVERIFY(portal.announce(0));
    QVERIFY(waitUntil([] { return !platform::ColorScheme::portalPrefersDark().has_value(); }));
    QVERIFY(!platform::ColorScheme::systemPrefersDark());
    QCOMPARE(portal.reads, 1);
  }

  // The dark theme sets a dark application palette; going back to "system" must not read that
  // palette as the desktop's preference.
  void appPaletteIsNoDesktopPreference() {
    if (platform::ColorScheme::portalPrefersDark().has_value())
      QSKIP("a desktop portal states a preference here");
    QVERIFY(!QCoreApplication::testAttribute(Qt::AA_SetPalette));
    QVERIFY(!platform::ColorScheme::systemPrefersDark());
    QGuiApplication::setPalette(QPalette(QColor(20, 20, 20)));
    QVERIFY(!platform::ColorScheme::systemPrefersDark());
  }
};

QTEST_MAIN(TestColorScheme)
#include "tst_colorscheme.moc"
