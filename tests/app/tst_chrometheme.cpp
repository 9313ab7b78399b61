#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include "ShellFixture.h"
#include "app/ChromeStyleTab.h"
#include "app/PictavoApp.h"
#include "app/ProfileButtonView.h"
#include "app/TabsGroupView.h"
#include "app/WindowToolbarCoordinator.h"
#include "platform/ColorScheme.h"
#include "services/SettingsManager.h"
#include "support/FakePortal.h"
#include "views/common/ThemeLabels.h"

namespace {

// The desktop switching its colour scheme, as the portal announces it.
bool desktopPrefersDark(FakePortal& portal, bool dark) {
  return portal.announce(dark ? 1 : 2) &&
         waitUntil([&] { return platform::ColorScheme::portalPrefersDark() == dark; });
}

bool near(const QColor& a, const QColor& b, int tolerance = 3) {
  return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
         qAbs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor& c) { return c.name(); }

// The pixel of the area that stands out most from its background: the ink of text or a symbol.
QColor ink(const QImage& image, const QRect& area, const QColor& background) {
  QColor best = background;
  int bestDistance = -1;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int d = qAbs(c.lightness() - background.lightness());
      if (d > bestDistance) {
        bestDistance = d;
        best = c;
      }
    }
  return best;
}

QImage grabbed(QWidget* widget) {
  QImage image = widget->grab().toImage();
  image.setDevicePixelRatio(1);
  return image;
}

// Opens a menu where the test can grab it.
QImage shown(QMenu* menu) {
  menu->popup(QPoint(40, 40));
  waitUntil([&] { return menu->isVisible(); });
  QImage image = grabbed(menu);
  menu->hide();
  return image;
}

struct App {
  TestEnvironment env;
  std::unique_ptr<PictavoApp> app;
  bool start(AppTheme theme, int tabs = 3) {
    if (!env.isReady() || !shellfixture::signUp(env)) return false;
    shellfixture::setCompletedOnboarding(true);
    QSettings().setValue(QStringLiteral("appTheme"), rawValue(theme));
    app = std::make_unique<PictavoApp>(env.context());
    app->start();
    return shellfixture::tabs(env, tabs) && window()->findChild<TabsGroupView*>();
  }
  QMainWindow* window() const { return app->mainWindow(); }
  SettingsManager& settings() { return env.context().service<SettingsManager>(); }
  // The theme's palette has been applied and has reached the window's widgets.
  bool themeApplied(bool dark) {
    const QColor window = (dark ? SettingsManager::darkPalette() : SettingsManager::lightPalette())
                              .color(QPalette::Window);
    return waitUntil([&] {
      return QApplication::palette().color(QPalette::Window) == window &&
             this->window()->findChild<TabsGroupView*>()->palette().color(QPalette::Window) ==
                 window;
    });
  }
};

}  // namespace

// The window chrome follows the theme: the toolbar's band, the tabs, the credits pill and the
// profile menu read their colours from the palette when they paint.
class ChromeThemeTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void chromeFollowsTheTheme_data();
  void chromeFollowsTheTheme();
  void menusReadInEachTheme_data();
  void menusReadInEachTheme();
  void tabStripTakesTheFreeWidth();

 private:
  void checkChrome(QMainWindow* window, bool dark);
  FakePortal m_portal{2};
  bool m_hasPortal = false;
};

void ChromeThemeTest::initTestCase() {
  // Before anything asks the desktop for its colour scheme.
  m_hasPortal = m_portal.registerOnSessionBus();
}

