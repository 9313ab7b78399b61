#include <QDBusConnection>
#include <QtTest>

#include "platform/ColorScheme.h"
#include "support/FakePortal.h"
#include "support/TestEnvironment.h"

class TestColorScheme : public QObject {
  Q_OBJECT
 private slots:
  void followsThePortal() {
    if (!QDBusConnection::sessionBus().isConnected())
      QSKIP("no session bus (run through scripts/with-session)");
    FakePortal portal(1);
    QVERIFY(portal.registerOnSessionBus());

    QCOMPARE(platform::ColorScheme::portalPrefersDark(), std::optional<bool>(true));
    QVERIFY(platform::ColorScheme::systemPrefersDark());

    // The desktop switches to light: the change signal updates the kept value and tells
    // whoever follows it, after the value is current.
    QObject follower;
    QList<bool> seen;
    platform::ColorScheme::onSystemPreferenceChanged(
        &follower, [&] { seen.append(platform::ColorScheme::systemPrefersDark()); });
    QVERIFY(portal.announce(2));
    QVERIFY(waitUntil([&] { return !seen.isEmpty(); }));
    QCOMPARE(seen, QList<bool>{false});
    QCOMPARE(platform::ColorScheme::portalPrefersDark(), std::optional<bool>(false));
    QVERIFY(!platform::ColorScheme::systemPrefersDark());

    // No preference: the desktop's own palette decides (light on this platform).
    QVERIFY(portal.announce(0));
    QVERIFY(waitUntil([] { return !platform::ColorScheme::portalPrefersDark().has_value(); }));
    QVERIFY(!platform::ColorScheme::systemPrefersDark());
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
