/*
 * Drives the prompt box, dropdowns, sliders, menus and size fields of the image generation column
 * with simulated clicks, keys and drags, and checks what they show against what they store. The
 * usual path is a model built from a few parameters, a ModelSession on that model, one or more
 * views on the session inside a shown Column, then an input and a comparison of both sides.
 * Variants come from QTest data functions, so a test body runs once per row. The dropdown manager
 * and the settings service outlive a single test, so cleanup() puts them back after each run. A
 * log capture and any preset session values must exist before the view is built, because the
 * checks are about what the view does while being built.
 */
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

#include "ThemeShots.h"
#include "models/ModelService.h"
#include "platform/Haptics.h"
#include "platform/Log.h"
#include "services/SettingsManager.h"
#include "support/TestEnvironment.h"
#include "views/common/SmallToggle.h"
#include "views/generate/AdvancedSettingsView.h"
#include "views/generate/AspectRatioSelectorView.h"
#include "views/generate/CustomSizeField.h"
#include "views/generate/NumberOfImagesSliderView.h"
#include "views/generate/OptionMenuButton.h"
#include "views/generate/ParameterSlider.h"
#include "views/generate/PromptTextFieldView.h"
#include "views/generate/ResolutionSelectorView.h"
#include "views/generate/SectionHeaderView.h"
#include "workspace/DropdownOverlayManager.h"
#include "workspace/GlobalDropdownOverlay.h"
#include "workspace/ModelSession.h"
#include "workspace/StyledDropdown.h"

using AspectOptions = QList<AIModel::AspectRatioOption>;
using ResolutionOptions = QList<AIModel::ResolutionOption>;
using QualityOptions = QList<AIModel::QualityOption>;
// These types travel through QTest data columns, which compare the type of a streamed value with
// the type of its column. A plain literal is streamed as a QString, so rows for an optional column
// have to spell out std::optional<QString>("2K"), and QFETCH must name the same type as addColumn.
Q_DECLARE_METATYPE(AspectOptions)
Q_DECLARE_METATYPE(ResolutionOptions)
Q_DECLARE_METATYPE(QualityOptions)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(AIModel::ModelParameters)

namespace {

// Builds the smallest model a session can be made from. The id doubles as the name, and whichever
// descriptors the caller leaves unset stay absent, which is how a test says that a model lacks a
// control.
AIModel modelWith(const QString& id, AIModel::ModelParameters parameters) {
  AIModel m;
  m.id = id;
  m.name = id;
  m.credits = 1;
  m.parameters = std::move(parameters);
  return m;
}

// Without a label the optional stays null, which differs from an empty label: the views are then
// expected to show the value itself, so aspect("4:3") appears as "4:3".
AIModel::AspectRatioOption aspect(const QString& value, std::optional<QString> label = {}) {
  return {value, std::move(label), {}};
}
AIModel::ResolutionOption res(const QString& value, std::optional<QString> label = {}) {
  return {value, std::move(label), {}};
}
// Credits are optional as well. By the menu rows below, qual("medium", {}, 4) is listed as
// "Medium(4 credits)" while qual("low") is listed as plain "Low".
AIModel::QualityOption qual(const QString& value, std::optional<QString> label = {},
                            std::optional<qint64> credits = {}) {
  return {value, std::move(label), credits};
}

// Opens a trigger with a real click and chooses a row of the shared list, as the user does.
QStringList openAndChoose(StyledDropdown& trigger, const std::optional<QString>& row) {
  auto& manager = DropdownOverlayManager::shared();
  QTest::mouseClick(&trigger, Qt::LeftButton);
  // The rows are read while the menu is still up, before the choice below. A click that opens no
  // menu gives an empty list, which is what the rows without options expect.
  const QStringList rows = manager.isShowing() ? manager.options() : QStringList{};
  // A null row means look but do not choose: the menu is closed without storing anything. The
  // manager is shared by all dropdowns, so a menu left open here would still be up for the next
  // trigger.
  if (row)
    manager.selectOption(*row);
  else
    manager.hide();
  return rows;
}

// A column as wide as the generate screen's, holding the controls under test.
struct Column {
  // The window must be declared before the layout, since members are initialised in that order and
  // the layout is built on the window's address. The window then owns the layout and the added
  // widgets, so they go when the Column goes. Tests declare their ModelSession before the Column
  // so that the views are destroyed while the session they point to is still alive.
  QWidget window;
  QVBoxLayout* layout = new QVBoxLayout(&window);
  Column() {
    window.setAutoFillBackground(true);
    // Side margins of 28 leave 530 - 56 = 474 pixels for a control at the default width.
    layout->setContentsMargins(28, 16, 28, 28);
    layout->setSpacing(16);
    window.resize(530, 200);
  }
  // Hands the widget to the layout, which makes the window its parent, and returns the same
  // pointer with its concrete type, so a test can create, place and keep a view in one expression.
  // The caller must not delete it unless it replaces it, as the rebuilt column case does.
  template <typename W>
  W* add(W* widget) {
    layout->addWidget(widget);
    return widget;
  }
  // Visibility and geometry checks need an exposed window, so this waits for it. The result is
  // returned rather than verified here because QVERIFY leaves the current function with a bare
  // return, so it has to stand in the void test function itself.
  bool show() {
    window.show();
    return QTest::qWaitForWindowExposed(&window);
  }
};

// Moves the slider through the positions in order and releases it at the end. A position equal to
// the current one emits no valueChanged, so from 0 the list {1, 2, 3, 3, 2} gives four changes,
// and an empty list gives none. Callers write ::drag because numberOfImages() has a fetched local
// called drag that would hide this function.
void drag(QSlider& slider, const QList<int>& positions) {
  for (int p : positions) {
    slider.setSliderDown(true);
    slider.setSliderPosition(p);  // tracking: a valueChanged per new position, as a drag gives
  }
  slider.setSliderDown(false);
}

}  // namespace

// QTest runs the private slots as tests and pairs a slot with the one of the same name ending in
// _data, running the body once per row. A failed check returns from the body at once, so anything
// that must be undone for the next run belongs in cleanup() and not at the end of a test.
class TestGenerateControls : public QObject {
  Q_OBJECT
 private slots:
  // Runs once before the tests. If the environment did not come up, the failure here stops the
  // whole run with its error text instead of letting the tests fail one by one.
  void initTestCase() {
    QVERIFY2(m_env.isReady(), qPrintable(m_env.errorText()));
    QApplication::setPalette(SettingsManager::lightPalette());
  }
  // Runs after each test function and each data row, also after a failed one. It closes a menu
  // that an early return left open and turns haptics back on, which hapticTicks() switches off
  // partway through.
  void cleanup() {
    DropdownOverlayManager::shared().hide();
    m_env.context().service<SettingsManager>().setHapticFeedbackEnabled(true);
  }

  // The aspect-ratio menu and trigger for the catalog's options, and what a choice stores.
  void aspectRatio_data() {
    QTest::addColumn<AspectOptions>("options");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QString>("selected");  // set before the view is built
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("trigger");
    // An empty text means that the menu is opened and closed without a choice, so stored and
    // triggerAfter then describe the unchanged state.
    QTest::addColumn<QString>("choose");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("triggerAfter");
    const AspectOptions labelled{aspect("1:1", "Square"), aspect("16:9", "Wide")};
    // The menu and the trigger speak in labels and the session in values: "16:9" is selected and
    // reads "Wide", and choosing "Square" stores "1:1".
    QTest::newRow("labels shown, values stored")
        << labelled << false << "16:9" << QStringList{"Square", "Wide"} << "Wide"
        << "Square"
        << "1:1"
        << "Square";
    QTest::newRow("unlabelled by its value")
        << AspectOptions{aspect("4:3"), aspect("3:2", "Photo")} << false << "4:3"
        << QStringList{"4:3", "Photo"} << "4:3"
        << "4:3"
        << "4:3"
        << "4:3";
    // A choice arrives as text and is matched against the options from the first one on. With
    // "2:1" selected, choosing "Same" therefore stores "1:1". The trigger reads "Same" before and
    // after, so the stored value is what tells the two options apart.
    QTest::newRow("duplicate labels choose the first")
        << AspectOptions{aspect("1:1", "Same"), aspect("2:1", "Same")} << false << "2:1"
        << QStringList{"Same", "Same"} << "Same"
        << "Same"
        << "1:1"
        << "Same";
    // A selection that matches no option is neither dropped nor replaced when the view is built.
    // "7:5" stays on the trigger until the user picks "Wide", which stores "16:9".
    QTest::newRow("unknown selection shown raw")
        << labelled << false << "7:5" << QStringList{"Square", "Wide"} << "7:5"
        << "Wide"
        << "16:9"
        << "Wide";
    // An empty selected leaves the session untouched, so the "1:1" expected here is the value the
    // session starts with when its model says nothing about ratios.
    QTest::newRow("no descriptor: empty menu, the session's value")
        << AspectOptions{} << false << "" << QStringList{} << "1:1"
        << ""
        << "1:1"
        << "1:1";
    QTest::newRow("custom appended last")
        << labelled << true << "1:1" << QStringList{"Square", "Wide", "Custom"} << "Square"
        << "Custom"
        << "Custom"
        << "Custom";
    // The text "Custom" has to be taken as the custom size before the labels are searched. Were
    // the labels searched first, this choice would store "9:16" and the custom size could not be
    // reached from the menu.
    QTest::newRow("an option labelled Custom still means the custom size")
        << AspectOptions{aspect("9:16", "Custom")} << true << "9:16"
        << QStringList{"Custom", "Custom"} << "Custom"
        << "Custom"
        << "Custom"
        << "Custom";
  }