void ChromeThemeTest::checkChrome(QMainWindow* window, bool dark) {
  const QPalette palette = QApplication::palette();
  QCOMPARE(AdaptiveColor::isDark(palette), dark);
  auto* toolbar = window->findChild<QToolBar*>(WindowToolbarCoordinator::toolbarIdentifier);
  auto* strip = window->findChild<TabsGroupView*>();
  auto* pill = window->findChild<QPushButton*>(QStringLiteral("creditsButton"));
  QVERIFY(toolbar && strip && pill);
  // The balance arrived just before: its badge is laid out anew.
  QVERIFY(waitUntil([&] { return pill->width() >= pill->sizeHint().width(); }));
  const QImage image = grabbed(toolbar);

  // The band, beside the plus button.
  const QColor band = WindowToolbarCoordinator::bandColor(palette);
  QCOMPARE(band.lightness() < 128, dark);
  const QPoint gap = strip->mapTo(toolbar, QPoint(strip->width() - 4, 4));
  QVERIFY2(near(image.pixelColor(gap), band),
           qPrintable(describe(image.pixelColor(gap)) + " is no band " + describe(band)));

  // The active tab: the window's background, its title in the primary colour.
  ChromeStyleTab* active = nullptr;
  for (ChromeStyleTab* tab : strip->tabs())
    if (tab->isActive()) active = tab;
  QVERIFY(active);
  const QRect tab(active->mapTo(toolbar, QPoint(0, 0)), active->size());
  const QColor tabFill = SettingsManager::appBackground().resolved(dark);
  const QColor fill = image.pixelColor(tab.left() + 4, tab.bottom() - 2);
  QVERIFY2(near(fill, tabFill), qPrintable(describe(fill) + " is no tab " + describe(tabFill)));
  const QColor title = ink(image, tab.adjusted(18, 10, -40, -10), tabFill);
  const QColor primary = palette.color(QPalette::WindowText);
  QVERIFY2(near(title, primary, 60),
           qPrintable(describe(title) + " is no title in " + describe(primary)));

  // The pill and its "credits" text.
  const QRect badge(pill->mapTo(toolbar, QPoint(0, 0)), pill->size());
  const QColor pillFill = image.pixelColor(badge.left() + 5, badge.center().y());
  QVERIFY2(
      near(pillFill, palette.color(QPalette::Button)),
      qPrintable(describe(pillFill) + " is no pill " + describe(palette.color(QPalette::Button))));
  const QColor credits = ink(image, badge.adjusted(8, 4, -8, -4), pillFill);
  QVERIFY2(near(credits, primary, 60),
           qPrintable(describe(credits) + " is no credit text in " + describe(primary)));
}

void ChromeThemeTest::chromeFollowsTheTheme_data() {
  QTest::addColumn<AppTheme>("start");
  QTest::addColumn<AppTheme>("then");
  QTest::addColumn<bool>("desktopDark");  // what the desktop prefers at the start
  QTest::newRow("light, then dark") << AppTheme::light << AppTheme::dark << false;
  QTest::newRow("dark, then light") << AppTheme::dark << AppTheme::light << false;
  QTest::newRow("dark on a dark desktop, then light") << AppTheme::dark << AppTheme::light << true;
  QTest::newRow("system, desktop turns dark") << AppTheme::system << AppTheme::system << false;
  QTest::newRow("system, desktop turns light") << AppTheme::system << AppTheme::system << true;
}

void ChromeThemeTest::chromeFollowsTheTheme() {
  QFETCH(AppTheme, start);
  QFETCH(AppTheme, then);
  QFETCH(bool, desktopDark);
  if (!m_hasPortal) QSKIP("no session bus for a desktop portal (run through scripts/with-session)");
  QVERIFY(desktopPrefersDark(m_portal, desktopDark));
  App app;
  QVERIFY2(app.start(start), qPrintable(app.env.errorText()));
  app.window()->show();
  const bool startDark = start == AppTheme::dark || (start == AppTheme::system && desktopDark);
  QVERIFY(app.themeApplied(startDark));
  checkChrome(app.window(), startDark);
  if (QTest::currentTestFailed()) return;

  // Switched while the window is open: by the user, or for "system" by the desktop.
  if (then == AppTheme::system)
    QVERIFY(desktopPrefersDark(m_portal, !desktopDark));
  else
    app.settings().setAppTheme(then);
  const bool thenDark = then == AppTheme::dark || (then == AppTheme::system && !desktopDark);
  QVERIFY(app.themeApplied(thenDark));
  checkChrome(app.window(), thenDark);
  // What the desktop said is kept for the next start, which shows it before the portal answers.
  if (then == AppTheme::system)
    QCOMPARE(QSettings().value(PictavoApp::kDesktopPrefersDarkKey), QVariant(thenDark));
}

void ChromeThemeTest::menusReadInEachTheme_data() {
  QTest::addColumn<AppTheme>("start");
  QTest::addColumn<AppTheme>("then");
  QTest::newRow("light, then dark") << AppTheme::light << AppTheme::dark;
  QTest::newRow("dark, then light") << AppTheme::dark << AppTheme::light;
}

