/*
 * Drives one signed-in user through the whole generate screen: choosing a model, typing a prompt
 * and an image address, generating twice, opening the modal, hitting a missing address,
 * downloading a tile and failing a run. The data function runs the walk once in light and once in
 * dark appearance. The steps depend on each other, since the same session, window and toast
 * controller carry over from one to the next. Results that arrive later are polled with waitUntil,
 * while direct checks after a click or key demand that the state changes at once. Screenshots are
 * taken at the main stations.
 */
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "PickerFixture.h"
#include "ThemeShots.h"
#include "ViewsFixture.h"
#include "app/MainView.h"
#include "models/ModelService.h"
#include "services/HistoryService.h"
#include "services/UserService.h"
#include "support/FileWrites.h"
#include "support/TestEnvironment.h"
#include "support/XvfbChild.h"
#include "views/common/ToastController.h"
#include "views/common/ToastView.h"
#include "views/generate/ClearButtonView.h"
#include "views/generate/GenerateButtonView.h"
#include "views/generate/GenerationImageModal.h"
#include "views/generate/ImageUploadAreaView.h"
#include "views/generate/InputImageActions.h"
#include "views/generate/InputImageSectionView.h"
#include "views/generate/InputPanelContent.h"
#include "views/generate/MetalButton.h"
#include "views/generate/ModelHeaderView.h"
#include "views/generate/ModelPickerOverlay.h"
#include "views/generate/ModernGenerateView.h"
#include "views/generate/OutputPanelContent.h"
#include "views/generate/PromptTextFieldView.h"
#include "views/generate/SingleImageView.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceFixture.h"
#include "workspace/WorkspaceStore.h"

