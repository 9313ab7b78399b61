#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "PickerFixture.h"
#include "views/generate/AtlasSearchBar.h"
#include "views/generate/ModelRowItem.h"
#include "views/generate/ModelThumbnailView.h"
#include "views/generate/SearchDropdown.h"

using namespace pickerfixture;

namespace {

QList<AIModel> models(int count, const QString& prefix = "m") {
  QList<AIModel> list;
  for (int i = 0; i < count; ++i) {
    AIModel m;
    m.id = prefix + QString::number(i);
    m.name = "Model " + QString::number(i);
    m.provider = "Black Forest Labs";
    m.category = "image";
    list << m;
  }
  return list;
}

// A window holding the search bar and something else that can take the focus.
struct BarWindow {
  BarWindow() {
    bar = new AtlasSearchBar(&window);
    bar->setGeometry(20, 0, 500, 42);
    other = new QLineEdit(&window);
    other->setGeometry(20, 60, 200, 30);
    window.resize(540, 120);
    window.show();
  }
  bool ready() {
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
  }
  QWidget window;
  AtlasSearchBar* bar;
  QLineEdit* other;
};

}  // namespace

class ModelSearchTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void rows_data() {
    QTest::addColumn<int>("candidates");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("height");  // 0: "No models found"
    QTest::newRow("empty text, eight: first five") << 8 << "" << 5 << 300;
    QTest::newRow("empty text, five") << 5 << "" << 5 << 300;
    QTest::newRow("empty text, three") << 3 << "" << 3 << 180;
    QTest::newRow("three matches") << 3 << "mod" << 3 << 180;
    QTest::newRow("seven matches: at most 400") << 7 << "mod" << 7 << 400;
    QTest::newRow("hundreds of matches") << 300 << "mod" << 300 << 400;
    QTest::newRow("no match") << 0 << "zzz" << 0 << 0;
    QTest::newRow("no models at all") << 0 << "" << 0 << 0;
  }
  // The rule, and the list built from it: rows in the caller's order, its height, the message.
  void rows() {
    QFETCH(int, candidates);
    QFETCH(QString, text);
    QFETCH(int, rows);
    QFETCH(int, height);
    TestEnvironment env;
    QVERIFY(env.isReady());
    const QList<AIModel> list = models(candidates);
    QCOMPARE(ids(SearchDropdown::displayedModels(list, text)), ids(list.mid(0, rows)));

    SearchDropdown dropdown;
    dropdown.resize(500, 10);
    dropdown.setModels(list);
    dropdown.setSearchText(text);
    dropdown.show();
    QCOMPARE(dropdown.rows().size(), rows);
    for (int i = 0; i < rows; ++i) QCOMPARE(dropdown.rows()[i]->model().id, list[i].id);
    QCOMPARE(dropdown.showsNoModels(), rows == 0);
    if (height > 0) {
      QCOMPARE(dropdown.height(), height);
      // Rows beyond the height scroll inside the list.
      QCoreApplication::processEvents();
      auto* scroll = dropdown.findChild<QScrollArea*>();
      QVERIFY(scroll);
      QCOMPARE(scroll->verticalScrollBar()->maximum() > 0, rows * 60 > 400);
    } else {
      auto* message = dropdown.findChild<QLabel*>();
      QVERIFY(message && message->isVisible());
      QCOMPARE(message->text(), QString("No models found"));
      QVERIFY(dropdown.height() >= message->sizeHint().height() + 40);
    }
  }

  // A row is 60 high with a one-line name, shows the pointing hand and the model's fallback
  // thumbnail, and a click hands its model on; a long name wraps and makes its row taller,
  // while the list still counts 60 a row.
  void rowItems() {
    TestEnvironment env;
    QVERIFY(env.isReady());
    QList<AIModel> list = models(3);
    list[1].name = "A model with a very long name that cannot fit on one line of the list at all";
    SearchDropdown dropdown;
    dropdown.resize(500, 10);
    dropdown.setModels(list);
    dropdown.setSearchText("m");
    QSignalSpy chosen(&dropdown, &SearchDropdown::modelSelected);
    dropdown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dropdown));
    const auto rows = dropdown.rows();
    QCOMPARE(rows[0]->height(), 60);
    QVERIFY(rows[1]->height() > 60);
    QCOMPARE(dropdown.height(), 180);
    QCOMPARE(rows[0]->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(rows[0]->thumbnail()->thumbnailSize(), 40.0);
    QCOMPARE(rows[0]->thumbnail()->cornerRadius(), 6.0);
    QVERIFY(!rows[0]->thumbnail()->hasImage());
    QTest::mouseClick(rows[2], Qt::LeftButton);
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.first().first().value<AIModel>().id, QString("m2"));
    // Typing keeps the rows of the models still listed.
    ModelRowItem* kept = rows[0];
    dropdown.setSearchText("mo");
    QCOMPARE(dropdown.rows().first(), kept);
  }

  // The hairline lies over the whole list, above the rows, at every size the list takes; the
  // scroll area under it keeps the list's own rectangle.
  void outlineCoversTheList_data() {
    QTest::addColumn<int>("candidates");
    QTest::addColumn<int>("width");
    QTest::newRow("three rows") << 3 << 500;
    QTest::newRow("scrolling rows, narrower") << 9 << 360;
    QTest::newRow("no models found") << 0 << 500;
  }
  void outlineCoversTheList() {
    QFETCH(int, candidates);
    QFETCH(int, width);
    TestEnvironment env;
    QVERIFY(env.isReady());
    SearchDropdown dropdown;
    dropdown.resize(500, 10);
    dropdown.setModels(models(candidates));
    dropdown.setSearchText("m");
    dropdown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dropdown));
    dropdown.resize(width, dropdown.height());
    auto* outline = dropdown.findChild<QWidget*>("searchListOutline");
    QVERIFY(outline);
    QTRY_COMPARE(outline->geometry(), dropdown.rect());
    QCOMPARE(dropdown.children().last(), outline);  // drawn over the rows
    if (candidates > 0) {
      auto* scroll = dropdown.findChild<QScrollArea*>();
      QCOMPARE(scroll->geometry(), dropdown.rect());
      QVERIFY(scroll->isVisible());
    }
  }

  // Focus follows the field both ways, each change reported once; the starting state is not
  // reported.
  void focus() {
    TestEnvironment env;
    QVERIFY(env.isReady());
    BarWindow w;
    QSignalSpy changes(w.bar, &AtlasSearchBar::focusChanged);
    QVERIFY(w.ready());
    QVERIFY(!w.bar->isFocused());
    QVERIFY(!w.bar->field()->hasFocus());
    QCOMPARE(changes.size(), 0);

    // From outside.
    w.bar->setFocused(true);
    QTRY_VERIFY(w.bar->field()->hasFocus());
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.last().first().toBool(), true);
    QVERIFY(w.bar->isFocused());
    w.bar->setFocused(true);
    QCOMPARE(changes.size(), 1);
    w.bar->setFocused(false);
    QVERIFY(!w.bar->field()->hasFocus());
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.last().first().toBool(), false);
    w.bar->setFocused(false);
    QCOMPARE(changes.size(), 2);

    // By the user: a click into the field, then focus moving elsewhere.
    QTest::mouseClick(w.bar->field(), Qt::LeftButton);
    QTRY_VERIFY(w.bar->isFocused());
    QCOMPARE(changes.size(), 3);
    w.other->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(!w.bar->isFocused());
    QCOMPARE(changes.size(), 4);
    QCOMPARE(changes.last().first().toBool(), false);
  }

  // What the bar draws: nothing when empty, unfocused and not under the pointer; a focused or
  // filled field stays visible, without the placeholder.
  void visibility() {
    TestEnvironment env;
    QVERIFY(env.isReady());
    BarWindow w;
    QVERIFY(w.ready());
    QVERIFY(w.bar->showsPlaceholder());
    QCOMPARE(w.bar->fieldOpacity(), 0.0);
    const QImage empty = w.bar->grab().toImage();
    QVERIFY(near(empty.pixelColor(250, 21), w.window.palette().color(QPalette::Window), 2));

    w.bar->setFocused(true);
    QTRY_VERIFY(w.bar->isFocused());
    QVERIFY(!w.bar->showsPlaceholder());
    QCOMPARE(w.bar->fieldOpacity(), 1.0);

    QTest::keyClicks(w.bar->field(), "flux");
    QCOMPARE(w.bar->text(), QString("flux"));
    w.bar->setFocused(false);
    QVERIFY(!w.bar->showsPlaceholder());
    QCOMPARE(w.bar->fieldOpacity(), 1.0);
    w.bar->setText("");
    QVERIFY(w.bar->showsPlaceholder());
  }

  // The list and the bar as the generate screen shows them at the main window's default size
  // (500 wide), in light and dark and after switching while shown.
  void screenshots() {
    TestEnvironment env;
    QVERIFY(env.isReady());
    setAppearance(false);
    QWidget window;
    window.resize(540, 380);
    auto* bar = new AtlasSearchBar(&window);
    bar->setGeometry(20, 0, 500, 42);
    auto* dropdown = new SearchDropdown(&window);
    QList<AIModel> list = models(8);
    list[0].name = "FLUX.1 Pro Ultra";
    list[1].provider = "Google";
    list[2].provider = "openai";
    dropdown->setModels(list);
    dropdown->setGeometry(20, 50, 500, dropdown->height());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bar->setText("mod");
    dropdown->setSearchText("mod");
    dropdown->resize(500, dropdown->height());
    const QImage light = screenshot(window, "modelsearch-light");
    setAppearance(true);
    const QImage dark = screenshot(window, "modelsearch-dark");
    // Under the pointer, empty: the faint box and the placeholder.
    bar->setText("");
    QEnterEvent enter(QPointF(100, 20), QPointF(100, 20), QPointF(100, 20));
    QCoreApplication::sendEvent(bar, &enter);
    QTRY_COMPARE(bar->fieldOpacity(), 1.0);
    QVERIFY(bar->showsPlaceholder());
    screenshot(*bar, "modelsearch-bar-hover-dark");
    const QPoint inside(270, 50 + 200);
    QVERIFY(near(light.pixelColor(inside), SettingsManager::appBackground().light, 12));
    QVERIFY(near(dark.pixelColor(inside), SettingsManager::appBackground().dark, 12));
    setAppearance(false);
  }
};

QTEST_MAIN(ModelSearchTest)
#include "tst_modelsearch.moc"
