/*
 * Drives the floating panel's widgets and static helpers with Qt Test and checks what they show,
 * store and report. One signed-in environment is set up before the first test and shared through
 * m_env, while the test that alters the model catalog builds its own. Most tests construct a fresh
 * view on the shared workspace, change its session or toast, and read the result back through the
 * view's accessors. Effects that arrive later, such as animations, backend snapshots or window
 * activation, are polled for, and deferred deletions are flushed by hand. Toast durations are
 * measured on a test clock, so those checks don't wait in real time.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include "ToastTestClock.h"
#include "ViewsFixture.h"
#include "models/ModelService.h"
#include "platform/Log.h"
#include "services/GenerationItem.h"
#include "services/SettingsManager.h"
#include "services/UserService.h"
#include "views/common/ToastView.h"
#include "views/common/ViewNotifications.h"
#include "views/floating/FloatingGeneratorColumn.h"
#include "views/floating/FloatingPanelController.h"
#include "views/floating/FloatingPanelView.h"
#include "views/floating/NonClosablePanel.h"
#include "views/floating/UserCreditsCompactView.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

using namespace viewsfixture;
using ms = std::chrono::milliseconds;

namespace {

// A new QImage holds uninitialized pixels, so the fill is what makes the picture's content defined
// and comparable.
QImage picture(QColor color) {
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(color);
  return image;
}

// The hue steps by 40 so that the pictures differ from one another: 0, 40, 80 for three. QColor
// accepts hues up to 359, so nine pictures is the limit; a tenth would ask for 360 and get an
// invalid colour.
QList<QImage> pictures(int count) {
  QList<QImage> list;
  for (int i = 0; i < count; ++i) list.append(picture(QColor::fromHsv(40 * i, 200, 200)));
  return list;
}

// Sends the enter or leave event straight to the widget. Delivery is synchronous and doesn't
// depend on where the real cursor is, so the widget has reacted by the time this returns.
void hover(QWidget& widget, bool inside) {
  if (inside) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&widget, &event);
  } else {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&widget, &event);
  }
}

// Returns the first model matching both flags, or null if there is none; an unset
// supportsMultipleImages counts as false. The pointer refers into the caller's list, so that list
// must outlive it and stay unmodified.
const AIModel* findModel(const QList<AIModel>& models, bool img2img, bool multi) {
  for (const AIModel& model : models)
    if (model.features.img2img == img2img &&
        model.parameters.supportsMultipleImages.value_or(false) == multi)
      return &model;
  return nullptr;
}

}  // namespace

// The floating panel's view, offscreen, against the real services of a local backend.
class TestFloatingPanel : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(m_env.isReady(), qPrintable(m_env.errorText()));
    m_uid = signInApp(m_env, QStringLiteral("floating@example.com"));
    QVERIFY(!m_uid.isEmpty());
    // The views read their models from the workspace, and the catalog arrives some time after
    // sign-in, so the tests must not start before it is there.
    QVERIFY(waitUntil([&] { return workspace().availableModels().size() >= 2; }, 10000));
    // Light is the baseline palette for the whole run. A test that switches the application to
    // dark has to put this one back.
    QApplication::setPalette(SettingsManager::lightPalette());
  }

  // The session starts on the first model this version offers, or on "Loading..." (logged)
  // before the catalog has arrived, and keeps it when the catalog comes later.
  void modelChoice_data() {
    QTest::addColumn<QString>("catalog");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first of the catalog") << "plain"
                                          << "lumen-flash";
    QTest::newRow("first needs a newer app") << "newer"
                                             << "lumen-pro";
    QTest::newRow("catalog not there yet") << "empty"
                                           << "placeholder";
  }
  void modelChoice() {
    QFETCH(QString, catalog);
    QFETCH(QString, expected);
    // A separate environment, because the rows edit or empty the catalog and the other tests rely
    // on the shared one being intact.
    TestEnvironment env;
    QVERIFY(env.isReady());
    QVERIFY(!signInApp(env, QStringLiteral("models@example.com")).isEmpty());
    auto& models = env.context().service<ModelService>();
    auto& store = env.context().service<WorkspaceStore>();
    // The catalog has to be loaded before a row changes it: first() below needs a non-empty list,
    // and an initial snapshot arriving late would undo the emptying.
    QVERIFY(waitUntil([&] { return models.models().size() >= 2; }, 10000));
    if (catalog == QLatin1String("newer")) {
      // A minimum version of 99.0.0 puts lumen-flash out of reach for the running app. The model
      // stays in the service's list, so the panel has to skip it and start on lumen-pro.
      QVERIFY(!env.backend().store().mergeDocument(
          QStringLiteral("models/lumen-flash"),
          {{QStringLiteral("minAppVersion"), QStringLiteral("99.0.0")}}));
      // The edit reaches the service through a later snapshot. Building the view before that would
      // still pick lumen-flash.
      QVERIFY(waitUntil([&] { return models.models().first().minAppVersion.has_value(); }));
    } else if (catalog == QLatin1String("empty")) {
      // Hands the service an empty snapshot directly, which clears its list at once while the
      // backend's documents stay in place. That is why the later edit can bring the catalog back.
      models.handleModelsSnapshot(backend::QuerySnapshot{}, std::nullopt);
    }
    // The capture has to exist before the view, since the fallback warning is logged during
    // construction.
    pictavo::LogCapture log;
    FloatingPanelView view(env.context(), store, {});
    QCOMPARE(view.session().model().id, expected);
    QCOMPARE(view.session().sessionType(), SessionType::floating);
    // Checked in both directions: the warning must appear for the empty catalog and must be absent
    // for the other rows.
    QCOMPARE(log.contains(QStringLiteral(
                 "⚠️ FloatingPanel initialized without models - using fallback")),
             catalog == QLatin1String("empty"));
    if (catalog != QLatin1String("empty")) return;
    QCOMPARE(view.generatorColumn()->modelNameLabel()->text(), QStringLiteral("Loading..."));
    QCOMPARE(view.session().inputs().selectedAspectRatio, QStringLiteral("1:1"));
    // The catalog's next snapshot changes nothing in a panel that is already open.
    QVERIFY(!env.backend().store().mergeDocument(
        QStringLiteral("models/lumen-flash"),
        {{QStringLiteral("description"), QStringLiteral("again")}}));
    // Waiting for the list to fill proves that the new snapshot has arrived. Without it, the
    // placeholder check would pass simply because nothing had happened yet.
    QVERIFY(waitUntil([&] { return !models.models().isEmpty(); }));
    QCOMPARE(view.session().model().id, QStringLiteral("placeholder"));
  }

  // The fallback model is complete enough to drive every section.
  void fallbackModel() {
    const AIModel model = FloatingPanelView::fallbackModel();
    QCOMPARE(model.name, QStringLiteral("Loading..."));
    QCOMPARE(model.provider, QStringLiteral("System"));
    QCOMPARE(model.type, QStringList{QStringLiteral("text-to-image")});
    QCOMPARE(model.credits, 1);
    // The arrows dereference without a check, so these lines also depend on the fallback having an
    // aspect-ratio and an image-count parameter.
    QCOMPARE(model.parameters.aspectRatio->options.size(), 1);
    QCOMPARE(model.parameters.numImages->max, 1);
    QCOMPARE(model.parameters.maxImages, 0);
    QVERIFY(!model.features.img2img && !model.enabled);
    QCOMPARE(model.order, 9999);
  }

  // Toasts: held back while the application is inactive (the latest wins), 4.0 s for an error
  // and 1.7 s otherwise, and the kind's full time again after the pointer leaves.
  void toastTiming_data() {
    QTest::addColumn<bool>("isError");
    QTest::addColumn<int>("delay");
    QTest::newRow("normal") << false << 1700;
    QTest::newRow("error") << true << 4000;
  }
  void toastTiming() {
    QFETCH(bool, isError);
    QFETCH(int, delay);
    ToastTestClock clock;  // outlives the view's timer
    FloatingPanelView view(m_env.context(), workspace(), {});
    view.resize(390, 550);
    view.show();
    // From here the toast's time moves only when the test advances the clock, which lets the
    // checks below hit a boundary to the millisecond.
    clock.drive(view.toast());
    bool active = false;
    // The lambda reads the flag by reference, so setting it later changes the answer. The toast
    // isn't told of the change, which is why showPendingToast() is called by hand.
    view.toast().setApplicationActive([&] { return active; });

    // Inactive: nothing shows, the second toast replaces the first.
    view.presentToast(QStringLiteral("first"), std::nullopt, !isError);
    // The two toasts are of opposite kinds, so the message and the error flag both show which one
    // survived.
    view.presentToast(QStringLiteral("second"), QStringLiteral("/tmp/x.png"), isError);
    QVERIFY(!view.toast().isShowing());
    // Ten seconds is longer than either duration. The toast must still be pending afterwards, so
    // its time can't have started while it was held back.
    clock.advance(ms(10000));
    active = true;
    view.toast().showPendingToast();
    QVERIFY(view.toast().isShowing());
    QCOMPARE(view.toast().message(), QStringLiteral("second"));
    QCOMPARE(view.toast().isError(), isError);
    // The pair of advances pins the exact end: for a normal toast it still shows after 1699 ms and
    // is gone at 1700.
    clock.advance(ms(delay - 1));
    QVERIFY(view.toast().isShowing());
    clock.advance(ms(1));
    QVERIFY(!view.toast().isShowing());

    // The pointer keeps it; leaving starts the kind's full time again.
    view.presentToast(QStringLiteral("third"), std::nullopt, isError);
    // The toast view is created with the first toast that shows, so it can be dereferenced here
    // but not at the start of the test.
    ToastView& toast = *view.toastView();
    clock.advance(ms(1000));
    hover(toast, true);
    clock.advance(ms(60000));
    QVERIFY(view.toast().isShowing());
    hover(toast, false);
    // Tells a restart from a mere pause. With 1000 ms already used, a paused normal toast would
    // have 700 left and vanish during this advance of 1699; a restarted one is still there.
    clock.advance(ms(delay - 1));
    QVERIFY(view.toast().isShowing());
    clock.advance(ms(1));
    QVERIFY(!view.toast().isShowing());

    // A new toast replaces the one on screen and restarts the time for its own kind.
    view.presentToast(QStringLiteral("fourth"), std::nullopt, !isError);
    clock.advance(ms(1000));
    // In the error row the fourth toast is a normal one with 700 ms left. If its timer survived
    // the replacement, it would hide the fifth toast long before 4000 ms. In the normal row, the
    // fourth toast's 4000 ms must not carry over to the fifth.
    view.presentToast(QStringLiteral("fifth"), std::nullopt, isError);
    clock.advance(ms(delay - 1));
    QCOMPARE(view.toast().message(), QStringLiteral("fifth"));
    QVERIFY(view.toast().isShowing());
    clock.advance(ms(1));
    QVERIFY(!view.toast().isShowing());
  }

  // A message wider than the panel wraps onto more lines and shows whole, as the first toast
  // and as one that replaces a short one, in the app's own font (Inter) and the default one:
  // the toast grows taller, stays inside the panel's sides, and no line is cut short.
  void longToastWraps_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("first");
    QTest::addColumn<QString>("family");  // "" for the default
    // Five causes, two starting situations and two fonts give twenty rows, each with its own name
    // so that a failure points to one combination.
    for (const char* cause :
         {"the address was not found", "the address is not an image", "the image is too large",
          "only https addresses can be loaded", "the secure connection failed"})
      for (const bool first : {true, false})
        for (const char* family : {"Inter", ""})
          QTest::addRow("%s, %s, %s", cause, first ? "first" : "after a short one",
                        *family ? family : "default font")
              << QStringLiteral("Failed to load image from URL: ") + cause << first
              << QString(family);
  }
  void longToastWraps() {
    QFETCH(QString, text);
    QFETCH(bool, first);
    QFETCH(QString, family);
    const QFont before = QApplication::font();
    // The application font is global, so the guard restores it on every way out, including a
    // failed check or the skip below, both of which return early.
    const auto restore = qScopeGuard([before] { QApplication::setFont(before); });
    if (!family.isEmpty()) {
      if (!QFontDatabase::families().contains(family)) QSKIP("the font is not installed");
      QFont font(family);
      // Keeps the point size of the previous font, so that the rows differ in family and not in
      // size.
      font.setPointSizeF(before.pointSizeF());
      QApplication::setFont(font);
    }
    ToastTestClock clock;
    FloatingPanelView view(m_env.context(), workspace(), {});
    view.resize(390, 550);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    clock.drive(view.toast());
    view.toast().setApplicationActive([] { return true; });
    view.presentToast(QStringLiteral("Copied URL"));
    // The height is taken once the toast has come in fully, so that the one-line reference isn't
    // measured in the middle of the animation.
    QTRY_COMPARE(view.toastView()->presence(), 1.0);
    const int oneLine = view.toastView()->height();
    // Waiting until the short toast is hidden makes the long one start from an empty screen. In
    // the other rows it replaces the short toast while that is still up.
    if (first) {
      view.toast().dismiss();
      QTRY_VERIFY(!view.toastView()->isVisible());
    }
    view.presentToast(text, std::nullopt, true);
    QTRY_COMPARE(view.toastView()->presence(), 1.0);
    const QRect at = view.toastView()->geometry();
    QCOMPARE(at, view.toastView()->restingGeometry());
    // QRect::right() is left + width - 1, the last column inside. In a panel 390 wide the toast
    // may therefore reach column 389.
    QVERIFY(at.left() >= 0 && at.right() < view.width());
    const QStringList lines = view.toastView()->shownLines();
    // Joining the lines with single spaces must give back the exact message, so a dropped word, an
    // ellipsis or a break inside a word would fail here.
    QCOMPARE(lines.join(QLatin1Char(' ')), text);
    // Extra height is required only if the text did wrap, because whether it fits on one line
    // depends on the font.
    if (lines.size() > 1) QVERIFY2(at.height() > oneLine, qPrintable(QString::number(at.height())));
  }

  // The toast casts its shadow, black at 0.15 blurred over 12, 4 down: just below its bottom edge
  // the panel is darker while it shows than once it has gone, in both themes.
  void toastCastsItsShadow_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void toastCastsItsShadow() {
    QFETCH(bool, dark);
    QApplication::setPalette(dark ? SettingsManager::darkPalette()
                                  : SettingsManager::lightPalette());
    // The application palette outlives this test, so it goes back to the light one set in
    // initTestCase even when a check fails and returns early.
    const auto restore =
        qScopeGuard([] { QApplication::setPalette(SettingsManager::lightPalette()); });
    ToastTestClock clock;
    FloatingPanelView view(m_env.context(), workspace(), {});
    view.resize(390, 550);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    clock.drive(view.toast());
    view.toast().setApplicationActive([] { return true; });
    view.presentToast(QStringLiteral("Downloaded"), QStringLiteral("/tmp/x.png"), false);
    QTRY_COMPARE(view.toastView()->presence(), 1.0);
    const QRect toast = view.toastView()->geometry();
    // QRect::bottom() is the last row inside the toast. If that is row 49, row 50 is the first one
    // outside and the sample is taken at row 53, clear of the toast itself.
    const QPoint below(toast.center().x(), toast.bottom() + 4);
    const QImage shown = view.grab().toImage();
    view.toast().dismiss();
    QTRY_VERIFY(!view.toastView()->isVisible());
    const QImage gone = view.grab().toImage();
    // The grabbed image is in device pixels while widget geometry is in logical ones. At a ratio
    // of 2, the point (195, 53) is found at (390, 106).
    const qreal dpr = shown.devicePixelRatio();
    const QPoint at = (QPointF(below) * dpr).toPoint();
    // Comparing the same pixel with and without the toast leaves the shadow as the difference, so
    // the check needs no fixed colour and works in both themes.
    QVERIFY2(shown.pixelColor(at).lightness() < gone.pixelColor(at).lightness(),
             qPrintable(QStringLiteral("%1 under the toast, %2 without it")
                            .arg(shown.pixelColor(at).name(), gone.pixelColor(at).name())));
  }

  // Every child screen's download ends in the same non-error toast, which offers the file; the
  // panel's toast offers it for an error about a file too.
  void downloadToast() {
    FloatingPanelView view(m_env.context(), workspace(), {});
    view.resize(390, 550);
    view.show();
    view.toast().setApplicationActive([] { return true; });
    view.onDownload(QStringLiteral("/tmp/Pictavo_1.png"));
    QCOMPARE(view.toast().message(), QStringLiteral("Downloaded"));
    QCOMPARE(view.toast().downloadedFilePath(), QStringLiteral("/tmp/Pictavo_1.png"));
    QVERIFY(!view.toast().isError());
    QTRY_VERIFY(view.toastView()->showInFolderButton()->isVisible());
    QTRY_COMPARE(view.toastView()->geometry().top(), FloatingPanelView::kToastTopPadding);
    QCOMPARE(view.toastView()->closeButton()->size(), QSize(20, 20));
    view.presentToast(QStringLiteral("Failed"), QStringLiteral("/tmp/y.png"), true);
    QVERIFY(view.toastView()->showInFolderButton()->isVisible());
    // The same error without a file must hide the button again, so what decides is the file path
    // and not the kind of toast.
    view.presentToast(QStringLiteral("Failed"), std::nullopt, true);
    QVERIFY(!view.toastView()->showInFolderButton()->isVisible());
    // Without a file, "Show in Folder" only hides.
    view.toast().showInFolder();
    QVERIFY(!view.toast().isShowing());
  }

  // 680 when the advanced settings open, 550 when they close, only on a change.
  void heightRule_data() {
    QTest::addColumn<bool>("withCallback");
    QTest::newRow("with the window's callback") << true;
    QTest::newRow("without") << false;
  }
  void heightRule() {
    QFETCH(bool, withCallback);
    QList<int> heights;
    FloatingPanelView::Callbacks callbacks;
    // The lambda writes into heights by reference. The list is declared before the view and so is
    // destroyed after it, which keeps late calls valid.
    if (withCallback) callbacks.onHeightChange = [&](int height) { heights.append(height); };
    FloatingPanelView view(m_env.context(), workspace(), callbacks);
    view.show();
    // Lets the events of showing the view run first. Opening the panel must not report a height by
    // itself.
    QCoreApplication::processEvents();
    QVERIFY(heights.isEmpty());
    view.session().setShowAdvancedSettings(true);
    // Setting the same value twice must report nothing new: the list has to be 680, 550 and not
    // 680, 680, 550.
    view.session().setShowAdvancedSettings(true);
    view.session().setShowAdvancedSettings(false);
    QCOMPARE(heights, withCallback ? (QList<int>{680, 550}) : QList<int>{});
    QVERIFY(!view.session().showAdvancedSettings());
  }

  // The column is built anew on a model or aspect-ratio change only, and shows the rows the
  // model calls for.
  void columnFollowsModel() {
    FloatingPanelView view(m_env.context(), workspace(), {});
    // Kept in a named list because findModel returns pointers into it; a temporary would leave
    // them dangling.
    const QList<AIModel> models = workspace().availableModels();
    const AIModel* plain = findModel(models, false, false);
    const AIModel* multi = findModel(models, true, true);
    QVERIFY(plain && multi);
    view.session().setModel(*plain);
    // A QPointer turns null when its object is destroyed, which is how the test later sees that
    // the old column has really gone.
    QPointer<FloatingGeneratorColumn> column = view.generatorColumn();
    QVERIFY(!column->section(QStringLiteral("inputSourceRows")));
    QVERIFY(!column->section(QStringLiteral("inputBox")));
    QVERIFY(column->section(QStringLiteral("outputBox")));
    QVERIFY(!column->multiImageBadge());
    QCOMPARE(column->modelNameLabel()->text(), plain->name);
    // A change of prompt must leave the column object in place, as opposed to the model change
    // that follows.
    view.session().setPrompt(QStringLiteral("a fox"));
    QCOMPARE(view.generatorColumn(), column.data());

    view.session().setModel(*multi);
    QVERIFY(view.generatorColumn() != column.data());
    // The replaced column is deleted through the event loop, which isn't running here, so the
    // pending deletion has to be delivered by hand before checking that the column is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(column.isNull());
    column = view.generatorColumn();
    QVERIFY(column->section(QStringLiteral("inputSourceRows")));
    QVERIFY(column->section(QStringLiteral("inputBox")));
    QVERIFY(column->multiImageBadge());
    QVERIFY(column->historyButton()->isEnabled());
    view.session().setSelectedAspectRatio(QStringLiteral("16:9"));
    QVERIFY(view.generatorColumn() != column.data());
  }

  // The history's choice of an image becomes the only input and closes the history.
  void selectHistoryImage() {
    FloatingPanelView view(m_env.context(), workspace(), {});
    // Starting with three inputs shows that the chosen image replaces the list and isn't appended
    // to it.
    view.session().setInputImages(InputImage::fromPictures(pictures(3)));
    view.setShowHistory(true);
    // isVisibleTo() asks whether the column would be visible if the view were, so this works
    // although the view is never shown.
    QVERIFY(view.historyPlace() && !view.generatorColumn()->isVisibleTo(&view));
    const QImage chosen = picture(Qt::red);
    view.selectHistoryImage(chosen);
    QCOMPARE(view.session().inputs().inputImages, QList<InputImage>{chosen});
    QVERIFY(!view.showHistory());
    QVERIFY(view.generatorColumn()->isVisibleTo(&view));
  }

  // The preview takes precedence over the history; each place exists only while shown.
  // The toast view waits for the first toast that shows, and then lies above every screen.
  void toastViewOnFirstToast() {
    FloatingPanelView view(m_env.context(), workspace(), {});
    view.resize(390, 550);
    view.show();
    QVERIFY(!view.toastView());
    bool active = false;
    view.toast().setApplicationActive([&] { return active; });
    view.presentToast(QStringLiteral("held"));
    QVERIFY(!view.toastView());
    // The history is opened before the toast view exists, so the later stacking check covers a
    // toast view created on top of an open screen.
    view.setShowHistory(true);
    active = true;
    view.toast().showPendingToast();
    QPointer<ToastView> toast = view.toastView();
    QVERIFY(toast);
    QTRY_VERIFY(toast->isVisible());
    // Sibling widgets are painted in the order of the parent's child list, so a later index means
    // lying above.
    QVERIFY(view.children().indexOf(view.historyPlace()) < view.children().indexOf(toast.data()));
    QTRY_COMPARE(toast->geometry().top(), FloatingPanelView::kToastTopPadding);
    view.presentToast(QStringLiteral("again"));
    QCOMPARE(view.toastView(), toast.data());
  }

  // The window's body and edge are single opaque colours, the same as the translucent layers
  // they stand for, in light and dark.
  void panelBody_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void panelBody() {
    QFETCH(bool, dark);
    NonClosablePanel panel(nullptr);
    panel.setPalette(dark ? SettingsManager::darkPalette() : SettingsManager::lightPalette());
    panel.resize(120, 140);
    const QImage shot = panel.grab().toImage();
    QImage layers(panel.size(), QImage::Format_ARGB32_Premultiplied);
    {
      const QColor window = panel.palette().color(QPalette::Window);
      // Painting the window colour over itself at 0.95 changes nothing visible, so the tint alone
      // shifts the body. In dark, a channel of 30 becomes about 30 + 225 * 8 / 255 = 37.
      QColor translucent = window;
      translucent.setAlphaF(0.95f);
      const QColor tint = dark ? QColor(255, 255, 255, 8) : QColor(0, 0, 0, 10);
      QPainter painter(&layers);
      painter.fillRect(layers.rect(), window);
      painter.fillRect(layers.rect(), translucent);
      painter.fillRect(layers.rect(), tint);
      painter.setPen(QPen(SettingsManager::softBorder().resolved(dark), 1));
      // The half-pixel inset centres the one-pixel pen on the outermost pixels, columns 0 and 119
      // and rows 0 and 139, which the samples below read.
      painter.drawRect(QRectF(layers.rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // One step per channel is allowed for the rounding of blending in layers. Argument order
    // matters: the opacity check applies to b, which must be the panel's own pixel.
    const auto near = [](QColor a, QColor b) {
      return qAbs(a.red() - b.red()) <= 1 && qAbs(a.green() - b.green()) <= 1 &&
             qAbs(a.blue() - b.blue()) <= 1 && b.alpha() == 255;
    };
    // The samples are the middle of the body, a corner, the right and bottom edges, and the first
    // pixel inside the border.
    for (const QPoint& at :
         {QPoint(60, 70), QPoint(0, 0), QPoint(119, 70), QPoint(60, 139), QPoint(1, 1)})
      QVERIFY2(near(layers.pixelColor(at), shot.pixelColor(at)),
               qPrintable(QStringLiteral("%1,%2").arg(at.x()).arg(at.y())));
    QCOMPARE(shot.pixelColor(60, 70).rgb(), NonClosablePanel::bodyColor(&panel).rgb());
  }

  // Showing a place creates it and hiding it destroys it, and the preview wins while both are
  // switched on. The history's flag survives underneath, so closing the preview brings up a newly
  // built history.
  void screenSwitch() {
    FloatingPanelView view(m_env.context(), workspace(), {});
    view.resize(390, 550);
    view.show();
    view.setShowHistory(true);
    QPointer<QWidget> history = view.historyPlace();
    QVERIFY(history);
    // It eases in, then draws without an effect again.
    QVERIFY(history->graphicsEffect());
    QTRY_VERIFY(!history->graphicsEffect());
    view.setShowPreview(true);
    QVERIFY(view.previewPlace() && view.previewPlace()->isVisibleTo(&view));
    // The covered history is deleted later through the event loop, so the deletion is flushed
    // before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(history.isNull());
    view.setShowPreview(false);
    QVERIFY(view.historyPlace() && view.historyPlace()->isVisibleTo(&view));
    view.setShowHistory(false);
    QVERIFY(view.generatorColumn()->isVisibleTo(&view));
  }

  // Restoring a history generation into the panel's session.
  void restore_data() {
    QTest::addColumn<QString>("modelOf");  // current, other, missing (not offered)
    QTest::addColumn<bool>("withId");
    QTest::addColumn<int>("images");  // -1: not loaded
    QTest::addColumn<int>("urls");
    QTest::addColumn<int>("data");    // -1: not loaded
    QTest::addColumn<int>("inputs");  // -1: not loaded
    QTest::addColumn<bool>("restored");
    QTest::addColumn<int>("expectedInputs");
    QTest::addColumn<int>("expectedUrls");
    QTest::addColumn<int>("expectedData");
    QTest::newRow("same model keeps the other inputs")
        << "current" << true << 2 << 2 << 2 << 1 << true << 1 << 2 << 2;
    QTest::newRow("another model resets first")
        << "other" << true << 1 << 1 << 1 << 2 << true << 2 << 1 << 1;
    QTest::newRow("three images, two URLs")
        << "current" << true << 3 << 2 << 3 << -1 << true << 0 << 2 << 3;
    QTest::newRow("fewer bytes than images")
        << "current" << true << 3 << 3 << 1 << -1 << true << 0 << 3 << 1;
    // With no images the call returns false, yet the rest of the generation is still applied. The
    // session's one input is also cleared, since there were no loaded inputs to put in its place.
    QTest::newRow("images never loaded")
        << "current" << true << -1 << 2 << -1 << -1 << false << 0 << 0 << 0;
    QTest::newRow("no identifier")
        << "current" << false << 2 << 2 << 2 << 1 << false << 0 << 0 << 0;
    // The one expected input is the session's own from before: a model that isn't offered leaves
    // the session untouched.
    QTest::newRow("model no longer offered")
        << "missing" << true << 2 << 2 << 2 << 1 << false << 1 << 0 << 0;
  }
  void restore() {
    QFETCH(QString, modelOf);
    QFETCH(bool, withId);
    QFETCH(int, images);
    QFETCH(int, urls);
    QFETCH(int, data);
    QFETCH(int, inputs);
    QFETCH(bool, restored);
    QFETCH(int, expectedInputs);
    QFETCH(int, expectedUrls);
    QFETCH(int, expectedData);
    const QList<AIModel> available = workspace().availableModels();
    const AIModel& current = available.at(1);
    const AIModel& other = available.at(2);
    ModelSession session(current, SessionType::floating);
    // The generation sets no custom width, so this value reveals a reset: it stays 640 with the
    // same model and is empty after a change of model.
    session.setCustomWidth(QStringLiteral("640"));
    session.setPrompt(QStringLiteral("before"));
    session.setInputImages({picture(Qt::blue)});
    // A result from before the restore, used to tell whether the results were replaced or left
    // alone.
    GeneratedImageItem old;
    old.id = QStringLiteral("old");
    old.image = picture(Qt::green);
    session.setGeneratedImages({old});

    GenerationItem generation;
    if (withId) generation.id = QStringLiteral("gen-1");
    generation.modelId = modelOf == QLatin1String("current") ? current.id
                         : modelOf == QLatin1String("other") ? other.id
                                                             : QStringLiteral("aurora-realism");
    generation.prompt = QStringLiteral("restored");
    generation.numImages = 3;
    generation.aspectRatio = QStringLiteral("16:9");
    generation.creditCost = 12;
    for (int i = 0; i < urls; ++i)
      generation.outputImageUrls.append(QStringLiteral("http://127.0.0.1/out%1.png").arg(i));
    FloatingPanelView::RestoreSource source;
    // A negative count leaves the field unset, which stands for "not loaded" and is different from
    // a loaded but empty list.
    if (images >= 0) source.images = pictures(images);
    // The bytes aren't a real image. The checks below count only whether an item has data.
    if (data >= 0) source.imageData = QList<QByteArray>(data, QByteArray("png"));
    if (inputs >= 0) source.inputImages = pictures(inputs);

    pictavo::LogCapture log;
    // restoreInto is static and works on a bare session, so the rules can be tested without a
    // panel.
    QCOMPARE(FloatingPanelView::restoreInto(session, generation, available, source), restored);
    const bool missing = modelOf == QLatin1String("missing");
    QCOMPARE(log.contains(QStringLiteral("⚠️ Model not found: aurora-realism")), missing);
    QCOMPARE(session.model().id, modelOf == QLatin1String("other") ? other.id : current.id);
    QCOMPARE(session.inputs().inputImages.size(), expectedInputs);
    QCOMPARE(session.inputs().prompt,
             missing ? QStringLiteral("before") : QStringLiteral("restored"));
    // A change of model resets the inputs first; the same model keeps them.
    QCOMPARE(session.inputs().customWidth,
             modelOf == QLatin1String("other") ? QString() : QStringLiteral("640"));
    if (!missing) {
      // The 3 comes from the generation's numImages and not from the pictures loaded; rows with
      // one or two images expect it as well.
      QCOMPARE(session.inputs().variationCount, 3);
      QCOMPARE(session.inputs().selectedAspectRatio, QStringLiteral("16:9"));
      QCOMPARE(session.metadata().lastGenerationCreditCost.value_or(-1), qint64(12));
    }
    const QList<GeneratedImageItem> results = session.generatedImages();
    // A false return means that the results weren't touched, so the old one must still be the
    // single entry.
    if (!restored) {
      QCOMPARE(results.size(), 1);
      QCOMPARE(results.first().id, QStringLiteral("old"));
      return;
    }
    // The number of images sets the number of results. URLs and bytes are attached as far as they
    // go: three images with two URLs give three results, one of them without a URL.
    QCOMPARE(results.size(), images);
    int withUrl = 0;
    int withData = 0;
    for (const GeneratedImageItem& item : results) {
      withUrl += item.url.has_value();
      withData += item.imageData.has_value();
      QVERIFY(!item.isLoading && item.image && !item.id.isEmpty());
    }
    QCOMPARE(withUrl, expectedUrls);
    QCOMPARE(withData, expectedData);
    // Results need distinct identifiers. With a single image, first and last are the same item, so
    // that case is exempt.
    QVERIFY(results.first().id != results.last().id || images == 1);
  }

  // Whatever the restore found, the history closes.
  void restoreClosesHistory_data() {
    QTest::addColumn<QString>("modelId");
    QTest::newRow("offered model") << "lumen-pro";
    QTest::newRow("model not offered") << "aurora-realism";
  }
  void restoreClosesHistory() {
    QFETCH(QString, modelId);
    FloatingPanelView view(m_env.context(), workspace(), {});
    view.setShowHistory(true);
    GenerationItem generation;
    generation.id = QStringLiteral("never-loaded");
    generation.modelId = modelId;
    generation.prompt = QStringLiteral("p");
    // The spy is attached after the history was opened, so the one signal it must count is the
    // closing.
    QSignalSpy closed(&view, &FloatingPanelView::showHistoryChanged);
    view.restoreGeneration(generation);
    QVERIFY(!view.showHistory());
    QCOMPARE(closed.count(), 1);
  }

  // Panels go to the top-right corner, inset 20 plus their offset, and never leave the area.
  void placement_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QPoint>("topLeft");
    const QRect screen(0, 0, 1400, 1000);
    const QSize panel(390, 578);
    QTest::newRow("first") << screen << 0 << QPoint(1400 - 20 - 390, 20);
    QTest::newRow("clone at 60") << screen << 60 << QPoint(1400 - 80 - 390, 80);
    QTest::newRow("area with a top bar")
        << QRect(0, 30, 1400, 970) << 0 << QPoint(1400 - 20 - 390, 50);
    // The area starts at x = 1400, so its right edge is 2400. The inset is 20 + 30 = 50, which
    // gives x = 1960 and y = 50.
    QTest::newRow("second screen")
        << QRect(1400, 0, 1000, 800) << 30 << QPoint(2400 - 50 - 390, 50);
    // Unclamped, the top would be at 920 and the bottom at 1498, beyond the area's 1000. The panel
    // is moved up to 1000 - 578 = 422, while x = 90 still fits.
    QTest::newRow("far down the stack")
        << screen << 900 << QPoint(1400 - 920 - 390, 1000 - panel.height());
    // Nothing fits here: x would be 300 - 20 - 390 = -110. The top-left corner takes priority and
    // stays at the area's origin, and the panel keeps its size and overhangs on the right and
    // below.
    QTest::newRow("screen smaller than the panel") << QRect(0, 0, 300, 400) << 0 << QPoint(0, 0);
  }
  void placement() {
    QFETCH(QRect, available);
    QFETCH(int, offset);
    QFETCH(QPoint, topLeft);
    const QSize size(390, 578);
    const QRect frame = FloatingPanelController::placement(size, available, offset);
    QCOMPARE(frame.topLeft(), topLeft);
    QCOMPARE(frame.size(), size);
  }

  // The pill shows the balance as digits only, follows it, and grows with it.
  void creditsPillShowsBalance_data() {
    QTest::addColumn<qint64>("credits");
    QTest::addColumn<QString>("text");
    QTest::newRow("no grouping") << qint64(1250) << QStringLiteral("1250");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("0");
    QTest::newRow("large") << qint64(1234567) << QStringLiteral("1234567");
  }
  void creditsPillShowsBalance() {
    QFETCH(qint64, credits);
    QFETCH(QString, text);
    AppContext& ctx = m_env.context();
    UserCreditsCompactView pill(ctx.service<UserService>(), ctx.notifications());
    pill.show();
    // The text is compared right after this without waiting, so the helper must not return before
    // the new balance has reached the pill.
    QVERIFY(setCredits(credits));
    QCOMPARE(pill.creditsText(), text);
    const int before = pill.sizeHint().width();
    // Makes the number one digit longer in every row, so the pill has to widen: 0 becomes 11, 1250
    // becomes 12511 and 1234567 becomes 12345681.
    QVERIFY(setCredits(credits * 10 + 11));
    QCOMPARE(pill.creditsText(), QString::number(credits * 10 + 11));
    QVERIFY(pill.sizeHint().width() > before);
  }

  // A click posts "openSubscriptionView" and brings the main window forward, never a panel of
  // the same title; with no main window it only posts.
  void creditsPillRaisesMainWindow_data() {
    QTest::addColumn<bool>("withMainWindow");
    QTest::newRow("main window open") << true;
    QTest::newRow("main window closed") << false;
  }
  void creditsPillRaisesMainWindow() {
    QFETCH(bool, withMainWindow);
    AppContext& ctx = m_env.context();
    QWidget panel(nullptr, Qt::Tool);
    // Both windows carry the same title, so a search by title alone could pick the panel.
    panel.setWindowTitle(QStringLiteral("Pictavo"));
    // The panel is the pill's parent and deletes it, so it needs no cleanup here.
    auto* pill =
        new UserCreditsCompactView(ctx.service<UserService>(), ctx.notifications(), &panel);
    panel.resize(200, 60);
    std::unique_ptr<QWidget> main;
    if (withMainWindow) {
      main = std::make_unique<QWidget>();
      main->setWindowTitle(QStringLiteral("Pictavo"));
      main->resize(300, 200);
      main->show();
      QVERIFY(QTest::qWaitForWindowExposed(main.get()));
    }
    panel.show();
    // The panel must be active before the click. Otherwise the main window might already be in
    // front, and the later check would prove nothing.
    panel.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    QSignalSpy posted(&ctx.notifications(), &NotificationCenter::posted);
    QTest::mouseClick(pill, Qt::LeftButton);
    QCOMPARE(posted.count(), 1);
    QCOMPARE(posted.first().first().toString(), Notifications::openSubscriptionView);
    // Activation goes through the window system and may take a moment, so it is polled for.
    // Without a main window the panel must simply have stayed active.
    if (withMainWindow)
      QTRY_COMPARE(QApplication::activeWindow(), main.get());
    else
      QCOMPARE(QApplication::activeWindow(), &panel);
  }

 private:
  WorkspaceStore& workspace() { return m_env.context().service<WorkspaceStore>(); }

  // The qualified name is needed: inside the class, a plain setCredits would find this member and
  // not the fixture's function. It relies on m_uid, which initTestCase fills in.
  bool setCredits(qint64 amount) { return viewsfixture::setCredits(m_env, m_uid, amount); }

  // Shared by the tests of this class, so changes to its workspace or balance carry over from one
  // test to the next.
  TestEnvironment m_env;
  QString m_uid;
};

QTEST_MAIN(TestFloatingPanel)
#include "tst_floating_panel.moc"