void ChromeThemeTest::menusReadInEachTheme() {
  QFETCH(AppTheme, start);
  QFETCH(AppTheme, then);
  App app;
  QVERIFY2(app.start(start), qPrintable(app.env.errorText()));
  app.window()->show();
  QVERIFY(app.themeApplied(start == AppTheme::dark));
  app.settings().setAppTheme(then);
  const bool dark = then == AppTheme::dark;
  QVERIFY(app.themeApplied(dark));
  const QPalette palette = QApplication::palette();
  const QColor primary = palette.color(QPalette::WindowText);

  auto* profile = app.window()->findChild<ProfileButtonView*>();
  QVERIFY(profile);
  profile->rebuildMenu();
  QMenu* menu = profile->profileMenu();
  const QImage image = shown(menu);
  const QColor background = image.pixelColor(2, image.height() / 2);
  QCOMPARE(background.lightness() < 128, dark);
  auto lineInk = [&](const char* name) {
    auto* line = menu->findChild<QWidget*>(QString::fromLatin1(name));
    const QRect area(line->mapTo(menu, QPoint(0, 0)), line->size());
    return ink(image, area, background);
  };
  // The name in the primary colour; the e-mail and the plan in the secondary one: readable,
  // but fainter than the name.
  const QColor name = lineInk("profileName");
  QVERIFY2(near(name, primary, 40), qPrintable(describe(name)));
  for (const char* line : {"profileEmail", "profilePlan"}) {
    const int contrast = qAbs(lineInk(line).lightness() - background.lightness());
    QVERIFY2(contrast > 60, line);
    QVERIFY2(contrast < qAbs(name.lightness() - background.lightness()) - 20, line);
  }
  // The symbols are drawn in the text colour of the theme.
  const QRect gear = menu->actionGeometry(profile->settingsAction()).adjusted(2, 2, -2, -2);
  QVERIFY(
      near(ink(image, QRect(gear.topLeft(), QSize(gear.height() + 8, gear.height())), background),
           primary, 60));

  // On the highlight of the current item they turn to its text colour.
  const QImage current =
      profile->settingsAction()->icon().pixmap(QSize(16, 16), QIcon::Active).toImage();
  QColor solid(Qt::transparent);
  for (int y = 0; y < current.height(); ++y)
    for (int x = 0; x < current.width(); ++x)
      if (current.pixelColor(x, y).alpha() > solid.alpha()) solid = current.pixelColor(x, y);
  QVERIFY2(near(solid, palette.color(QPalette::HighlightedText), 10), qPrintable(describe(solid)));

  // The chosen theme carries a trailing check mark, the others none.
  QMenu* appearance = menu->findChild<QMenu*>(QStringLiteral("appearanceMenu"));
  QVERIFY(appearance);
  const QImage themes = shown(appearance);
  const QColor themesBackground = themes.pixelColor(2, themes.height() / 2);
  for (QAction* item : appearance->actions()) {
    const QRect row = appearance->actionGeometry(item);
    const QRect trailing(row.right() - 28, row.top() + 2, 24, row.height() - 4);
    const int contrast =
        qAbs(ink(themes, trailing, themesBackground).lightness() - themesBackground.lightness());
    QVERIFY2((contrast > 60) == (item->text() == themeTitle(then)), qPrintable(item->text()));
  }

  // A disabled item reads fainter than an enabled one.
  QMenu* appMenu = app.window()->findChild<QMenu*>(QStringLiteral("appMenu"));
  auto* updates = app.window()->findChild<QAction*>(QStringLiteral("checkForUpdatesAction"));
  auto* settingsItem = app.window()->findChild<QAction*>(QStringLiteral("settingsMenuAction"));
  QVERIFY(appMenu && updates && settingsItem && !updates->isEnabled());
  const QImage items = shown(appMenu);
  const QColor itemsBackground = items.pixelColor(2, items.height() / 2);
  auto contrastOf = [&](QAction* action) {
    return qAbs(ink(items, appMenu->actionGeometry(action), itemsBackground).lightness() -
                itemsBackground.lightness());
  };
  QVERIFY2(contrastOf(updates) < contrastOf(settingsItem) - 40,
           qPrintable(QString::number(contrastOf(updates)) + " vs " +
                      QString::number(contrastOf(settingsItem))));
}

void ChromeThemeTest::tabStripTakesTheFreeWidth() {
  App app;
  QVERIFY2(app.start(AppTheme::light, 7), qPrintable(app.env.errorText()));
  QMainWindow* window = app.window();
  window->resize(1200, 800);
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window));
  auto* toolbar = window->findChild<QToolBar*>(WindowToolbarCoordinator::toolbarIdentifier);
  QWidget* tabs = toolbar->findChild<QWidget*>(WindowToolbarCoordinator::tabsGroupIdentifier);
  QWidget* credits = toolbar->findChild<QWidget*>(WindowToolbarCoordinator::creditsIdentifier);
  QVERIFY(tabs && credits);
  QVERIFY(waitUntil([&] { return tabs->geometry().right() + 1 >= credits->x() - 2; }));
  // From the leading edge up to the credits.
  QCOMPARE(tabs->x(), 0);
  QVERIFY2(tabs->geometry().right() + 1 <= credits->x(),
           qPrintable(QString::number(tabs->width())));
  // Seven tabs fit without scrolling.
  auto* strip = window->findChild<TabsGroupView*>();
  QCOMPARE(strip->tabs().size(), 7);
  QVERIFY(strip->hiddenSessionIDs().isEmpty());
  QVERIFY(!strip->overflowButton()->isVisible());
}

QTEST_MAIN(ChromeThemeTest)
#include "tst_chrometheme.moc"