// A signed-in user's way from a model choice to the history, in the real window under a real X
// display (Xvfb): the test runs itself again under xvfb-run, with the real services and widgets
// against the local backend.
class GenerateEndToEndTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void generateToHistory_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void generateToHistory() {
    QFETCH(bool, dark);
    XVFB_CHILD_OR_RETURN("PICTAVO_E2E_CHILD", "generateToHistory");
    run(dark);
  }

 private:
  // The appearance is part of the file name, so the two rows do not overwrite each other: "empty"
  // in dark becomes e2e-empty-dark.png.
  static QString shot(QWidget& window, const QString& name, bool dark) {
    return themeshots::shotBesideTest(window, "e2e-" + name + (dark ? "-dark" : "-light") + ".png");
  }

  void run(bool dark) {
    // Focus, activation and key delivery below are meant to go through X, so any other Qt platform
    // plugin ends the test here.
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    TestEnvironment env;
    QVERIFY(env.isReady());
    ScriptedImageProvider* provider = &env.imageProvider();
    // The delay keeps a run in flight long enough for the generating checks, the time counter and
    // the screenshot to catch it.
    provider->renderDelayMs = 300;
    const QString uid = viewsfixture::signInApp(env, "e2e@example.com");
    QVERIFY(!uid.isEmpty());
    UserService& user = env.context().service<UserService>();
    // Credits show up some time after the sign-in, and the cost check before Generate needs them.
    QVERIFY(waitUntil([&] { return user.userCredits() > 0; }, 10000));
    pickerfixture::setAppearance(dark);

    WorkspaceStore& workspace = env.context().service<WorkspaceStore>();
    QVERIFY(waitUntil([&] { return workspace.activeSession(); }, 10000));
    // Declared after env and therefore destroyed before it, so the views go away while the
    // services they were built on still exist.
    QMainWindow window;
    auto* main = new MainView(env.context(), &window);
    window.setCentralWidget(main);
    window.resize(1200, 800);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    ModernGenerateView& screen = main->generateView();
    screen.setActivePredicate([] { return true; });
    ModelSession* session = workspace.activeSession();
    // The session's example has to settle first, or the picture of the empty screen would depend
    // on timing.
    QVERIFY(waitUntil([&] { return !session->isLoadingExample(); }, 10000));
    shot(window, "empty", dark);

    // The picker: the image-to-image chip, then its first card.
    screen.modelHeader()->modelButton()->click();
    ModelPickerOverlay* picker = screen.modelPicker();
    QVERIFY(picker);
    picker->setSelectedImageSubtype(ModelPickerOverlay::ImageSubtype::imageToImage);
    const QList<AIModel> i2i = picker->filteredModels();
    QVERIFY(!i2i.isEmpty());
    picker->selectModel(i2i.first());
    QVERIFY(waitUntil([&] { return !screen.showModelPicker(); }));
    QCOMPARE(session->model().id, i2i.first().id);
    // A new model can bring its own example. Waiting for it keeps a late one from landing on the
    // prompt typed below.
    QVERIFY(waitUntil([&] { return !session->isLoadingExample(); }, 10000));

    // The user's own prompt and input image, through the typed address.
    InputPanelContent* column = screen.inputColumn();
    column->clearButton()->click();
    column->promptEditor()->setFocus();
    // Keys go to whichever widget took the focus, which need not be the object that promptEditor()
    // returns.
    QTest::keyClicks(QApplication::focusWidget(), "A red fox in fresh snow");
    QCOMPARE(session->prompt(), QString("A red fox in fresh snow"));
    // The model's own thumbnail serves as the input image, which gives an address that can be
    // expected to load.
    const QString address = i2i.first().thumbnailUrl.value_or(QString());
    QVERIFY(!address.isEmpty());
    ImageUploadAreaView* area = column->inputImageSection()->findChild<ImageUploadAreaView*>();
    QVERIFY(area);
    area->urlField()->setFocus();
    QTest::keyClicks(area->urlField(), address);
    QTest::keyClick(area->urlField(), Qt::Key_Return);
    // Exactly one image also shows that the clear button left no earlier input behind.
    QVERIFY(waitUntil([&] { return session->inputImages().size() == 1; }, 10000));
    session->setVariationCount(4);

    // Generate: the spinner and the counting time, then the backend's pictures.
    const qint64 credits = user.userCredits();
    // Rules out a lack of credits as the reason if the run does not start.
    QVERIFY(credits >= GenerateButtonView::estimatedCost(*session));
    column->generateButton()->click();
    QVERIFY(session->isGenerating());
    QVERIFY(waitUntil([&] { return session->generationTime() > 0.1; }, 5000));
    shot(window, "generating", dark);
    QVERIFY(waitUntil([&] { return !session->isGenerating(); }, 60000));
    QVERIFY2(!session->lastGenerationFailed(),
             qPrintable(session->lastGenerationError().value_or(QString())));
    QCOMPARE(session->generatedImages().size(), 4);
    for (const GeneratedImageItem& item : session->generatedImages()) {
      // Both optionals are checked here because the history step below dereferences each url
      // without asking again.
      QVERIFY(item.image && !item.image->isNull());
      QVERIFY(item.url && !item.url->isEmpty());
    }
    shot(window, "four-results", dark);

    // The history has it first, with its output addresses.
    HistoryService& history = env.context().service<HistoryService>();
    QStringList urls;
    for (const GeneratedImageItem& item : session->generatedImages()) urls << *item.url;
    QVERIFY(waitUntil(
        [&] {
          // The empty check must come before first(). The lists are compared as a whole, so the
          // order of the four addresses counts too.
          return !history.generations().isEmpty() &&
                 history.generations().first().outputImageUrls == urls;
        },
        10000));

    // Ctrl+Return presses Generate as well.
    const QStringList first = urls;
    // The addresses of the first run were kept just above; a different first address afterwards
    // proves that new results replaced the old ones.
    QTest::keyClick(&window, Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(session->isGenerating());
    QVERIFY(waitUntil([&] { return !session->isGenerating(); }, 60000));
    QCOMPARE(session->generatedImages().size(), 4);
    QVERIFY(session->generatedImages().first().url != first.first());

    // Space opens the first result in the modal.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // With a field or button still focused, Space would be typed or would press it instead of
    // reaching the window.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    QTest::keyClick(&window, Qt::Key_Space);
    QVERIFY(screen.imageModal());
    // The modal exists right after the key, but its image may appear later.
    QVERIFY(waitUntil([&] { return screen.imageModal()->isShowingImage(); }));
    shot(*screen.imageModal(), "modal", dark);
    screen.imageModal()->reject();
    QVERIFY(!screen.selectedImageForModal());

    // A typed address that is not there: the error toast says so, and the focus stays in the
    // field, so what the user types next goes on into it (its space opens no preview).
    workspacefixture::ImageServer images(env);
    QLineEdit* urlField = area->urlField();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    urlField->setFocus();
    QVERIFY(urlField->hasFocus());
    // Clicking is not needed: the field has the focus, and Return submits what was typed.
    QTest::keyClicks(urlField, images.url("gone.png"));
    QTest::keyClick(urlField, Qt::Key_Return);
    QVERIFY(waitUntil([&] { return screen.toasts().isShowing(); }, 10000));
    QCOMPARE(screen.toasts().message(),
             QString("Failed to load image from URL: the address was not found"));
    QVERIFY(screen.toasts().isError());
    QVERIFY(urlField->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), " not a url");
    QVERIFY(!screen.selectedImageForModal());
    // The failed address stays in the field, so the new text is appended to it and the session
    // follows.
    QCOMPARE(session->imageURL(), images.url("gone.png") + " not a url");
    shot(window, "address-not-found", dark);
    // Removes the unusable address so that it plays no part in the steps below.
    session->setImageURL(QString());

    // A tile's download: the "Downloaded" toast with the saved file.
    auto* tile = screen.resultColumn()->findChild<SingleImageView*>();
    QVERIFY(tile);
    tile->downloadImage();
    // The toast is checked without polling, so the file write must have finished first.
    waitForFileWrites();
    QVERIFY(screen.toasts().isShowing());
    QCOMPARE(screen.toasts().message(), QString("Downloaded"));
    QVERIFY(screen.toasts().offersShowInFolder());
    QVERIFY(QFileInfo::exists(*screen.toasts().downloadedFilePath()));
    // Waits until the toast has fully appeared, for the button check and the picture.
    QVERIFY(waitUntil([&] { return screen.toastView()->presence() >= 1.0; }));
    QVERIFY(screen.toastView()->showInFolderButton()->isVisible());
    shot(window, "downloaded", dark);

    // A failure shows in the result column and as an error toast.
    provider->failWith = QStringLiteral("The provider is down");
    column->generateButton()->click();
    QVERIFY(waitUntil([&] { return !session->isGenerating(); }, 60000));
    QVERIFY(session->lastGenerationFailed());
    // The toast before this one was the "Downloaded" message, which is no error, so this cannot
    // pass on a leftover.
    QVERIFY(screen.toasts().isError());
    shot(window, "failed", dark);
    // Puts the light appearance back after the dark row.
    pickerfixture::setAppearance(false);
  }
};

// The moc include has to follow the class, because a Q_OBJECT class defined in a .cpp needs its
// generated code in the same translation unit.
QTEST_MAIN(GenerateEndToEndTest)
#include "tst_generate_endtoend.moc"
