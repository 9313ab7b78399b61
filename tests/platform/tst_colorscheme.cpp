#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QtTest>

#include "platform/ColorScheme.h"
#include "support/TestEnvironment.h"

// A stand-in for the desktop portal's settings on the test session bus.
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  uint scheme = 1;

 public Q_SLOTS:
  QDBusVariant Read(const QString& group, const QString& key) {
    if (group == "org.freedesktop.appearance" && key == "color-scheme")
      return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    return QDBusVariant(QVariant(QString()));
  }
};

class TestColorScheme : public QObject {
  Q_OBJECT
 private slots:
  void followsThePortal() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) QSKIP("no session bus (run through scripts/with-session)");
    FakePortal portal;
    QVERIFY(bus.registerObject("/org/freedesktop/portal/desktop", &portal,
                               QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService("org.freedesktop.portal.Desktop"));

    QCOMPARE(platform::ColorScheme::portalPrefersDark(), std::optional<bool>(true));
    QVERIFY(platform::ColorScheme::systemPrefersDark());

    // The desktop switches to light: the change signal updates the kept value.
    QDBusMessage changed = QDBusMessage::createSignal(
        "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
    changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
            << QVariant::fromValue(QDBusVariant(uint(2)));
    QVERIFY(bus.send(changed));
    QVERIFY(waitUntil([] { return platform::ColorScheme::portalPrefersDark() == false; }));
    QVERIFY(!platform::ColorScheme::systemPrefersDark());

    // No preference: the desktop's own palette decides (light on this platform).
    QDBusMessage none = QDBusMessage::createSignal(
        "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
    none << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
         << QVariant::fromValue(QDBusVariant(uint(0)));
    QVERIFY(bus.send(none));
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
