#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "ThemeShots.h"
#include "app/AppDelegate.h"
#include "app/PictavoApp.h"
#include "app/ShellFixture.h"
#include "platform/KeyMonitor.h"
#include "platform/PreviewPanel.h"
#include "platform/ScreenCapture.h"
#include "platform/ScreenCaptureSelector.h"
#include "services/HistoryService.h"
#include "services/SettingsManager.h"
#include "services/UserService.h"
#include "support/CaptureWaits.h"
#include "support/XvfbChild.h"
#include "views/common/CircleIconButton.h"
#include "views/common/ToastController.h"
#include "views/common/ToastView.h"
#include "views/floating/FloatingGenerateButton.h"
#include "views/floating/FloatingGeneratorColumn.h"
#include "views/floating/FloatingHistoryDetailView.h"
#include "views/floating/FloatingHistoryView.h"
#include "views/floating/FloatingInputSourceRows.h"
#include "views/floating/FloatingMenuButton.h"
#include "views/floating/FloatingOptionMenuRow.h"
#include "views/floating/FloatingOutputBox.h"
#include "views/floating/FloatingPanelController.h"
#include "views/floating/FloatingPanelQuickLook.h"
#include "views/floating/FloatingPanelView.h"
#include "views/floating/FloatingPreviewView.h"
#include "views/floating/FloatingScreenHeader.h"
#include "views/floating/MultiOutputView.h"
#include "views/floating/NonClosablePanel.h"
#include "views/generate/ImageSourceButton.h"
#include "views/history/HistoryGridModel.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

using platform::PreviewPanel;

namespace {

// Waits for long-running steps (the backend's renders, decodes off the GUI thread).
constexpr int kLong = 60000;

// The app, signed in and past the onboarding, with its floating panels and the backend's
// render delay at hand.
struct Shell {
  TestEnvironment env;
  std::unique_ptr<PictavoApp> app;

  bool start() {
    if (!env.isReady() || !shellfixture::signUp(env, QStringLiteral("float@example.com")))
      return false;
    env.imageProvider().renderDelayMs = 300;
    shellfixture::setCompletedOnboarding(true);
    app = std::make_unique<PictavoApp>(env.context());
    app->start();
    return waitUntil([&] { return !workspace().availableModels().isEmpty(); }, 10000) &&
           waitUntil([&] { return env.context().service<UserService>().userCredits() > 0; },
                     10000) &&
           QTest::qWaitForWindowExposed(app->mainWindow());
  }
  WorkspaceStore& workspace() { return env.context().service<WorkspaceStore>(); }
  SettingsManager& settings() { return env.context().service<SettingsManager>(); }
  FloatingPanelController* controller(int index = 0) {
    return dynamic_cast<FloatingPanelController*>(
        workspace().floatingPanelControllers().value(index));
  }
  // Ctrl+Shift+X pressed in a window of the app, through the app's key monitor.
  void pressToggle(QWidget* window) {
    app->delegate().keyMonitor().setActivePredicate([] { return true; });
    QTest::keyClick(window, Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
  }
};

using capturewaits::shownSelector;

template <typename Section>
Section* sectionOf(FloatingPanelView& view, const char* name) {
  FloatingGeneratorColumn* column = view.generatorColumn();
  return column ? qobject_cast<Section*>(column->section(QLatin1String(name))) : nullptr;
}

// The picture a file holds, comparable with an in-memory result.
QImage pixels(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); }

bool inDownloads(const std::optional<QString>& path) {
  if (!path || !QFileInfo::exists(*path)) return false;
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  return QFileInfo(*path).absolutePath() == QDir(downloads).absolutePath();
}

// The panel active with no text field focused, so the panel's keys reach its own handling.
bool activateWithoutFieldFocus(QWidget& panel) {
  panel.activateWindow();
  if (!QTest::qWaitForWindowActive(&panel)) return false;
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  return true;
}

// One visible run, from the generate button to the results.
bool generate(FloatingPanelView& view, int count) {
  auto* button = sectionOf<FloatingGenerateButton>(view, "generateButton");
  if (!button || button->face() != FloatingGenerateButton::Face::generate) return false;
  button->button()->click();
  ModelSession& session = view.session();
  return waitUntil([&] { return session.isGenerating(); }, 5000) &&
         waitUntil([&] { return !session.isGenerating(); }, kLong) &&
         !session.lastGenerationFailed() && session.generatedImages().size() == count;
}

// Typed into the prompt field as a user would, after a click into it.
bool typePrompt(FloatingPanelView& view, const QString& text) {
  auto* field =
      qobject_cast<QPlainTextEdit*>(view.generatorColumn()->section(QStringLiteral("promptField")));
  if (!field) return false;
  QWidget* window = view.window();
  window->activateWindow();
  if (!QTest::qWaitForWindowActive(window)) return false;
  QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
  if (!waitUntil([&] { return field->hasFocus(); })) return false;
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);  // what was there goes
  QTest::keyClicks(field, text);
  return view.session().inputs().prompt == text;
}

}  // namespace

