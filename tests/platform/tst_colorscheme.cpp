#include <QDBusConnection>
#include <QtTest>

#include "platform/ColorScheme.h"
#include "support/FakePortal.h"
#include "support/TestEnvironment.h"

class TestColorScheme : public QObject {
  Q_OBJECT
 private slots:
  // The first read never waits for the bus or the portal: until the portal answers, what the
  // last run heard stands in, else the desktop palette's lightness (light here); an answer that
  // comes later is followed and told, and so is every change after it.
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
    QVERIFY(!platform::ColorScheme::portalHasAnswered());
    QVERIFY(seen.isEmpty());
    // The last run heard dark: dark from the first read, before the portal answers.
    platform::ColorScheme::setRememberedPreference(true);
    QVERIFY(platform::ColorScheme::systemPrefersDark());
    platform::ColorScheme::setRememberedPreference(std::nullopt);
    QVERIFY(!platform::ColorScheme::systemPrefersDark());
    platform::ColorScheme::setRememberedPreference(true);

    // The portal answers light where the last run heard dark: the answer holds from then on, and
    // whoever follows it is told, after the value is current.
    portal.scheme = 2;
    portal.releaseHeldReads();
    QVERIFY(waitUntil([&] { return !seen.isEmpty(); }));
    QCOMPARE(seen, QList<bool>{false});
    QVERIFY(platform::ColorScheme::portalHasAnswered());
    QCOMPARE(platform::ColorScheme::portalPrefersDark(), std::optional<bool>(false));

    // The desktop switches to dark, live.
    QVERIFY(portal.announce(1));
    QVERIFY(waitUntil([&] { return seen.size() == 2; }));
    QCOMPARE(seen, (QList<bool>{false, true}));
    QCOMPARE(platform::ColorScheme::portalPrefersDark(), std::optional<bool>(true));
    QVERIFY(platform::ColorScheme::systemPrefersDark());

    // And back to light.
    QVERIFY(portal.announce(2));
    QVERIFY(waitUntil([&] { return seen.size() == 3; }));
    QCOMPARE(seen, (QList<bool>{false, true, false}));
    QCOMPARE(platform::ColorScheme::portalPrefersDark(), std::optional<bool>(false));
    QVERIFY(!platform::ColorScheme::systemPrefersDark());

    // No preference: the desktop's own palette decides (light on this platform), not what an
    // earlier run heard.
    platform::ColorScheme::setRememberedPreference(true);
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