  void aspectRatio() {
    QFETCH(AspectOptions, options);
    QFETCH(bool, custom);
    QFETCH(QString, selected);
    QFETCH(QStringList, entries);
    QFETCH(QString, trigger);
    QFETCH(QString, choose);
    QFETCH(QString, stored);
    QFETCH(QString, triggerAfter);
    AIModel::ModelParameters p;
    // No options means no descriptor at all, not a descriptor with an empty list.
    if (!options.isEmpty()) p.aspectRatio = AIModel::AspectRatioParameter{options, {}, false};
    if (custom) p.supportsCustomAspectRatio = true;
    ModelSession session(modelWith("a", p), SessionType::playground, true);
    // Set before the view exists, so the trigger text checked below shows that the view reads the
    // session while it is built and does not wait for a change signal.
    if (!selected.isEmpty()) session.setSelectedAspectRatio(selected);
    Column column;
    auto* view = column.add(new AspectRatioSelectorView(&session));
    QVERIFY(column.show());
    QCOMPARE(view->dropdown()->dropdownId(), QStringLiteral("aspectRatio"));
    QCOMPARE(view->dropdown()->selectedValue(), trigger);
    // The size fields follow the model's custom support, not the current selection: they are
    // visible as soon as the model allows custom sizes, even while "1:1" is selected.
    QCOMPARE(view->widthField()->isVisible(), custom);
    const QStringList rows =
        openAndChoose(*view->dropdown(), choose.isEmpty() ? std::nullopt : std::optional(choose));
    QCOMPARE(rows, entries);
    QCOMPARE(session.selectedAspectRatio(), stored);
    QCOMPARE(view->dropdown()->selectedValue(), triggerAfter);
  }

  // The size fields: dimmed, closed to typing and under the not-allowed cursor until the size
  // is custom; then anything typed is stored as it stands, and kept across choices.
  void customSizeFields() {
    AIModel::ModelParameters p;
    p.aspectRatio = AIModel::AspectRatioParameter{{aspect("1:1"), aspect("16:9")}, {}, false};
    p.supportsCustomAspectRatio = true;
    ModelSession session(modelWith("c", p), SessionType::playground, true);
    Column column;
    auto* view = column.add(new AspectRatioSelectorView(&session));
    QVERIFY(column.show());
    CustomSizeField* fields[] = {view->widthField(), view->heightField()};
    // Both fields are checked in their resting state: in view, so the user can tell that custom
    // sizes exist, but inactive because the session starts on an ordinary ratio.
    for (CustomSizeField* field : fields) {
      QVERIFY(field->isVisible());
      QVERIFY(!field->isActive());
      QCOMPARE(field->opacity(), 0.5);
      QCOMPARE(field->cursor().shape(), Qt::ForbiddenCursor);
      // The pointer reaches the outline that shows the cursor, not the disabled field.
      QCOMPARE(field->childAt(field->rect().center()), nullptr);
      // Qt refuses focus to a disabled widget, so asking for it directly shows that the line edit
      // itself is closed, not merely covered.
      field->lineEdit()->setFocus();
      QVERIFY(!field->lineEdit()->hasFocus());
    }
    // keyClicks sends the keys straight to the widget with no need for focus, so the empty session
    // value below shows that the disabled field ignores them.
    QTest::keyClicks(view->widthField()->lineEdit(), QStringLiteral("512"));
    QCOMPARE(session.customWidth(), QString());
    QCOMPARE(view->widthField()->lineEdit()->placeholderText(), QStringLiteral("W"));
    QCOMPARE(view->heightField()->lineEdit()->placeholderText(), QStringLiteral("H"));

    openAndChoose(*view->dropdown(), QStringLiteral("Custom"));
    QCOMPARE(session.selectedAspectRatio(), QStringLiteral("Custom"));
    for (CustomSizeField* field : fields) {
      QVERIFY(field->isActive());
      QCOMPARE(field->opacity(), 1.0);
      QVERIFY(field->cursor().shape() != Qt::ForbiddenCursor);
      // The opposite of the earlier childAt check: once active, the line edit is enabled and takes
      // the pointer, so a click in the middle lands in it.
      QCOMPARE(field->childAt(field->rect().center()), field->lineEdit());
    }
    QTest::mouseClick(view->widthField()->lineEdit(), Qt::LeftButton);
    // The space and the letter are deliberate. The field applies no number filter, and the session
    // receives "12 a" exactly as typed.
    QTest::keyClicks(view->widthField()->lineEdit(), QStringLiteral("12 a"));
    QCOMPARE(session.customWidth(), QStringLiteral("12 a"));
    QTest::keyClicks(view->heightField()->lineEdit(), QStringLiteral("768"));
    QCOMPARE(session.customHeight(), QStringLiteral("768"));
    // Select all and delete: the session must follow down to an empty string instead of keeping
    // the last non-empty number.
    QTest::keyClick(view->heightField()->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view->heightField()->lineEdit(), Qt::Key_Backspace);
    QCOMPARE(session.customHeight(), QString());

    // Another choice keeps the numbers, dimmed again; Custom brings them back as typed.
    openAndChoose(*view->dropdown(), QStringLiteral("16:9"));
    // Leaving the custom size changes the fields' state and not their contents, so the text is
    // still there to be shown dimmed.
    QVERIFY(!view->widthField()->isActive());
    QCOMPARE(view->widthField()->text(), QStringLiteral("12 a"));
    openAndChoose(*view->dropdown(), QStringLiteral("Custom"));
    QCOMPARE(session.customWidth(), QStringLiteral("12 a"));
    QVERIFY(view->widthField()->isActive());

    // A model without custom support hides the fields.
    AIModel::ModelParameters plain;
    plain.aspectRatio = p.aspectRatio;
    // The new model has the same ratio options and differs in custom support alone, so that flag
    // is what hides the fields and the sign between them.
    session.setModel(modelWith("plain", plain));
    QVERIFY(!view->widthField()->isVisible());
    QVERIFY(!view->timesLabel()->isVisible());
  }

  void resolution_data() {
    QTest::addColumn<bool>("hasDescriptor");
    QTest::addColumn<ResolutionOptions>("options");
    QTest::addColumn<std::optional<QString>>("defaultValue");
    QTest::addColumn<std::optional<QString>>("selected");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("choose");
    QTest::addColumn<std::optional<QString>>("stored");
    // A named null with the column's exact type. A bare std::nullopt has a type of its own and
    // would not match the optional columns.
    const std::optional<QString> none;
    const ResolutionOptions labelled{res("1K", "Standard"), res("2K", "High")};
    // With nothing to choose from, nothing selected and no default, the trigger falls back to the
    // fixed text "1K", while the session's selection is expected to stay null.
    QTest::newRow("no options, no default, no selection: 1K")
        << true << ResolutionOptions{} << none << none << QStringList{} << "1K"
        << "" << none;
    // The default "2K" is looked up among the options and shown by its label "High". Choosing
    // "Standard" then stores the value "1K".
    QTest::newRow("default shown by its label") << true << labelled << std::optional<QString>("2K")
                                                << none << QStringList{"Standard", "High"} << "High"
                                                << "Standard" << std::optional<QString>("1K");
    QTest::newRow("first option without a default")
        << true << labelled << none << none << QStringList{"Standard", "High"} << "Standard"
        << "High" << std::optional<QString>("2K");
    QTest::newRow("unlabelled current option shows its value")
        << true << ResolutionOptions{res("4K")} << none << std::optional<QString>("4K")
        << QStringList{"4K"} << "4K"
        << "" << std::optional<QString>("4K");
    QTest::newRow("selection outside the options shown raw")
        << true << labelled << none << std::optional<QString>("8K")
        << QStringList{"Standard", "High"} << "8K"
        << "" << std::optional<QString>("8K");
    // The text "2K" is a value here, not one of the labels on the menu, so it matches nothing.
    // Stored and selected are both null in this row, which makes the final comparison expect a
    // selection that is still null.
    QTest::newRow("a text not in the menu changes nothing")
        << true << labelled << none << none << QStringList{"Standard", "High"} << "Standard"
        << "2K" << none;
    QTest::newRow("duplicate labels store the first")
        << true << ResolutionOptions{res("1K", "Same"), res("2K", "Same")} << none << none
        << QStringList{"Same", "Same"} << "Same"
        << "Same" << std::optional<QString>("1K");
    QTest::newRow("no descriptor: nothing drawn")
        << false << ResolutionOptions{} << none << none << QStringList{} << ""
        << "" << none;
  }