// The floating panel and its history in the real app under a real X display (Xvfb): each test
// runs itself again under xvfb-run, with the real services and widgets against the local
// backend, once in the light and once in the dark theme.
class FloatingEndToEndTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void panelFromShortcutToClose_data() { themes(); }
  void panelFromShortcutToClose() { inChild(&FloatingEndToEndTest::runPanel); }
  void historyToRestoreAndPreview_data() { themes(); }
  void historyToRestoreAndPreview() { inChild(&FloatingEndToEndTest::runHistory); }

 private:
  static void themes() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }

  void inChild(void (FloatingEndToEndTest::*run)(bool dark)) {
    QFETCH(bool, dark);
    if (qEnvironmentVariableIsSet("PICTAVO_FLOATING_E2E_CHILD")) {
      QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
      (this->*run)(dark);
      return;
    }
    const auto failure =
        xvfbchild::rerun("PICTAVO_FLOATING_E2E_CHILD",
                         QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char(':') +
                             QString::fromLatin1(QTest::currentDataTag()),
                         300000);
    if (!failure) QSKIP("xvfb-run is not installed");
    QVERIFY2(failure->isEmpty(), qPrintable(*failure));
  }

  static QString shot(QWidget& window, const QString& name, bool dark) {
    const QString path =
        QDir(QCoreApplication::applicationDirPath())
            .absoluteFilePath("floating-e2e-" + name + (dark ? "-dark" : "-light") + ".png");
    QCoreApplication::processEvents();
    window.grab().save(path);
    return path;
  }

  // The panel's window once the screens that came in have eased in (their fade effects gone)
  // and nothing moves any more.
  static void settledShot(QWidget& window, const QString& name, bool dark) {
    QVERIFY(waitUntil(
        [&] {
          const QList<QWidget*> widgets = window.findChildren<QWidget*>();
          return std::none_of(widgets.begin(), widgets.end(), [](QWidget* w) {
            return w->isVisible() && qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
          });
        },
        5000));
    themeshots::settledShot(window, QStringLiteral("floating-e2e-settle.png"));
    shot(window, name, dark);
  }

  // In the light run: the screen follows a switch to dark and back while it is open.
  void followsThemeSwitch(Shell& shell, QWidget& window, const QString& name, bool dark) {
    if (dark) return;
    const QString outcome = themeshots::lightDarkLight(shell.settings(), window,
                                                       QStringLiteral("floating-e2e-") + name);
    QVERIFY2(outcome.isEmpty(), qPrintable(name + QStringLiteral(": ") + outcome));
  }

  void runPanel(bool dark) {
    Shell shell;
    QVERIFY(shell.start());
    QVERIFY(themeshots::switchTheme(shell.settings(), *shell.app->mainWindow(), dark));

    // Ctrl+Shift+X in the main window shows the panel at the top right.
    shell.pressToggle(shell.app->mainWindow());
    QTRY_VERIFY(shell.controller() && shell.controller()->panel());
    FloatingPanelController* controller = shell.controller();
    QPointer<NonClosablePanel> panel = controller->panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize content = FloatingPanelController::kContentSize;
    QCOMPARE(panel->geometry(),
             QRect(available.right() + 1 - FloatingPanelController::kInset - content.width(),
                   available.top() + FloatingPanelController::kInset, content.width(),
                   content.height() + NonClosablePanel::kStripHeight));
    FloatingPanelView& view = *controller->view();
    ModelSession& session = view.session();

    // The user picks an image-to-image model from the model menu, and two images.
    const QList<AIModel> models = shell.workspace().availableModels();
    const auto i2i = std::find_if(models.begin(), models.end(),
                                  [](const AIModel& model) { return model.features.img2img; });
    QVERIFY(i2i != models.end());
    auto* options = sectionOf<FloatingOptionMenuRow>(view, "optionMenuRow");
    QVERIFY(options);
    options->modelMenu()->onAboutToShow();
    QAction* entry = nullptr;
    for (QAction* action : options->modelMenu()->popup()->actions())
      if (!action->isSeparator() && action->text() == i2i->name) entry = action;
    QVERIFY(entry);
    entry->trigger();
    QTRY_COMPARE(session.model().id, i2i->id);
    QTRY_VERIFY(sectionOf<FloatingInputSourceRows>(view, "inputSourceRows"));
    options = sectionOf<FloatingOptionMenuRow>(view, "optionMenuRow");
    QVERIFY(options);
    options->selectVariationCount(2);
    QCOMPARE(session.variationCount(), 2);

    // Capture: the region selector over the screen; a dragged rectangle becomes the input.
    // Where a desktop portal runs, its own dialog would answer instead: the run goes on
    // without the capture.
    if (capturewaits::method() == platform::ScreenCapture::Method::regionSelector) {
      auto* rows = sectionOf<FloatingInputSourceRows>(view, "inputSourceRows");
      QTest::mouseClick(rows->captureButton(), Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(shownSelector(), 10000);
      ScreenCaptureSelector* selector = capturewaits::waitForSelector();
      QVERIFY(QTest::qWaitForWindowExposed(selector));
      const QPoint origin = selector->mapToGlobal(QPoint(0, 0));
      QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(200, 150) - origin);
      QTest::mouseMove(selector, QPoint(300, 220) - origin);
      QTest::mouseMove(selector, QPoint(440, 330) - origin);
      QTRY_VERIFY(!selector->selection().isEmpty());
      shot(*selector, "region-selector", dark);
      QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(440, 330) - origin);
      QTRY_COMPARE_WITH_TIMEOUT(session.inputImages().size(), 1, 10000);
      QCOMPARE(session.inputImages().first().size(), QSize(240, 180));
      QTRY_VERIFY(!shownSelector());
    }

    // A prompt, then Generate: the backend renders two results.
    QVERIFY(typePrompt(view, QStringLiteral("A paper boat on a rainy street")));
    QVERIFY(generate(view, 2));
    for (const GeneratedImageItem& item : session.generatedImages())
      QVERIFY(item.image && !item.image->isNull() && item.url);
    settledShot(*panel, "panel-results", dark);

    // Space opens the preview window on the current result's copy.
    QVERIFY(activateWithoutFieldFocus(*panel));
    FloatingPanelQuickLook& quickLook = *view.quickLook();
    QCOMPARE(quickLook.currentVariationIndex(), 0);
    QTest::keyClick(panel, Qt::Key_Space);
    QTRY_VERIFY(PreviewPanel::isSharedVisible());
    PreviewPanel* preview = PreviewPanel::shared();
    QTRY_VERIFY_WITH_TIMEOUT(
        !preview->shownFile().isEmpty() && preview->paintedFile() == preview->shownFile(), kLong);
    QCOMPARE(pixels(QImage(preview->shownFile())), pixels(*session.generatedImages()[0].image));
    shot(*preview, "preview-window", dark);

    // Right inside the preview window steps the panel's variation; the window follows.
    const QString first = preview->shownFile();
    QTest::keyClick(preview, Qt::Key_Right);
    QTRY_COMPARE(quickLook.currentVariationIndex(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(
        preview->shownFile() != first && preview->paintedFile() == preview->shownFile(), kLong);
    QCOMPARE(pixels(QImage(preview->shownFile())), pixels(*session.generatedImages()[1].image));
    QCOMPARE(preview->windowTitle(), QFileInfo(preview->shownFile()).fileName());
    shot(*preview, "preview-window-second", dark);
    QTest::keyClick(preview, Qt::Key_Space);
    QTRY_VERIFY(!PreviewPanel::isSharedVisible());

    // A result's download: the "Downloaded" toast, the file in Downloads.
    auto* outputs = sectionOf<FloatingOutputBox>(view, "outputBox");
    QVERIFY(outputs && outputs->outputView());
    QCOMPARE(outputs->outputView()->tileCount(), 2);
    // Without a window manager nothing takes the focus back from the closed preview, and the
    // app goes inactive after a moment, holding its toasts back; a user's click on the panel
    // would activate it.
    QVERIFY(activateWithoutFieldFocus(*panel));
    outputs->outputView()->downloadButton(0)->click();
    // The toast follows the write on the file pool, which a loaded machine may hold for a while.
    QTRY_VERIFY_WITH_TIMEOUT(view.toast().isShowing(), kLong);
    QCOMPARE(view.toast().message(), QStringLiteral("Downloaded"));
    QVERIFY(inDownloads(view.toast().downloadedFilePath()));
    QTRY_COMPARE(view.toastView()->presence(), 1.0);
    shot(*panel, "panel-downloaded", dark);
    QFile::remove(*view.toast().downloadedFilePath());

    // The clone opens 60 further left and down with a session of its own; it closes alone.
    const QRect shown = panel->geometry();
    QTest::mouseClick(panel->cloneButton(), Qt::LeftButton);
    QCOMPARE(shell.workspace().floatingPanelControllers().size(), 2);
    QPointer<NonClosablePanel> clone = shell.controller(1)->panel();
    QVERIFY(clone && QTest::qWaitForWindowExposed(clone));
    QCOMPARE(clone->geometry(), shown.translated(-60, 60));
    shot(*clone, "clone", dark);

    // Ctrl+Shift+X hides the first panel, and shows the same one again where it was; the
    // clone stays as it is.
    const QList<GeneratedImageItem> results = session.generatedImages();
    shell.pressToggle(panel);
    QTRY_VERIFY(!panel->isVisible());
    shell.pressToggle(shell.app->mainWindow());
    QTRY_VERIFY(panel && panel->isVisible());
    QCOMPARE(shell.controller(), controller);
    QCOMPARE(controller->panel(), panel.data());
    QCOMPARE(panel->geometry(), shown);
    QCOMPARE(controller->view()->session().generatedImages(), results);
    QCOMPARE(controller->view()->session().inputs().prompt,
             QStringLiteral("A paper boat on a rainy street"));
    QVERIFY(clone && clone->isVisible());
    shot(*panel, "shown-again", dark);

    // Closing takes each panel out of the app's list.
    QTest::mouseClick(clone->closeButton(), Qt::LeftButton);
    QTRY_VERIFY(clone.isNull());
    QCOMPARE(shell.workspace().floatingPanelControllers().size(), 1);
    QCOMPARE(shell.controller(), controller);
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    QVERIFY(shell.workspace().floatingPanelControllers().isEmpty());
    QTRY_VERIFY(panel.isNull());
  }

  void runHistory(bool dark) {
    Shell shell;
    QVERIFY(shell.start());
    QVERIFY(themeshots::switchTheme(shell.settings(), *shell.app->mainWindow(), dark));
    shell.app->toggleFloatingPanelAction();
    FloatingPanelController* controller = shell.controller();
    QVERIFY(controller && controller->panel());
    NonClosablePanel& panel = *controller->panel();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    FloatingPanelView& view = *controller->view();
    ModelSession& session = view.session();
    HistoryService& history = shell.env.context().service<HistoryService>();

    // A model that needs no input image; two runs of two images each, each with its own
    // prompt; the history lists both, newest first.
    const QList<AIModel> models = shell.workspace().availableModels();
    const auto textModel = std::find_if(models.begin(), models.end(), [](const AIModel& model) {
      return !model.parameters.inputImagesRequired.value_or(false);
    });
    QVERIFY(textModel != models.end());
    session.setModel(*textModel);
    const QStringList prompts{QStringLiteral("A lighthouse at dusk"),
                              QStringLiteral("A bowl of ripe cherries")};
    QList<QStringList> urls;
    for (const QString& prompt : prompts) {
      auto* options = sectionOf<FloatingOptionMenuRow>(view, "optionMenuRow");
      QVERIFY(options);
      options->selectVariationCount(2);
      QVERIFY(typePrompt(view, prompt));
      QVERIFY(generate(view, 2));
      QStringList run;
      for (const GeneratedImageItem& item : session.generatedImages()) run << *item.url;
      urls.prepend(run);  // the history lists the newest first
      QTRY_VERIFY_WITH_TIMEOUT(
          !history.generations().isEmpty() && history.generations().first().outputImageUrls == run,
          10000);
    }

    // The header's history button shows the grid with both runs.
    QAbstractButton* historyButton = view.generatorColumn()->historyButton();
    QVERIFY(historyButton->isEnabled());
    QTest::mouseClick(historyButton, Qt::LeftButton);
    QVERIFY(view.showHistory());
    auto* grid = qobject_cast<FloatingHistoryView*>(view.historyPlace());
    QVERIFY(grid);
    QTRY_COMPARE_WITH_TIMEOUT(grid->screen(), FloatingHistoryView::Screen::grid, 10000);
    QTRY_VERIFY(grid->gridModel().generations().size() >= 2);
    QTRY_VERIFY(grid->cardRect(0).isValid() && grid->cardRect(1).isValid());
    settledShot(panel, "history-grid", dark);
    followsThemeSwitch(shell, panel, "history-grid", dark);

    // A click on the newest card opens its detail. Its keys act in the window that had the focus
    // one turn after it appeared, so the panel is the active window before the click, and the
    // keys wait until the detail holds it.
    QVERIFY(activateWithoutFieldFocus(panel));
    QWidget* viewport = grid->grid().viewport();
    const QPoint card = grid->cardRect(0).center();
    QTest::mouseMove(viewport, card);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, card);
    QTRY_COMPARE(grid->screen(), FloatingHistoryView::Screen::detail);
    auto* detail = grid->findChild<FloatingHistoryDetailView*>();
    QVERIFY(detail);
    QTRY_COMPARE(detail->keyWindow(), panel.windowHandle());
    const QString newest = *history.generations().at(0).id;
    const QString older = *history.generations().at(1).id;
    QCOMPARE(detail->currentGeneration().id, newest);
    QTRY_VERIFY_WITH_TIMEOUT(detail->currentImages().size() == 2, kLong);
    QVERIFY(activateWithoutFieldFocus(panel));
    settledShot(panel, "history-detail", dark);
    followsThemeSwitch(shell, panel, "history-detail", dark);

    // Right steps through its variations, then into the next (older) generation.
    QTest::keyClick(&panel, Qt::Key_Right);
    QCOMPARE(detail->currentGeneration().id, newest);
    QCOMPARE(detail->currentImageIndex(), 1);
    QTest::keyClick(&panel, Qt::Key_Right);
    QTRY_COMPARE(detail->currentGeneration().id, older);
    QCOMPARE(detail->currentImageIndex(), 0);
    QCOMPARE(grid->lastViewedGenerationId(), std::optional<QString>(older));
    QTRY_VERIFY_WITH_TIMEOUT(detail->currentImages().size() == 2, kLong);

    // Space opens Quick Look on that variation; Right inside the window steps the detail.
    QTest::keyClick(&panel, Qt::Key_Space);
    QTRY_VERIFY(PreviewPanel::isSharedVisible());
    PreviewPanel* preview = PreviewPanel::shared();
    QTRY_VERIFY_WITH_TIMEOUT(
        !preview->shownFile().isEmpty() && preview->paintedFile() == preview->shownFile(), kLong);
    QCOMPARE(pixels(QImage(preview->shownFile())), pixels(detail->currentImages().at(0)));
    shot(*preview, "detail-quicklook", dark);
    const QString first = preview->shownFile();
    QTest::keyClick(preview, Qt::Key_Right);
    QTRY_COMPARE(detail->currentImageIndex(), 1);
    QCOMPARE(detail->currentGeneration().id, older);
    QTRY_VERIFY_WITH_TIMEOUT(
        preview->shownFile() != first && preview->paintedFile() == preview->shownFile(), kLong);
    QCOMPARE(pixels(QImage(preview->shownFile())), pixels(detail->currentImages().at(1)));
    QTest::keyClick(preview, Qt::Key_Escape);
    QTRY_VERIFY(!PreviewPanel::isSharedVisible());

    // Download: the detail's own toast, the file in Downloads.
    auto* download = detail->findChild<QAbstractButton*>(QStringLiteral("downloadButton"));
    QVERIFY(download);
    QTest::mouseClick(download, Qt::LeftButton);
    QTRY_VERIFY(detail->toast().isShowing());
    QCOMPARE(detail->toast().message(), QStringLiteral("Downloaded"));
    QVERIFY(inDownloads(detail->toast().downloadedFilePath()));
    const auto removeDownload =
        qScopeGuard([path = *detail->toast().downloadedFilePath()] { QFile::remove(path); });
    auto* detailToast = detail->findChild<ToastView*>();
    QVERIFY(detailToast);
    QTRY_COMPARE(detailToast->presence(), 1.0);
    shot(panel, "history-detail-downloaded", dark);

    // Restore: back in the generator with the older run's prompt and results.
    auto* restore = detail->findChild<QAbstractButton*>(QStringLiteral("restoreButton"));
    QVERIFY(restore);
    QTest::mouseClick(restore, Qt::LeftButton);
    QTRY_VERIFY(!view.showHistory());
    QCOMPARE(session.inputs().prompt, prompts.first());
    QStringList restored;
    for (const GeneratedImageItem& item : session.generatedImages())
      restored << item.url.value_or(QString());
    QCOMPARE(restored, urls.last());
    QTRY_VERIFY(view.generatorColumn() && view.generatorColumn()->isVisible());
    settledShot(panel, "panel-restored", dark);

    // The button right of "Output" opens the result preview; Back returns to the generator.
    auto* outputs = sectionOf<FloatingOutputBox>(view, "outputBox");
    QVERIFY(outputs);
    QTRY_VERIFY(outputs->previewButton()->isVisible());
    QTest::mouseClick(outputs->previewButton(), Qt::LeftButton);
    QVERIFY(view.showPreview());
    auto* previewScreen = qobject_cast<FloatingPreviewView*>(view.previewPlace());
    QVERIFY(previewScreen);
    QCOMPARE(previewScreen->content().images.size(), 2);
    QCOMPARE(previewScreen->content().prompt, prompts.first());
    settledShot(panel, "preview-screen", dark);
    followsThemeSwitch(shell, panel, "preview-screen", dark);
    auto* header = previewScreen->findChild<FloatingScreenHeader*>();
    QVERIFY(header);
    QTest::mouseClick(header->backButton(), Qt::LeftButton);
    QTRY_VERIFY(!view.showPreview());
    QTRY_VERIFY(view.generatorColumn() && view.generatorColumn()->isVisible());
  }
};

QTEST_MAIN(FloatingEndToEndTest)
#include "tst_floating_endtoend.moc"
