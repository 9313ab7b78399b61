#include <QCursor>
#include <QMainWindow>
#include <QScreen>
#include <QTest>

#include "ShellFixture.h"
#include "app/ContentView.h"
#include "app/MainView.h"
#include "app/PictavoApp.h"
#include "services/SettingsManager.h"
#include "services/UserService.h"
#include "support/XvfbChild.h"
#include "views/ThemeShots.h"
#include "views/generate/ClearButtonView.h"
#include "views/generate/GenerateButtonView.h"
#include "views/generate/InputPanelContent.h"
#include "views/generate/MetalButton.h"
#include "views/generate/ModernGenerateView.h"
#include "views/generate/OutputPanelContent.h"
#include "views/generate/PromptTextFieldView.h"
#include "views/generate/SingleImageView.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

namespace {

// Every pixel of the widget is inside each of its ancestors up to the window: nothing of it is
// cut off by a column, a card or the window's edge.
bool wholeInView(const QWidget* widget) {
  if (!widget || !widget->isVisible()) return false;
  const QWidget* window = widget->window();
  const QRect full(widget->mapTo(window, QPoint(0, 0)), widget->size());
  QRect shown = full;
  for (const QWidget* a = widget->parentWidget(); a; a = a->parentWidget()) {
    shown &= QRect(a == window ? QPoint(0, 0) : a->mapTo(window, QPoint(0, 0)), a->size());
    if (a == window) break;
  }
  return shown == full;
}

// No result tile is under the pointer or still fading its download button out.
bool noTileHovered(const QWidget& window) {
  for (const SingleImageView* tile : window.findChildren<SingleImageView*>())
    if (tile->isHovered() || tile->downloadButtonOpacity() > 0) return false;
  return true;
}

}  // namespace

// The main window as a new user first sees it, under a real X display: the tab area has its
// ideal size below the menu bar and the toolbar, and after a generation with an
// image-to-image model the Generate button and the whole row of result actions are in view,
// light and dark and after a theme switch.
class DefaultWindowTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void resultRowInView() {
    XVFB_CHILD_OR_RETURN("PICTAVO_DEFAULT_WINDOW_CHILD", "resultRowInView");
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    env.imageProvider().renderDelayMs = 50;
    QVERIFY(shellfixture::signUp(env));
    shellfixture::setCompletedOnboarding(true);
    UserService& user = env.context().service<UserService>();
    QVERIFY(waitUntil([&] { return user.userCredits() > 0; }, 10000));
    // The pointer away from where the window comes, before it comes: it starts in the screen's
    // middle, where the first result tile appears, and a tile that ever had the pointer may be
    // entered again from the last position the window saw while the theme switch relays it out.
    const QPoint away = QGuiApplication::primaryScreen()->geometry().bottomRight();
    QCursor::setPos(away);
    QTRY_COMPARE(QCursor::pos(), away);
    PictavoApp app(env.context());
    app.start();
    QMainWindow* window = app.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(!window->geometry().contains(QCursor::pos()));
    QCOMPARE(app.rootView()->objectName(), QString("contentView"));
    MainView& main = static_cast<ContentView*>(app.rootView())->mainView();
    QVERIFY(window->screen()->availableGeometry().height() >= 1000);
    QTRY_COMPARE(main.size(), PictavoApp::kIdealContentSize);

    WorkspaceStore& workspace = env.context().service<WorkspaceStore>();
    QVERIFY(waitUntil([&] { return workspace.activeSession(); }, 10000));
    ModelSession* session = workspace.activeSession();
    std::optional<AIModel> imageToImage;
    for (const AIModel& m : workspace.availableModels())
      if (m.id == "nimbus-image") imageToImage = m;
    QVERIFY(imageToImage);
    session->setModel(*imageToImage);
    QVERIFY(waitUntil([&] { return !session->isLoadingExample(); }, 10000));
    ModernGenerateView& screen = main.generateView();
    InputPanelContent* column = screen.inputColumn();
    column->clearButton()->click();
    session->setPrompt("A red fox in fresh snow");
    session->setVariationCount(2);
    QVERIFY(user.userCredits() >= GenerateButtonView::estimatedCost(*session));
    QTRY_VERIFY(wholeInView(column->generateButton()));
    column->generateButton()->click();
    QVERIFY(waitUntil([&] { return !session->isGenerating(); }, 60000));
    QVERIFY2(!session->lastGenerationFailed(),
             qPrintable(session->lastGenerationError().value_or(QString())));
    QCOMPARE(session->generatedImages().size(), 2);

    OutputPanelContent* results = screen.resultColumn();
    QTRY_VERIFY(wholeInView(results->copyURLButton()));
    QVERIFY(wholeInView(results->shareButton()));
    QVERIFY(wholeInView(results->downloadButton()));
    QVERIFY(wholeInView(column->generateButton()));
    // No tile shows its download button in the shots (a tile fading it in or out would
    // differ from one shot to the next).
    QTRY_VERIFY(noTileHovered(*window));
    const QString failure = themeshots::lightDarkLight(env.context().service<SettingsManager>(),
                                                       *window, "default-window");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // A long prompt: its box stands at its tallest and scrolls; the column scrolls to Generate.
    session->setPrompt(QStringLiteral("A red fox in fresh snow, morning light. ").repeated(20));
    QTRY_COMPARE(column->promptEditor()->height(), PromptTextFieldView::kMaximumHeight);
    column->ensureWidgetVisible(column->generateButton());
    QTRY_VERIFY(wholeInView(column->generateButton()));
    const QString longPrompt = themeshots::lightDarkLight(env.context().service<SettingsManager>(),
                                                          *window, "default-window-long-prompt");
    QVERIFY2(longPrompt.isEmpty(), qPrintable(longPrompt));
  }
};

QTEST_MAIN(DefaultWindowTest)
#include "tst_defaultwindow.moc"
