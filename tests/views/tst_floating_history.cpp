#include <QAbstractButton>
#include <QSignalSpy>
#include <QtTest>

#include "ThemeShots.h"
#include "services/SettingsManager.h"
#include "support/TestEnvironment.h"
#include "views/common/CircleIconButton.h"
#include "views/floating/FloatingButtonLabels.h"
#include "views/generate/GenerateColors.h"

namespace {

// How many pixels of the image are close to the colour.
int pixelsNear(const QImage& image, const QColor& colour, int tolerance = 40) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
              std::abs(c.blue() - colour.blue()) <=
          tolerance)
        ++count;
    }
  return count;
}

}  // namespace

class TestFloatingHistory : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(m_env.isReady(), qPrintable(m_env.errorText()));
    QApplication::setPalette(SettingsManager::lightPalette());
  }

  // The Back button: its text fits, it clicks, and its blue follows the theme.
  void backButton() {
    QWidget host;
    host.setAutoFillBackground(true);
    QAbstractButton* back = backButtonLabel(&host);
    QCOMPARE(back->text(), QStringLiteral("Back"));
    back->resize(back->sizeHint());
    host.resize(back->sizeHint() + QSize(8, 8));
    back->move(4, 4);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Chevron, 4 apart, then the whole word.
    const QFontMetrics metrics(back->font());
    QVERIFY(back->sizeHint().width() >= metrics.horizontalAdvance("Back") + 14);
    QSignalSpy clicked(back, &QAbstractButton::clicked);
    QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
    QCOMPARE(clicked.count(), 1);

    const auto blueIn = [&](bool dark) {
      return generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(dark);
    };
    QVERIFY(pixelsNear(host.grab(back->geometry()).toImage(), blueIn(false), 40) > 10);
    auto& settings = m_env.context().service<SettingsManager>();
    QCOMPARE(themeshots::lightDarkLight(settings, host, "floating-back-button"), QString());
    QVERIFY(themeshots::switchTheme(settings, host, true));
    QVERIFY(pixelsNear(host.grab(back->geometry()).toImage(), blueIn(true), 40) > 10);
    QVERIFY(themeshots::switchTheme(settings, host, false));
  }

  // The round arrows at the preview's and the card's sizes: a dark disc under a white chevron.
  void chevronButton_data() {
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("fontSize");
    QTest::newRow("preview left") << "chevron.left" << 32 << 16;
    QTest::newRow("preview right") << "chevron.right" << 32 << 16;
    QTest::newRow("card right") << "chevron.right" << 24 << 12;
  }
  void chevronButton() {
    QFETCH(QString, symbol);
    QFETCH(int, size);
    QFETCH(int, fontSize);
    QWidget host;
    host.setAutoFillBackground(true);
    host.resize(size + 16, size + 16);
    QAbstractButton* arrow = size == kChevronButtonSize
                                 ? chevronButtonLabel(symbol, &host)
                                 : chevronButtonLabel(symbol, size, fontSize, &host);
    arrow->move(8, 8);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(arrow->size(), QSize(size, size));
    auto* circle = qobject_cast<CircleIconButton*>(arrow);
    QVERIFY(circle);
    QCOMPARE(circle->symbol(), symbol);
    QSignalSpy clicked(arrow, &QAbstractButton::clicked);
    QTest::mouseClick(arrow, Qt::LeftButton, {}, arrow->rect().center());
    QCOMPARE(clicked.count(), 1);

    const QImage shot = host.grab(arrow->geometry()).toImage();
    // The disc is black at 60 % over the light window: dark in the middle of its edge band,
    // the symbol white in the centre, the corners the window's own.
    const QColor edge = shot.pixelColor(shot.width() / 2, int(shot.height() * 0.12));
    QVERIFY2(edge.lightness() < 120, qPrintable(edge.name()));
    QVERIFY(pixelsNear(shot, Qt::white, 60) > 4);
    QCOMPARE(shot.pixelColor(0, 0).rgb(), host.palette().color(QPalette::Window).rgb());
  }

 private:
  TestEnvironment m_env;
};

QTEST_MAIN(TestFloatingHistory)
#include "tst_floating_history.moc"