  void resolution() {
    QFETCH(bool, hasDescriptor);
    QFETCH(ResolutionOptions, options);
    QFETCH(std::optional<QString>, defaultValue);
    QFETCH(std::optional<QString>, selected);
    QFETCH(QStringList, entries);
    QFETCH(QString, trigger);
    QFETCH(QString, choose);
    QFETCH(std::optional<QString>, stored);
    AIModel::ModelParameters p;
    if (hasDescriptor) p.resolution = AIModel::ResolutionParameter{options, defaultValue, false};
    // Building the session applies the model's defaults, and the row's selection then overwrites
    // them. A null selection clears the default from the session as well, so in the row with
    // default "2K" the view must find "High" through the descriptor by itself.
    ModelSession session(modelWith("r", p), SessionType::playground, true);
    // Set after the defaults, as a user's earlier choice would be.
    session.setSelectedResolution(selected);
    Column column;
    auto* view = column.add(new ResolutionSelectorView(&session));
    QVERIFY(column.show());
    QCOMPARE(view->dropdown()->isVisible(), hasDescriptor);
    // Without a descriptor the view must also give up its room: a height hint of 0 keeps it from
    // leaving a gap in the column. There is no menu to open, so the row ends here.
    if (!hasDescriptor) {
      QCOMPARE(view->sizeHint().height(), 0);
      return;
    }
    QCOMPARE(view->dropdown()->dropdownId(), QStringLiteral("resolution"));
    QCOMPARE(view->dropdown()->selectedValue(), trigger);
    const QStringList rows =
        openAndChoose(*view->dropdown(), choose.isEmpty() ? std::nullopt : std::optional(choose));
    QCOMPARE(rows, entries);
    // Rows without a choice were about the trigger and the menu entries, both compared above.
    if (choose.isEmpty()) return;
    // What the choice stored, or the selection as it was.
    QCOMPARE(session.selectedResolution(), stored ? stored : selected);
  }

  // Every control follows its session in place: a model change, a change made elsewhere, and
  // another tab; the controls are the same widgets throughout.
  void controlsFollowTheSession() {
    // The two models differ in each of their descriptors, so a control that missed a change would
    // show a value or range of the wrong model. Range descriptors are minimum, maximum and
    // default; the fractional ones have a step before the default.
    AIModel::ModelParameters first;
    first.aspectRatio = AIModel::AspectRatioParameter{{aspect("1:1"), aspect("3:4")}, {}, false};
    first.resolution = AIModel::ResolutionParameter{{res("1K"), res("2K")}, {}, false};
    first.numImages = AIModel::RangeParameter{1, 4, 1, false};
    AIModel::ModelParameters second;
    second.aspectRatio = AIModel::AspectRatioParameter{{aspect("21:9", "Cinema")}, {}, false};
    second.numImages = AIModel::RangeParameter{2, 8, 3, false};
    second.guidanceScale = AIModel::FloatRangeParameter{1, 10, {}, 4, false};
    ModelSession session(modelWith("one", first), SessionType::playground, true);
    ModelSession other(modelWith("two", second), SessionType::playground, true);
    auto& settings = m_env.context().service<SettingsManager>();
    Column column;
    auto* aspectView = column.add(new AspectRatioSelectorView(&session));
    auto* resolutionView = column.add(new ResolutionSelectorView(&session));
    auto* count = column.add(new NumberOfImagesSliderView(&session, settings));
    auto* advanced = column.add(new AdvancedSettingsView(&session, settings));
    QVERIFY(column.show());
    // The first model has none of the descriptors that make up the advanced section, so the view
    // hides itself although it stays in the layout.
    QVERIFY(!advanced->isVisible());
    // These writes go to the session directly, as another part of the program would make them. The
    // dropdowns must pick them up from the session's signal.
    session.setSelectedAspectRatio(QStringLiteral("3:4"));
    session.setSelectedResolution(QStringLiteral("2K"));
    QCOMPARE(aspectView->dropdown()->selectedValue(), QStringLiteral("3:4"));
    QCOMPARE(resolutionView->dropdown()->selectedValue(), QStringLiteral("2K"));

    // The session's "3:4" does not exist in the second model, so the ratio moves to that model's
    // option and the trigger reads its label. The count becomes the new default, 3.
    session.setModel(modelWith("two", second));
    QCOMPARE(aspectView->dropdown()->selectedValue(), QStringLiteral("Cinema"));
    QVERIFY(!resolutionView->dropdown()->isVisible());
    // Slider positions count steps from the minimum, so a range of 2 to 8 has its last position at
    // 8 - 2 = 6.
    QCOMPARE(count->slider()->slider()->maximum(), 6);
    QCOMPARE(count->slider()->valueText(), QStringLiteral("3"));
    QVERIFY(advanced->isVisible());
    // The labels are available although the section has not been opened; they come from the
    // model's descriptors and not from widgets already built.
    QCOMPARE(advanced->blockLabels(), QStringList{"Guidance Scale"});

    // The first session goes back to the first model before the switch, so the two sessions differ
    // again. The controls then have to change because of setSession() and not because of what the
    // earlier model change left behind.
    session.setModel(modelWith("one", first));
    count->setSession(&other);
    aspectView->setSession(&other);
    resolutionView->setSession(&other);
    advanced->setSession(&other);
    // A new session takes only the defaults: "1:1", which no option has, is shown raw.
    QCOMPARE(aspectView->dropdown()->selectedValue(), QStringLiteral("1:1"));
    QVERIFY(!resolutionView->dropdown()->isVisible());
    QVERIFY(advanced->isVisible());
    // The old tab no longer reaches them.
    session.setVariationCount(4);
    // The write above went to the session the controls have left. The text still shows the other
    // session's count of 3, so the old connections are gone.
    QCOMPARE(count->slider()->valueText(), QStringLiteral("3"));
  }

  // The number of images: the model's range in whole steps (1 to 4 without one), the count as
  // it stands even outside the range, and a write at every step of a drag.
  void numberOfImages_data() {
    QTest::addColumn<bool>("hasDescriptor");
    QTest::addColumn<qint64>("min");
    QTest::addColumn<qint64>("max");
    QTest::addColumn<qint64>("count");  // the session's count before the view is built
    // The expected last position is max - min, and the expected knob position is count - min held
    // within that range.
    QTest::addColumn<int>("lastPosition");
    QTest::addColumn<int>("knob");
    QTest::addColumn<QList<int>>("drag");
    QTest::addColumn<QList<qint64>>("written");
    // The type of each streamed number has to match its column, hence the qint64 casts. The two
    // zeros are not used when there is no descriptor; the range is then 1 to 4, and positions 1, 2
    // and 3 write 2, 3 and 4.
    QTest::newRow("no descriptor: 1 to 4") << false << qint64(0) << qint64(0) << qint64(1) << 3 << 0
                                           << QList<int>{1, 2, 3} << QList<qint64>{2, 3, 4};
    QTest::newRow("single position")
        << true << qint64(3) << qint64(3) << qint64(3) << 0 << 0 << QList<int>{} << QList<qint64>{};
    // The range 2 to 6 has positions 0 to 4. A count of 1 would sit at -1 and rests at 0, yet the
    // text still says 1. Dragging to position 1 writes 3, and going back to 0 writes 2.
    QTest::newRow("count below the range rests at the start")
        << true << qint64(2) << qint64(6) << qint64(1) << 4 << 0 << QList<int>{1, 0}
        << QList<qint64>{3, 2};
    // The range 1 to 4 ends at position 3, where the knob rests for a count of 9. Position 2
    // writes 3, which is the first moment the count comes back inside the range.
    QTest::newRow("count above the range rests at the end")
        << true << qint64(1) << qint64(4) << qint64(9) << 3 << 3 << QList<int>{2}
        << QList<qint64>{3};
    // From 5 to 2 there is no step to offer: the slider collapses to position 0 and is disabled,
    // while the text keeps showing the session's count.
    QTest::newRow("max below min: disabled, count shown")
        << true << qint64(5) << qint64(2) << qint64(1) << 0 << 0 << QList<int>{} << QList<qint64>{};
  }

