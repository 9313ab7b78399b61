/*
 * Checks the stored preferences, the choice of dark mode, and the colours and painting that depend
 * on it. Tests of the services create a TestEnvironment first and put stored values in place
 * before the first use of shared(), because a service reads its preferences when it is made. The
 * tests of palettes, card borders and hex colours need no environment and compare colours or
 * painted pixels directly. The override for the system appearance is shared by the whole process,
 * so it is reset after each test.
 */
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QtTest>

#include "platform/ColorScheme.h"
#include "services/CardStyle.h"
#include "services/Color.h"
#include "services/HistorySettings.h"
#include "services/SettingsManager.h"
#include "support/TestEnvironment.h"

class TestSettings : public QObject {
  Q_OBJECT
 private slots:
  // Runs after each data row as well, so an appearance forced by one row of darkMode cannot reach
  // the next.
  void cleanup() { platform::ColorScheme::setSystemPrefersDarkOverride({}); }

  void firstLaunchDefaults() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& settings = SettingsManager::shared();
    QCOMPARE(settings.hapticFeedbackEnabled(), true);
    QCOMPARE(settings.showExamples(), true);
    QCOMPARE(settings.appTheme(), AppTheme::system);
    // This first use of HistorySettings also writes the default, so it has to come before the
    // store is inspected below.
    QCOMPARE(HistorySettings::shared().gridColumns(), 3);
    // Only the grid writes its default back.
    QSettings store;
    QCOMPARE(store.value("historyGridColumns").toLongLong(), 3);
    QVERIFY(!store.contains("hapticFeedbackEnabled"));
    QVERIFY(!store.contains("showExamples"));
    QVERIFY(!store.contains("appTheme"));
  }

  // What a stored value reads as when the service is made.
  void storedPreferences_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("theme dark") << "appTheme" << QVariant("dark")
                                << QVariant::fromValue(AppTheme::dark);
    QTest::newRow("theme light") << "appTheme" << QVariant("light")
                                 << QVariant::fromValue(AppTheme::light);
    // Theme names match exactly. "Dark" is treated like an unknown name and gives the system
    // theme, not the dark one.
    QTest::newRow("theme wrong case")
        << "appTheme" << QVariant("Dark") << QVariant::fromValue(AppTheme::system);
    QTest::newRow("theme unknown")
        << "appTheme" << QVariant("sepia") << QVariant::fromValue(AppTheme::system);
    QTest::newRow("haptic false") << "hapticFeedbackEnabled" << QVariant(false) << QVariant(false);
    QTest::newRow("haptic text") << "hapticFeedbackEnabled" << QVariant("loud") << QVariant(true);
    QTest::newRow("examples false") << "showExamples" << QVariant(false) << QVariant(false);
    // Zero, negative numbers and text fall back to 3 columns, while 4 and 7 are kept. The fallback
    // rows also expect 3 in the store afterwards.
    QTest::newRow("grid 0") << "historyGridColumns" << QVariant(0) << QVariant(qint64(3));
    QTest::newRow("grid 4") << "historyGridColumns" << QVariant(4) << QVariant(qint64(4));
    QTest::newRow("grid 7") << "historyGridColumns" << QVariant(7) << QVariant(qint64(7));
    QTest::newRow("grid negative") << "historyGridColumns" << QVariant(-2) << QVariant(qint64(3));
    QTest::newRow("grid text") << "historyGridColumns" << QVariant("many") << QVariant(qint64(3));
  }
  void storedPreferences() {
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, expected);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // Has to be written before the service is first used, or the service would start from its
    // default and the row would test nothing.
    QSettings().setValue(key, stored);
    auto& settings = SettingsManager::shared();
    // The expected variant holds a different type for each key, so each branch unpacks it in its
    // own way. The last branch serves the grid columns.
    if (key == "appTheme") {
      QCOMPARE(settings.appTheme(), expected.value<AppTheme>());
    } else if (key == "hapticFeedbackEnabled") {
      QCOMPARE(settings.hapticFeedbackEnabled(), expected.toBool());
    } else if (key == "showExamples") {
      QCOMPARE(settings.showExamples(), expected.toBool());
    } else {
      QCOMPARE(HistorySettings::shared().gridColumns(), expected.toLongLong());
      // An unusable value is replaced in the store too.
      QCOMPARE(QSettings().value(key).toLongLong(), expected.toLongLong());
    }
  }

  void assignmentsPublishThenStore() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& settings = SettingsManager::shared();
    QStringList seen;
    // Each entry pairs the published theme with what the store holds at that moment. The first
    // assignment gives "dark/" because nothing is stored yet, the second "dark/dark". Two entries
    // also show that assigning the same theme again still publishes it.
    connect(&settings, &SettingsManager::appThemeChanged, &settings, [&](AppTheme theme) {
      // Published before it is stored.
      seen.append(rawValue(theme) + "/" + QSettings().value("appTheme").toString());
    });
    settings.setAppTheme(AppTheme::dark);
    settings.setAppTheme(AppTheme::dark);
    QCOMPARE(seen, (QStringList{"dark/", "dark/dark"}));
    QCOMPARE(QSettings().value("appTheme").toString(), QStringLiteral("dark"));

    settings.setHapticFeedbackEnabled(false);
    settings.setShowExamples(false);
    HistorySettings::shared().setGridColumns(4);
    // A new run reads what was stored.
    AppContext next(env.backend());
    // The second context makes its own service instances, so these values must come from the store
    // and not from the objects changed above.
    QCOMPARE(next.service<SettingsManager>().hapticFeedbackEnabled(), false);
    QCOMPARE(next.service<SettingsManager>().showExamples(), false);
    QCOMPARE(next.service<SettingsManager>().appTheme(), AppTheme::dark);
    QCOMPARE(next.service<HistorySettings>().gridColumns(), 4);
  }

  // The first two rows set the theme against the desktop to show that an explicit choice wins. The
  // last two show that the system theme takes the desktop's value.
  void darkMode_data() {
    QTest::addColumn<AppTheme>("theme");
    QTest::addColumn<bool>("systemDark");
    QTest::addColumn<bool>("dark");
    QTest::newRow("light on a dark desktop") << AppTheme::light << true << false;
    QTest::newRow("dark on a light desktop") << AppTheme::dark << false << true;
    QTest::newRow("system follows dark") << AppTheme::system << true << true;
    QTest::newRow("system follows light") << AppTheme::system << false << false;
  }
  void darkMode() {
    QFETCH(AppTheme, theme);
    QFETCH(bool, systemDark);
    QFETCH(bool, dark);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // The row value is captured by copy because the override stays installed until cleanup, when
    // the locals of this test are gone.
    platform::ColorScheme::setSystemPrefersDarkOverride([systemDark] { return systemDark; });
    auto& settings = SettingsManager::shared();
    settings.setAppTheme(theme);
    QCOMPARE(settings.isDarkMode(), dark);
  }

  void paletteFollowsTheDrawingAppearance() {
    const QColor light =
        SettingsManager::hairlineBorder().resolved(SettingsManager::lightPalette());
    const QColor dark = SettingsManager::hairlineBorder().resolved(SettingsManager::darkPalette());
    QCOMPARE(dark, QColor::fromRgbF(1, 1, 1, 0.06f));
    // The mask drops the alpha byte, leaving black. Alpha is compared in whole percent, since
    // QColor stores it in integer steps and 0.06 need not come back exactly.
    QCOMPARE(light.rgb() & 0xFFFFFF, 0u);
    QCOMPARE(qRound(light.alphaF() * 100), 6);
    QCOMPARE(SettingsManager::appBackground().resolved(true),
             QColor::fromRgbF(0.078f, 0.078f, 0.078f));
    // Every dark card, dropdown, picker and settings view sits on these: the soft control
    // background is the app background's own grey.
    QCOMPARE(SettingsManager::controlBackgroundSoft().resolved(true),
             SettingsManager::appBackground().resolved(true));
  }

  void windowBackgroundAddsGlowOnlyInDarkMode() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& settings = SettingsManager::shared();
    // The image starts transparent, so a pixel the background fails to cover cannot pass for the
    // light colour. Every call paints with the theme set at that time.
    auto paint = [&settings] {
      QImage image(800, 400, QImage::Format_ARGB32);
      image.fill(Qt::transparent);
      QPainter painter(&image);
      SettingsManager::windowBackgroundView(painter, QRectF(image.rect()), settings);
      return image;
    };
    settings.setAppTheme(AppTheme::light);
    const QImage light = paint();
    // The two probes are the middle of the top edge, where the glow is strongest in dark mode, and
    // the bottom left corner, far from it. In light mode both must show the plain background.
    QCOMPARE(light.pixelColor(400, 0), SettingsManager::appBackground().light);
    QCOMPARE(light.pixelColor(0, 399), SettingsManager::appBackground().light);
    settings.setAppTheme(AppTheme::dark);
    const QImage dark = paint();
    // Brighter at the middle of the top edge than far from it.
    QVERIFY(dark.pixelColor(400, 0).lightness() > dark.pixelColor(0, 399).lightness());
    // The dark background is about 0.078 * 255 = 20 in each channel, so a limit of 40 leaves room
    // for only a faint rest of the glow in the corner.
    QVERIFY(dark.pixelColor(0, 399).lightness() < 40);
  }

  void cardStyleDrawsAHairlineInsideTheEdge() {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The rectangle covers the whole image, so a line drawn outside its edge would be cut off and
    // leave row 0 white.
    cardStyleBorder(painter, QRectF(0, 0, 40, 40), 8, nullptr);
    painter.end();
    QVERIFY(image.pixelColor(20, 0) != QColor(Qt::white));  // the top edge
    QCOMPARE(image.pixelColor(20, 20), QColor(Qt::white));  // no fill
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));    // the rounded corner stays out
  }

  void colorFromHex_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");
    QTest::newRow("#FF8800") << "#FF8800" << QColor(255, 136, 0);
    QTest::newRow("fff") << "fff" << QColor(255, 255, 255);
    // Three digits are doubled one by one: a, b, c become aa, bb, cc, which is 170, 187, 204. With
    // eight digits the first pair is the alpha, so a leading 80 gives 128.
    QTest::newRow("#abc") << "#abc" << QColor(170, 187, 204);
    QTest::newRow("alpha first") << "80FF0000" << QColor(255, 0, 0, 128);
    QTest::newRow("blanks around") << "  #00ff7f " << QColor(0, 255, 127);
    // An unsupported length gives opaque black and not an invalid colour, as do empty text and
    // text without hex digits.
    QTest::newRow("five digits") << "12345" << QColor(0, 0, 0);
    QTest::newRow("empty") << "" << QColor(0, 0, 0);
    QTest::newRow("only a sign") << "#" << QColor(0, 0, 0);
    QTest::newRow("no hex digits") << "GGGGGG" << QColor(0, 0, 0);
    // Without the sign, "12 34 56" has eight characters and so counts as the form with alpha. The
    // expected colour is the value 0x00000012 in that form: alpha, red and green are 0 and blue is
    // 18.
    QTest::newRow("inner blanks") << "#12 34 56" << QColor(0, 0, 18, 0);
  }
  void colorFromHex() {
    QFETCH(QString, text);
    QFETCH(QColor, color);
    // The leading colons are needed because this slot has the same name and would hide the free
    // function.
    const QColor c = ::colorFromHex(text);
    // Compares the 8-bit channels, alpha included, so the way QColor stores the colour internally
    // plays no part.
    QCOMPARE(c.rgba(), color.rgba());
  }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