  void numberOfImages() {
    QFETCH(bool, hasDescriptor);
    QFETCH(qint64, min);
    QFETCH(qint64, max);
    QFETCH(qint64, count);
    QFETCH(int, lastPosition);
    QFETCH(int, knob);
    QFETCH(QList<int>, drag);
    QFETCH(QList<qint64>, written);
    AIModel::ModelParameters p;
    if (hasDescriptor) p.numImages = AIModel::RangeParameter{min, max, std::nullopt, false};
    ModelSession session(modelWith("n", p), SessionType::playground, true);
    // Replaces the count the session took from the model, so that a count outside the range is
    // already in place when the view first reads it.
    session.setVariationCount(count);
    // Must come before the view, since the line about a disabled slider is logged while the view
    // is being built.
    pictavo::LogCapture log;
    Column column;
    auto* view = column.add(
        new NumberOfImagesSliderView(&session, m_env.context().service<SettingsManager>()));
    QVERIFY(column.show());
    QSlider* slider = view->slider()->slider();
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), lastPosition);
    QCOMPARE(slider->value(), knob);
    QCOMPARE(view->slider()->valueText(), QString::number(count));
    // The clamped knob position must not leak into the session. With a count of 9 the knob stands
    // for 4, and the session still has to say 9.
    QCOMPARE(session.variationCount(), count);  // nothing written until the user moves it
    // Equal bounds count as usable: the single position row expects an enabled slider with nowhere
    // to go and no log line.
    const bool usable = !hasDescriptor || max >= min;
    QCOMPARE(slider->isEnabled(), usable);
    QCOMPARE(log.startingWith(QStringLiteral("⚠️ Slider disabled for Number of Images")).size(),
             usable ? 0 : 1);
    // Records the count at every inputsChanged signal from here on. Comparing the whole list
    // checks the values as well as the number of signals, so a step that published twice or not at
    // all would fail.
    QList<qint64> seen;
    connect(&session, &ModelSession::inputsChanged, this,
            [&] { seen << session.variationCount(); });
    ::drag(*slider, drag);
    QCOMPARE(seen, written);
    if (!written.isEmpty()) QCOMPARE(view->slider()->valueText(), QString::number(written.last()));
  }

  // The advanced sliders: the value shown (session, default, minimum) is never written back;
  // a drag writes each step; an unusable range gives a disabled slider that still prints.
  void advancedSliders_data() {
    QTest::addColumn<QString>("which");
    QTest::addColumn<AIModel::ModelParameters>("parameters");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<int>("dragTo");
    // A QVariant holds either a double or a whole number, and an invalid one stands for nothing
    // written.
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QString>("shownAfter");
    AIModel::ModelParameters guidance;
    guidance.guidanceScale = AIModel::FloatRangeParameter{1, 20, {}, {}, false};
    // Position 3 at the fallback step of 0.5 gives 1 + 3 × 0.5 = 2.5. The value shown before the
    // drag is the minimum, because there is neither a session value nor a default.
    QTest::newRow("guidance without step or default: the minimum, steps of 0.5")
        << "Guidance Scale" << guidance << "1.0" << true << 3 << QVariant(2.5) << "2.5";
    AIModel::ModelParameters guidanceDefault;
    guidanceDefault.guidanceScale = AIModel::FloatRangeParameter{0, 10, 0.25, 7.5, false};
    // One step of 0.25 from 0 stores 0.25, while the text has a single decimal and reads "0.3".
    // The rounding belongs to the display alone.
    QTest::newRow("guidance default, own step")
        << "Guidance Scale" << guidanceDefault << "7.5" << true << 1 << QVariant(0.25) << "0.3";
    AIModel::ModelParameters strength;
    strength.strength = AIModel::FloatRangeParameter{0, 1, {}, 0.8, false};
    // Without a step of its own, strength moves in hundredths and prints two decimals, so position
    // 37 stores 0.37.
    QTest::newRow("strength in hundredths")
        << "Strength" << strength << "0.80" << true << 37 << QVariant(0.37) << "0.37";
    AIModel::ModelParameters steps;
    steps.numInferenceSteps = AIModel::RangeParameter{1, 50, 28, false};
    // Positions start at the minimum of 1, so position 9 is 1 + 9 = 10, and it is stored as an
    // integer.
    QTest::newRow("inference steps write whole numbers")
        << "Inference Steps" << steps << "28" << true << 9 << QVariant(qint64(10)) << "10";
    AIModel::ModelParameters broken;
    broken.guidanceScale = AIModel::FloatRangeParameter{5, 1, 0.5, 3, false};
    QTest::newRow("max below min: disabled, value shown")
        << "Guidance Scale" << broken << "3.0" << false << 1 << QVariant() << "3.0";
    AIModel::ModelParameters nanBound;
    // A comparison with NaN is false, so a bare "max below min" test would let this range through.
    // The row demands that such a bound disables the slider too, and with no default the minimum
    // itself is printed as "nan".
    nanBound.strength = AIModel::FloatRangeParameter{std::nan(""), 1, {}, {}, false};
    QTest::newRow("bound not a number: disabled")
        << "Strength" << nanBound << "nan" << false << 1 << QVariant() << "nan";
  }

  void advancedSliders() {
    QFETCH(QString, which);
    QFETCH(AIModel::ModelParameters, parameters);
    QFETCH(QString, shown);
    QFETCH(bool, usable);
    QFETCH(int, dragTo);
    QFETCH(QVariant, written);
    QFETCH(QString, shownAfter);
    ModelSession session(modelWith("adv", parameters), SessionType::playground, true);
    // The session took the model's defaults when it was built. Clearing the three values makes the
    // view fall back on default and then minimum by itself, and lets the later check prove that it
    // did not write that fallback into the session.
    session.setGuidanceScale(std::nullopt);
    session.setStrength(std::nullopt);
    session.setNumInferenceSteps(std::nullopt);
    // The blocks are built while the section is open; with it closed the slider getters return
    // null, as advancedSection() shows.
    session.setShowAdvancedSettings(true);
    pictavo::LogCapture log;
    Column column;
    auto* view =
        column.add(new AdvancedSettingsView(&session, m_env.context().service<SettingsManager>()));
    QVERIFY(column.show());
    // The parameters hold one descriptor, so there must be exactly one block, and at most one of
    // the three session values can be set later on.
    QCOMPARE(view->blockLabels(), QStringList{which});
    ParameterSlider* control = which == "Guidance Scale" ? view->guidanceScaleSlider()
                               : which == "Strength"     ? view->strengthSlider()
                                                         : view->inferenceStepsSlider();
    QVERIFY(control);
    QVERIFY(control->isVisible());
    QCOMPARE(control->valueText(), shown);
    QCOMPARE(control->slider()->isEnabled(), usable);
    QCOMPARE(log.startingWith(QStringLiteral("⚠️ Slider disabled for ") + which).size(),
             usable ? 0 : 1);
    // Shown, never written back.
    QVERIFY(!session.guidanceScale() && !session.strength() && !session.numInferenceSteps());
    // QSlider accepts setSliderPosition() even when disabled, so the helper must not be used on an
    // unusable range: it would move the slider in a way no user can.
    if (usable) ::drag(*control->slider(), {dragTo});
    const QVariant stored = session.guidanceScale()       ? QVariant(*session.guidanceScale())
                            : session.strength()          ? QVariant(*session.strength())
                            : session.numInferenceSteps() ? QVariant(*session.numInferenceSteps())
                                                          : QVariant();
    // A value computed from position times step can differ from the literal in its last bits, so
    // doubles are compared within 1e-9. Whole numbers and the invalid variant are compared
    // directly.
    if (written.typeId() == QMetaType::Double)
      QVERIFY2(std::abs(stored.toDouble() - written.toDouble()) < 1e-9,
               qPrintable(stored.toString()));
    else
      QCOMPARE(stored, written);
    QCOMPARE(control->valueText(), shownAfter);
    // A second build logs its own line; a refresh of the same one does not.
    session.setPrompt(QStringLiteral("again"));
    QCOMPARE(log.startingWith(QStringLiteral("⚠️ Slider disabled for ")).size(),
             usable ? 0 : 1);
  }

  // The menus: one item per option, the current choice with its fallbacks, a choice storing the
  // option's value; no check mark anywhere.
  void advancedMenus_data() {
    QTest::addColumn<QString>("which");
    QTest::addColumn<QualityOptions>("quality");
    QTest::addColumn<QStringList>("enumOptions");
    QTest::addColumn<std::optional<QString>>("defaultValue");
    QTest::addColumn<std::optional<QString>>("selected");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("current");
    // Index of the menu item to trigger; -1 stops the test before any choice, for a menu without
    // items.
    QTest::addColumn<int>("choose");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("currentAfter");
    const std::optional<QString> none;
    const QualityOptions qualities{qual("medium", {}, 4), qual("high", "Best quality", 1),
                                   qual("low")};
    // Credits appear in the menu items and not on the button. The default "low" shows as "Low",
    // and item 0 stores the raw "medium" while the button reads "Medium".
    QTest::newRow("quality: items, value capitalised, credits")
        << "Quality" << qualities << QStringList{} << std::optional<QString>("low") << none
        << QStringList{"Medium(4 credits)", "Best quality(1 credits)", "Low"} << "Low" << 0
        << "medium"
        << "Medium";
    // Nothing is selected, so the button shows the fallback word "High" and not the label of the
    // option whose value is "high". Once item 1 has really stored "high", the option's label "Best
    // quality" takes over.
    QTest::newRow("quality: a label shown unchanged")
        << "Quality" << qualities << QStringList{} << none << none
        << QStringList{"Medium(4 credits)", "Best quality(1 credits)", "Low"} << "High" << 1
        << "high"
        << "Best quality";
    // Capitalising works on each word, so "ultra hd" reads "Ultra Hd". As with the dropdowns, a
    // selection outside the options is shown and not discarded.
    QTest::newRow("quality: selection outside the options, capitalised")
        << "Quality" << qualities << QStringList{} << none << std::optional<QString>("ultra hd")
        << QStringList{"Medium(4 credits)", "Best quality(1 credits)", "Low"} << "Ultra Hd" << 2
        << "low"
        << "Low";
    QTest::newRow("quality: no options, no default: High")
        << "Quality" << QualityOptions{} << QStringList{} << none << none << QStringList{} << "High"
        << -1 << ""
        << "High";
    // Capitalising also lowers the remaining letters: "OPAQUE" is shown as "Opaque". The session
    // must still receive "OPAQUE", because the value and not the shown text is stored.
    QTest::newRow("background: capitalised, Auto without a default")
        << "Background" << QualityOptions{} << QStringList{"transparent", "OPAQUE"} << none << none
        << QStringList{"Transparent", "Opaque"} << "Auto" << 1 << "OPAQUE"
        << "Opaque";
    QTest::newRow("background: the default")
        << "Background" << QualityOptions{} << QStringList{"transparent", "opaque"}
        << std::optional<QString>("opaque") << none << QStringList{"Transparent", "Opaque"}
        << "Opaque" << 0 << "transparent"
        << "Transparent";
    // The fallback word does not depend on the options: the button says "High" although the menu
    // offers "Low" alone.
    QTest::newRow("input fidelity: High without a default, even with no such option")
        << "Input Fidelity" << QualityOptions{} << QStringList{"low"} << none << none
        << QStringList{"Low"} << "High" << 0 << "low"
        << "Low";
  }

  void advancedMenus() {
    QFETCH(QString, which);
    QFETCH(QualityOptions, quality);
    QFETCH(QStringList, enumOptions);
    QFETCH(std::optional<QString>, defaultValue);
    QFETCH(std::optional<QString>, selected);
    QFETCH(QStringList, items);
    QFETCH(QString, current);
    QFETCH(int, choose);
    QFETCH(QString, stored);
    QFETCH(QString, currentAfter);
    AIModel::ModelParameters p;
    // Input fidelity alone shows no section, so a switch comes with it.
    p.enablePromptExpansion = AIModel::BoolParameter{false, false};
    if (which == "Quality") p.quality = AIModel::QualityParameter{quality, defaultValue, false};
    if (which == "Background")
      p.background = AIModel::EnumParameter{enumOptions, defaultValue, false};
    if (which == "Input Fidelity")
      p.inputFidelity = AIModel::EnumParameter{enumOptions, defaultValue, false};
    ModelSession session(modelWith("menus", p), SessionType::playground, true);
    // The other two menus have no preset selection in any row, so only quality needs this call.
    if (which == "Quality") session.setSelectedQuality(selected);
    session.setShowAdvancedSettings(true);
    Column column;
    auto* view =
        column.add(new AdvancedSettingsView(&session, m_env.context().service<SettingsManager>()));
    QVERIFY(column.show());
    OptionMenuButton* menu = which == "Quality"      ? view->qualityMenu()
                             : which == "Background" ? view->backgroundMenu()
                                                     : view->inputFidelityMenu();
    QVERIFY(menu && menu->isVisible());
    // Prompt expansion comes from the switch added above and is listed first. The outer
    // parentheses keep the commas of the braced list from being read as further macro arguments.
    QCOMPARE(view->blockLabels(), (QStringList{"Prompt Expansion", which}));
    QCOMPARE(menu->items(), items);
    QCOMPARE(menu->currentText(), current);
    const QList<QAction*> actions = menu->menu()->actions();
    QCOMPARE(actions.size(), items.size());
    for (QAction* action : actions) QVERIFY(!action->isCheckable());
    if (choose < 0) return;
    // Triggers the action directly, which runs the same slot as a click on the item without having
    // to open a popup menu.
    actions.at(choose)->trigger();
    const std::optional<QString> value = which == "Quality"      ? session.selectedQuality()
                                         : which == "Background" ? session.selectedBackground()
                                                                 : session.selectedInputFidelity();
    QCOMPARE(value, std::optional<QString>(stored));
    QCOMPARE(menu->currentText(), currentAfter);
    // The button must have room for its new text, for instance after going from "High" to "Best
    // quality".
    QVERIFY(menu->width() >= menu->minimumSizeHint().width());
  }

  // The section: absent without advanced descriptors (input fidelity does not count), a header
  // alone for acceleration, and an expanded state that lives in the session across model
  // changes and rebuilds.
  void advancedSection() {
    // Three models cover the cases: one whose only advanced descriptor does not count, one that
    // earns a header with nothing beneath it, and one with all seven blocks.
    AIModel::ModelParameters fidelityOnly;
    fidelityOnly.inputFidelity = AIModel::EnumParameter{{"low", "high"}, {}, false};
    AIModel::ModelParameters accelerationOnly;
    accelerationOnly.acceleration = AIModel::EnumParameter{{"none", "fast"}, {}, false};
    AIModel::ModelParameters full;
    full.guidanceScale = AIModel::FloatRangeParameter{1, 20, {}, 7, false};
    full.numInferenceSteps = AIModel::RangeParameter{1, 50, 28, false};
    full.strength = AIModel::FloatRangeParameter{0, 1, {}, 0.8, false};
    full.enablePromptExpansion = AIModel::BoolParameter{true, false};
    full.quality = AIModel::QualityParameter{{qual("high")}, {}, false};
    full.background = AIModel::EnumParameter{{"auto"}, {}, false};
    full.inputFidelity = AIModel::EnumParameter{{"high"}, {}, false};
    full.supportsInputImage = true;
    ModelSession session(modelWith("fid", fidelityOnly), SessionType::playground, true);
    Column column;
    auto* view =
        column.add(new AdvancedSettingsView(&session, m_env.context().service<SettingsManager>()));
    QVERIFY(column.show());
    QVERIFY(!view->isVisible());

    session.setModel(modelWith("acc", accelerationOnly));
    QVERIFY(view->isVisible());
    QVERIFY(view->header()->isVisible());
    QCOMPARE(view->header()->text(), QStringLiteral("Advanced Settings"));
    // The section starts closed. The click on the header has to change the session's flag, and the
    // view then follows the session.
    QVERIFY(!session.showAdvancedSettings());
    QTest::mouseClick(view->header(), Qt::LeftButton);
    QVERIFY(session.showAdvancedSettings());
    QVERIFY(view->isExpanded());
    QVERIFY(view->blockLabels().isEmpty());

    // The section disappears for this model but the session's flag stays set, so the full model
    // two lines further on opens already expanded.
    session.setModel(modelWith("fid2", fidelityOnly));
    QVERIFY(!view->isVisible());
    session.setModel(modelWith("full", full));
    QVERIFY(view->isVisible());
    QVERIFY(session.showAdvancedSettings());
    // The order is part of the check: blocks follow a fixed sequence, whatever order the
    // descriptors were assigned in above.
    QCOMPARE(view->blockLabels(),
             (QStringList{"Guidance Scale", "Inference Steps", "Strength", "Prompt Expansion",
                          "Quality", "Background", "Input Fidelity"}));
    // Polled and not read once, as is the collapse further down, where the body fades before it is
    // hidden.
    QVERIFY(waitUntil([&] { return view->guidanceScaleSlider()->isVisible(); }));

    // An input image rebuilds the blocks and keeps the section open.
    QPointer<ParameterSlider> before = view->guidanceScaleSlider();
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    session.addInputImage(image);
    QVERIFY(view->guidanceScaleSlider() != before.data());
    // The QPointer becomes null if the old slider has already been deleted. If its deletion is
    // still pending, it must at least be out of sight, so that two sets of blocks never show
    // together.
    QVERIFY(!before || !before->isVisible());
    QVERIFY(view->guidanceScaleSlider()->isVisible());
    QVERIFY(session.showAdvancedSettings());

    // The switch shows the default, then writes the flipped value.
    SmallToggle* toggle = view->promptExpansionSwitch();
    // A null value makes the switch fall back on the model's default, true. The click must then
    // store an explicit false, not another null. The switch was fetched after the rebuild above,
    // which replaces the blocks.
    session.setEnablePromptExpansion(std::nullopt);
    QVERIFY(toggle->isOn());
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(session.enablePromptExpansion(), std::optional<bool>(false));
    QVERIFY(!toggle->isOn());

    // Collapsing fades the body out and hides it.
    QTest::mouseClick(view->header(), Qt::LeftButton);
    QVERIFY(!session.showAdvancedSettings());
    QVERIFY(waitUntil([&] { return !view->guidanceScaleSlider()->isVisible(); }));
    // A menu of the previous model's blocks that still fires stores nothing and breaks nothing.
    QPointer<QAction> stale = view->qualityMenu()->menu()->actions().first();
    session.setModel(modelWith("acc2", accelerationOnly));
    // The old action must still exist right after the model change, since no events have been
    // handled in between. That is the situation being tested: a block's widgets can outlive its
    // model for a moment, so their handlers have to check that the model still has the parameter.
    QVERIFY(stale);
    stale->trigger();
    QCOMPARE(session.selectedQuality(), std::optional<QString>());
    QCOMPARE(view->qualityMenu(), nullptr);

    // Collapsed, a model change builds nothing; opening builds the new model's blocks with the
    // session's values, never the previous model's.
    AIModel::ModelParameters steps;
    // The default of 9 differs from the 28 of the full model, so the text read at the end shows
    // whose value was used.
    steps.numInferenceSteps = AIModel::RangeParameter{4, 12, 9, false};
    session.setModel(modelWith("full2", full));
    QCOMPARE(view->guidanceScaleSlider(), nullptr);
    session.setModel(modelWith("steps", steps));
    // Collapsed, the labels already follow the new model while the slider pointer is still null:
    // the labels are worked out from the descriptors, and the widgets wait until the section is
    // opened.
    QCOMPARE(view->blockLabels(), QStringList{"Inference Steps"});
    QCOMPARE(view->inferenceStepsSlider(), nullptr);
    QTest::mouseClick(view->header(), Qt::LeftButton);
    QVERIFY(view->inferenceStepsSlider());
    QCOMPARE(view->guidanceScaleSlider(), nullptr);
    QCOMPARE(view->inferenceStepsSlider()->valueText(), QStringLiteral("9"));
    QVERIFY(waitUntil([&] { return view->inferenceStepsSlider()->isVisible(); }));
  }

  // One tick per stored value while shown, none with the preference off (read at each tick),
  // none for the switch and the menus, and none for the value another tab brings.
  void hapticTicks() {
    AIModel::ModelParameters p;
    p.numImages = AIModel::RangeParameter{1, 4, 1, false};
    p.guidanceScale = AIModel::FloatRangeParameter{1, 5, 1.0, {}, false};
    p.enablePromptExpansion = AIModel::BoolParameter{false, false};
    p.quality = AIModel::QualityParameter{{qual("low"), qual("high")}, {}, false};
    p.background = AIModel::EnumParameter{{"auto", "opaque"}, {}, false};
    ModelSession session(modelWith("h", p), SessionType::playground, true);
    ModelSession other(modelWith("h", p), SessionType::playground, true);
    other.setVariationCount(4);
    // Opens the section before the view is built, so that its slider, switch and menus exist for
    // the steps below.
    session.setShowAdvancedSettings(true);
    auto& settings = m_env.context().service<SettingsManager>();
    Column column;
    auto* count = column.add(new NumberOfImagesSliderView(&session, settings));
    auto* advanced = column.add(new AdvancedSettingsView(&session, settings));
    QVERIFY(column.show());
    // Reset after the column is shown, so the counts below start at the first drag and nothing
    // from building the controls is included.
    Haptics::resetTickCount();

    ::drag(*count->slider()->slider(), {1, 2, 3, 3, 2});
    // From position 0 the drag goes to 1, 2, 3, 3 and 2. The repeated 3 changes nothing, so there
    // are four ticks.
    QCOMPARE(Haptics::tickCount(), 4);
    ::drag(*advanced->guidanceScaleSlider()->slider(), {1, 2});  // absent, 2.0, 3.0
    // With a step of 1.0 from 1, positions 1 and 2 store 2.0 and 3.0, adding two ticks to the
    // four.
    QCOMPARE(Haptics::tickCount(), 6);
    // The drag left the count at 3, so this is a real change, and it ticks although no slider was
    // touched.
    session.setVariationCount(1);  // whatever caused the change
    QCOMPARE(Haptics::tickCount(), 7);

    settings.setHapticFeedbackEnabled(false);
    ::drag(*count->slider()->slider(), {1, 2});
    QCOMPARE(Haptics::tickCount(), 7);
    // No control is rebuilt between the two settings. The next drag ticks again at once, so the
    // preference is consulted at the time of the tick and not kept from construction.
    settings.setHapticFeedbackEnabled(true);
    ::drag(*count->slider()->slider(), {3});
    QCOMPARE(Haptics::tickCount(), 8);

    QTest::mouseClick(advanced->promptExpansionSwitch(), Qt::LeftButton);
    advanced->qualityMenu()->menu()->actions().at(1)->trigger();
    advanced->backgroundMenu()->menu()->actions().at(1)->trigger();
    QCOMPARE(session.enablePromptExpansion(), std::optional<bool>(true));
    QCOMPARE(session.selectedQuality(), std::optional<QString>("high"));
    QCOMPARE(session.selectedBackground(), std::optional<QString>("opaque"));
    QCOMPARE(Haptics::tickCount(), 8);

    count->setSession(&other);
    QCOMPARE(count->slider()->valueText(), QStringLiteral("4"));
    QCOMPARE(Haptics::tickCount(), 8);
    // Off screen: no tick.
    column.window.hide();
    // The view is attached to this session and the count does change from 4 to 2, so the hidden
    // window is what keeps the total at 8.
    other.setVariationCount(2);
    QCOMPARE(Haptics::tickCount(), 8);
  }

  // The prompt: typing writes the session; other publishes leave the text, the cursor and the
  // focus alone; a prompt set elsewhere shows; the box grows from 80 to 150 and then scrolls.
  void prompt() {
    AIModel::ModelParameters p;
    p.aspectRatio = AIModel::AspectRatioParameter{{aspect("1:1"), aspect("4:5")}, {}, false};
    ModelSession session(modelWith("p", p), SessionType::playground, true);
    Column column;
    auto* editor = column.add(new PromptTextFieldView(&session));
    auto* aspectView = column.add(new AspectRatioSelectorView(&session));
    auto* count = column.add(
        new NumberOfImagesSliderView(&session, m_env.context().service<SettingsManager>()));
    column.window.resize(530, 400);
    QVERIFY(column.show());
    // Focus is only reported in an active window, so hasFocus() below depends on waiting for the
    // activation.
    column.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&column.window));
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("a red fox"));
    QCOMPARE(session.prompt(), QStringLiteral("a red fox"));
    // Puts the cursor after "a ", away from the end. If some publish rewrote the text, the cursor
    // would move and "big " would land elsewhere; "a big red fox" shows that it stayed at position
    // 2.
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(2);
    editor->setTextCursor(cursor);

    // A series of unrelated changes, made directly on the session and through the other controls,
    // none of which concerns the prompt.
    session.setVariationCount(3);
    session.setSelectedAspectRatio(QStringLiteral("4:5"));
    session.setCustomWidth(QStringLiteral("640"));
    aspectView->selectOption(QStringLiteral("1:1"));
    ::drag(*count->slider()->slider(), {2});
    QVERIFY(editor->hasFocus());
    QCOMPARE(editor->textCursor().position(), 2);
    QTest::keyClicks(editor, QStringLiteral("big "));
    QCOMPARE(session.prompt(), QStringLiteral("a big red fox"));

    session.clearSession();
    QCOMPARE(editor->toPlainText(), QString());
    session.setPrompt(QStringLiteral("an example prompt"));
    QCOMPARE(editor->toPlainText(), QStringLiteral("an example prompt"));
    // Showing a prompt set from outside changes the editor's text, and that must not come back to
    // the session as something different.
    QCOMPARE(session.prompt(), QStringLiteral("an example prompt"));

    // Moves the cursor to the end first, so the twelve returns are appended and the final
    // comparison can expect the prompt followed by twelve newlines.
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < 12; ++i) QTest::keyClick(editor, Qt::Key_Return);
    QVERIFY(editor->height() >= PromptTextFieldView::kMinimumHeight);
    QVERIFY(editor->height() <= PromptTextFieldView::kMaximumHeight);
    // A taller offer is refused beyond 150.
    column.layout->setStretchFactor(editor, 1);
    // An expanding policy and a stretch factor offer the box almost all of the 900 pixels, so the
    // height limit must come from the box itself and not from a shortage of room.
    editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column.window.resize(530, 900);
    QVERIFY(waitUntil([&] { return editor->height() == PromptTextFieldView::kMaximumHeight; }));
    QVERIFY(editor->verticalScrollBar()->maximum() > 0);
    // The bar stays inside the rounded box.
    QScrollBar* bar = editor->verticalScrollBar();
    // The bar sits in a container of the scroll area, so its own position is not relative to the
    // editor. Mapping its corner gives a rectangle that can be compared with the editor's edges.
    const QRect barRect(bar->mapTo(editor, QPoint(0, 0)), bar->size());
    QVERIFY(bar->isVisible());
    QVERIFY2(
        barRect.top() >= 5 && barRect.bottom() < editor->height() - 5,
        qPrintable(
            QString("%1 %2 %3").arg(barRect.top()).arg(barRect.bottom()).arg(editor->height())));
    QVERIFY(barRect.right() < editor->width() - 1);
    QCOMPARE(session.prompt(), QStringLiteral("an example prompt") + QString(12, u'\n'));
    // Return alone stays in the editor.
    QVERIFY(editor->hasFocus());
  }

  // The box follows its text: 80 for a line or two, taller with each further line, 150 at most,
  // then the text scrolls; a new width wraps anew and a shorter text shrinks it back.
  void promptHeight_data() {
    QTest::addColumn<QString>("text");
    // Names a range and not a pixel height, since the heights in between depend on the font's line
    // height.
    QTest::addColumn<QString>("height");
    QTest::addColumn<bool>("wraps");
    QTest::newRow("empty") << QString() << "minimum" << false;
    QTest::newRow("two lines") << QStringLiteral("a\nb") << "minimum" << false;
    QTest::newRow("five lines") << QStringLiteral("1\n2\n3\n4\n5") << "between" << false;
    // 300 characters without a newline: the height must come from wrapped lines, not from counting
    // paragraphs.
    QTest::newRow("one long line wrapped")
        << QStringLiteral("word ").repeated(60) << "between" << true;
    QTest::newRow("twelve lines") << QStringLiteral("line\n").repeated(12) << "maximum" << false;
    // With no space to break at, the text has to be broken inside the word to fit the width.
    QTest::newRow("ten thousand characters") << QString(10000, u'x') << "maximum" << true;
  }
  void promptHeight() {
    QFETCH(QString, text);
    QFETCH(QString, height);
    QFETCH(bool, wraps);
    ModelSession session(modelWith("p", {}), SessionType::playground, true);
    Column column;
    auto* editor = column.add(new PromptTextFieldView(&session));
    // The stretch takes the spare height of the 600 pixel window, so the editor gets just the
    // height it asks for.
    column.layout->addStretch(1);
    column.window.resize(530, 600);
    QVERIFY(column.show());
    session.setPrompt(text);
    const int minimum = PromptTextFieldView::kMinimumHeight;
    const int maximum = PromptTextFieldView::kMaximumHeight;
    if (height == "minimum") {
      QCOMPARE(editor->height(), minimum);
      QCOMPARE(editor->verticalScrollBar()->maximum(), 0);
    } else if (height == "between") {
      // The QTRY macros keep handling events until the condition holds, which allows for a height
      // that settles in a later layout pass.
      QTRY_VERIFY(editor->height() > minimum);
      QVERIFY(editor->height() < maximum);
      // All of the text shows: nothing to scroll.
      QTRY_COMPARE(editor->verticalScrollBar()->maximum(), 0);
      // Narrower, the same text wraps into more lines.
      const int wide = editor->height();
      column.window.resize(330, 600);
      // Short lines divided by newlines gain nothing from a narrower window, so growth is demanded
      // of the wrapping row alone.
      if (wraps) QTRY_VERIFY(editor->height() > wide);
    } else {
      QTRY_COMPARE(editor->height(), maximum);
      QTRY_VERIFY(editor->verticalScrollBar()->maximum() > 0);
    }
    QVERIFY(editor->geometry().bottom() < column.window.height());
    // Clearing the prompt must bring the box back from any of the three heights, so it may not
    // hold on to its tallest size.
    session.setPrompt(QString());
    QTRY_COMPARE(editor->height(), minimum);
  }

  // A prompt long enough to scroll wraps inside the room its scroll bar leaves, however it
  // arrives: typed, set on the shown tab, or shown by a switch to another tab, wide or narrow.
  void promptWrapsBesideItsScrollBar_data() {
    QTest::addColumn<QString>("arrives");
    QTest::addColumn<int>("width");
    // Two widths times six ways of arriving give twelve rows. The test compares these texts
    // literally; the two tab switches are handled by its last branch.
    for (const int width : {530, 330})
      for (const char* arrives : {"typed", "typed key by key", "set", "tab switch",
                                  "tab switch and back", "column rebuilt"})
        QTest::addRow("%s, %d wide", arrives, width) << QString(arrives) << width;
  }
  void promptWrapsBesideItsScrollBar() {
    QFETCH(QString, arrives);
    QFETCH(int, width);
    const QString text = QStringLiteral(
        "A small wooden boat drifts across a calm lake at the last warm light of evening, mist "
        "rising from the water, pine trees on the far shore, a heron standing in the reeds, soft "
        "reflections, gentle ripples, a lantern glowing at the bow, stars beginning to show in a "
        "violet sky, painted as a quiet watercolour with fine ink lines and a small amount of "
        "gold leaf in the highlights, and a long exposure that blurs the clouds into streaks "
        "above the distant hills while a small light burns in a cabin window, and the whole "
        "scene is calm and still as the night comes down over the water");
    // Two sessions stand for two tabs: one prompt fits without a scroll bar and the other needs
    // one, so switching between them makes the bar come and go.
    ModelSession shortOne(modelWith("p", {}), SessionType::playground, true);
    shortOne.setPrompt(QStringLiteral("a fox"));
    ModelSession longOne(modelWith("p", {}), SessionType::playground, true);
    Column column;
    auto* editor = column.add(new PromptTextFieldView(&longOne));
    column.layout->addStretch(1);
    column.window.resize(width, 600);
    QVERIFY(column.show());
    if (arrives.startsWith("typed")) {
      column.window.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&column.window));
      editor->setFocus();
      if (arrives == "typed") {
        QTest::keyClicks(editor, text);
      } else {
        // As a hand types: the window handles its events between the keys.
        for (const QChar c : text) {
          QTest::keyClicks(editor, QString(c));
          QCoreApplication::processEvents();
        }
      }
    } else if (arrives == "set") {
      longOne.setPrompt(text);
    } else if (arrives == "column rebuilt") {
      // Another model's column: a new editor, made for a tab that already holds the prompt.
      longOne.setPrompt(text);
      // Deleting the editor also takes it out of the layout. The replacement goes in at index 0,
      // above the stretch, to land in the same place.
      delete editor;
      editor = new PromptTextFieldView(&longOne);
      column.layout->insertWidget(0, editor);
    } else {
      longOne.setPrompt(text);
      editor->setSession(&shortOne);
      // Waits until the box has shrunk for the short prompt, so that the switch back starts from a
      // layout without a scroll bar. Switching at once could leave the long prompt's layout in
      // place and prove nothing.
      QTRY_COMPARE(editor->height(), PromptTextFieldView::kMinimumHeight);
      if (arrives == "tab switch and back") {
        editor->setSession(&longOne);
        QTRY_COMPARE(editor->height(), PromptTextFieldView::kMaximumHeight);
        editor->setSession(&shortOne);
        QTRY_COMPARE(editor->height(), PromptTextFieldView::kMinimumHeight);
      }
      editor->setSession(&longOne);
    }
    QCOMPARE(editor->toPlainText(), text);
    QTRY_COMPARE(editor->height(), PromptTextFieldView::kMaximumHeight);
    QTRY_VERIFY(editor->verticalScrollBar()->isVisible());
    // Nor does it scroll sideways to show the cursor at a line's end, which cuts off the start
    // of every line.
    const QTextLayout* lines = editor->document()->firstBlock().layout();
    for (int i = 0; i < lines->lineCount(); ++i) {
      const QTextLine line = lines->lineAt(i);
      QTextCursor end = editor->textCursor();
      // textStart() + textLength() is already the first position of the next line, so one is
      // subtracted to stay at the end of this one. The offsets count from the start of the block,
      // which for the first block is also the document position.
      end.setPosition(line.textStart() + line.textLength() - 1);
      editor->setTextCursor(end);
      editor->ensureCursorVisible();
      QCOMPARE(editor->horizontalScrollBar()->value(), 0);
    }
    QCoreApplication::processEvents();
    editor->grab();  // lays out what a paint shows
    const int room = editor->viewport()->width();
    const QRect bar(editor->verticalScrollBar()->mapTo(editor, QPoint(0, 0)),
                    editor->verticalScrollBar()->size());
    // The bar must lie beside the area the text is drawn in and not over it, otherwise wrapping to
    // the viewport's width would still leave letters beneath the bar.
    QVERIFY2(bar.left() > editor->viewport()->geometry().right(),
             qPrintable(QStringLiteral("bar at %1, text up to %2")
                            .arg(bar.left())
                            .arg(editor->viewport()->geometry().right())));
    for (QTextBlock block = editor->document()->firstBlock(); block.isValid();
         block = block.next()) {
      const QTextLayout* layout = block.layout();
      // Requires the paragraph to have been broken into several lines, since a block that was not
      // laid out or not wrapped would make the loop below meaningless.
      QVERIFY(layout && layout->lineCount() > 1);
      for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        // Text widths are fractional while the viewport is measured in whole pixels; the half
        // pixel of tolerance absorbs that difference and no more.
        QVERIFY2(line.x() + line.naturalTextWidth() <= room + 0.5,
                 qPrintable(QStringLiteral("line %1 ends at %2, the text has %3")
                                .arg(i)
                                .arg(line.x() + line.naturalTextWidth())
                                .arg(room)));
      }
    }
  }

  // A key typed into a long prompt costs what it costs in a short one: the prompt alone is
  // published, no other input is, and the box never rewrites its own text.
  void promptTypingCost_data() {
    QTest::addColumn<int>("length");
    QTest::newRow("short prompt") << 10;
    QTest::newRow("10,000 characters") << 10000;
  }
  void promptTypingCost() {
    QFETCH(int, length);
    AIModel::ModelParameters p;
    p.aspectRatio = AIModel::AspectRatioParameter{{aspect("1:1"), aspect("4:5")}, {}, false};
    ModelSession session(modelWith("p", p), SessionType::playground, true);
    Column column;
    auto* editor = column.add(new PromptTextFieldView(&session));
    // The other controls are present because they listen to the same session, as they do in the
    // real column.
    column.add(new AspectRatioSelectorView(&session));
    column.add(new NumberOfImagesSliderView(&session, m_env.context().service<SettingsManager>()));
    column.window.resize(530, 600);
    QVERIFY(column.show());
    column.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&column.window));
    const QString start(length, u'a');
    // Set before the spies are attached, so the signals of this first fill are not counted.
    session.setPrompt(start);
    QCOMPARE(editor->toPlainText(), start);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);

    QSignalSpy inputs(&session, &ModelSession::inputsChanged);
    QSignalSpy prompts(&session, &ModelSession::promptChanged);
    QSignalSpy models(&session, &ModelSession::modelChanged);
    // Sums the characters the document reports as added. Three typed letters make 3; a box that
    // wrote its whole text back after a key would add about 10,000 in the long row.
    int written = 0;
    connect(editor->document(), &QTextDocument::contentsChange, editor,
            [&written](int, int, int added) { written += added; });
    QTest::keyClicks(editor, QStringLiteral("fox"));

    QCOMPARE(session.prompt(), start + QStringLiteral("fox"));
    // One publish per key. The zero counts that follow show that the views listening for the other
    // inputs are left alone while the user types.
    QCOMPARE(prompts.size(), 3);
    QCOMPARE(inputs.size(), 0);
    QCOMPARE(models.size(), 0);
    QCOMPARE(written, 3);  // only the typed characters went into the box
  }

  void sectionHeader() {
    SectionHeaderView header(
        QStringLiteral("Aspect Ratio"), true,
        QStringLiteral("Choose output dimensions. Use Custom for specific sizes."));
    QVERIFY(header.isRequired());
    QCOMPARE(header.infoIcon()->toolTip(),
             QStringLiteral("Choose output dimensions. Use Custom for specific sizes."));
    header.setRequired(false);
    QVERIFY(!header.isRequired());
    // Without a help text there is no icon at all, so callers of infoIcon() have to expect null.
    SectionHeaderView prompt(QStringLiteral("Prompt"), false);
    QCOMPARE(prompt.infoIcon(), nullptr);
  }

  // The controls for seed models at the column's width, in light and dark and after a switch
  // while shown: nothing is wider than the column, and every colour follows the palette.
  void screenshots_data() {
    QTest::addColumn<QString>("modelId");
    QTest::newRow("canvas-xl") << "canvas-xl";
    QTest::newRow("prism-image") << "prism-image";
    QTest::newRow("vivid-diffusion") << "vivid-diffusion";
    QTest::newRow("nimbus-image") << "nimbus-image";
  }

  void screenshots() {
    QFETCH(QString, modelId);
    auto& models = ModelService::shared();
    // The shared service may still be loading its catalog at this point, so the test waits for the
    // first models before looking one up.
    QVERIFY(waitUntil([&] { return !models.models().isEmpty(); }));
    std::optional<AIModel> model;
    for (const AIModel& m : models.models())
      if (m.id == modelId) model = m;
    // An id that the catalog does not hold fails here with a clear cause, before the optional is
    // dereferenced.
    QVERIFY(model);
    ModelSession session(*model, SessionType::playground, true);
    session.setPrompt(QStringLiteral("A lighthouse on a cliff at dusk, painted in oils"));
    session.setShowAdvancedSettings(true);
    // The switch's knob slides whenever it changes, so it starts at rest for the shots to compare.
    if (model->parameters.enablePromptExpansion) session.setEnablePromptExpansion(false);
    auto& settings = m_env.context().service<SettingsManager>();
    Column column;
    column.add(new SectionHeaderView(QStringLiteral("Prompt"), true));
    column.add(new PromptTextFieldView(&session));
    column.add(
        new SectionHeaderView(QStringLiteral("Aspect Ratio"), false, QStringLiteral("help")));
    column.add(new AspectRatioSelectorView(&session));
    column.add(new ResolutionSelectorView(&session));
    column.add(new NumberOfImagesSliderView(&session, settings));
    column.add(new AdvancedSettingsView(&session, settings));
    column.layout->addStretch(1);
    // The overlay is a child of the window, which deletes it; the pointer is kept only to name it.
    auto* overlay = new GlobalDropdownOverlay(&column.window);
    Q_UNUSED(overlay);
    column.window.resize(530, 760);
    QVERIFY(column.show());
    // The minimum width hint covers the whole column, so a single control that needs more than 530
    // pixels shows up here even though the window was given that size.
    QVERIFY(column.window.minimumSizeHint().width() <= 530);
    // Once the switch's knob and the other animations have come to rest.
    const QString fault = themeshots::lightDarkLight(
        settings, column.window, QStringLiteral("pictavo-generate-controls-%1").arg(modelId));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }

 private:
  // Created with the test object and shared by all tests, so state changed in its services carries
  // over unless cleanup() resets it.
  TestEnvironment m_env;
};

// The macro supplies main() with an application object. The moc file must be included by hand
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestGenerateControls)
#include "tst_generate_controls.moc"
