#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "app/AppDelegate.h"
#include "app/PictavoApp.h"
#include "app/ShellFixture.h"
#include "localbackend/LocalGenerationControls.h"
#include "platform/KeyMonitor.h"
#include "platform/PreviewPanel.h"
#include "support/XvfbChild.h"
#include "views/common/ToastView.h"
#include "views/floating/FloatingGenerateButton.h"
#include "views/floating/FloatingGeneratorColumn.h"
#include "views/floating/FloatingMenuButton.h"
#include "views/floating/FloatingOptionMenuRow.h"
#include "views/floating/FloatingOutputBox.h"
#include "views/floating/FloatingPanelController.h"
#include "views/floating/FloatingPanelQuickLook.h"
#include "views/floating/FloatingPanelView.h"
#include "views/floating/MultiOutputView.h"
#include "views/floating/NonClosablePanel.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

// A user's way through a floating panel in the real app under a real X display (Xvfb): the
// test runs itself again under xvfb-run, with the real services and widgets against the local
// backend, and leaves its screenshots beside the executable ("floating-e2e-*.png").
class TestFloatingEndToEnd : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void panelFromToggleToClose() {
    if (qEnvironmentVariableIsSet("PICTAVO_FLOATING_E2E_CHILD")) {
      run();
      return;
    }
    const auto failure =
        xvfbchild::rerun("PICTAVO_FLOATING_E2E_CHILD", QStringLiteral("panelFromToggleToClose"));
    if (!failure) QSKIP("xvfb-run is not installed");
    QVERIFY2(failure->isEmpty(), qPrintable(*failure));
  }

 private:
  static void shot(QWidget& window, const QString& name) {
    QCoreApplication::processEvents();
    window.grab().save(QDir(QCoreApplication::applicationDirPath())
                           .absoluteFilePath(QStringLiteral("floating-e2e-") + name + ".png"));
  }

  // The middle of the window differs from its corner once an image is drawn there.
  static bool showsPicture(QWidget& window) {
    const QImage image = window.grab().toImage();
    return image.pixel(image.width() / 2, image.height() / 2) != image.pixel(2, 2);
  }

  static FloatingGeneratorColumn* column(FloatingPanelView& view) { return view.generatorColumn(); }

  void run() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TestEnvironment env;
    QVERIFY(env.isReady());
    auto* controls = env.backend().findChild<localbackend::LocalGenerationControls*>();
    QVERIFY(controls);
    controls->renderDelayMs = 200;
    QVERIFY(shellfixture::signUp(env, QStringLiteral("floating-e2e@example.com")));
    shellfixture::setCompletedOnboarding(true);
    PictavoApp app(env.context());
    app.start();
    WorkspaceStore& workspace = env.context().service<WorkspaceStore>();
    QVERIFY(waitUntil([&] { return workspace.availableModels().size() >= 2; }, 10000));
    QVERIFY(QTest::qWaitForWindowExposed(app.mainWindow()));
    app.delegate().keyMonitor().setActivePredicate([] { return true; });

    // Ctrl+Shift+X shows the panel at the top right of the screen.
    QTest::keyClick(app.mainWindow(), Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE(workspace.floatingPanelControllers().size(), 1);
    auto* controller =
        dynamic_cast<FloatingPanelController*>(workspace.floatingPanelControllers().first());
    QVERIFY(controller);
    QPointer<NonClosablePanel> panel = controller->panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(panel->geometry().topRight(), QPoint(area.right() - 20, area.top() + 20));
    FloatingPanelView& view = *controller->view();
    shot(*panel, "shown");

    // A model of the menu, two variations, a prompt.
    auto* options = qobject_cast<FloatingOptionMenuRow*>(
        column(view)->section(QStringLiteral("optionMenuRow")));
    QVERIFY(options);
    const AIModel second = workspace.availableModels().at(1);
    options->modelMenu()->choose(1);
    QCOMPARE(view.session().model().id, second.id);
    QTRY_VERIFY(column(view)->modelNameLabel()->text() == second.name);
    options = qobject_cast<FloatingOptionMenuRow*>(
        column(view)->section(QStringLiteral("optionMenuRow")));
    options->selectVariationCount(2);
    QCOMPARE(view.session().inputs().variationCount, 2);
    auto* prompt =
        qobject_cast<QPlainTextEdit*>(column(view)->section(QStringLiteral("promptField")));
    QVERIFY(prompt);
    prompt->setFocus();
    QTest::keyClicks(prompt, QStringLiteral("a lighthouse at dusk"));
    QCOMPARE(view.session().inputs().prompt, QStringLiteral("a lighthouse at dusk"));
    shot(*panel, "ready");

    // Generate, and the two results arrive in the output box.
    auto* generate = qobject_cast<FloatingGenerateButton*>(
        column(view)->section(QStringLiteral("generateButton")));
    QVERIFY(generate);
    QCOMPARE(generate->face(), FloatingGenerateButton::Face::generate);
    QTest::mouseClick(generate->button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(view.session().isGenerating(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!view.session().isGenerating(), 30000);
    QCOMPARE(view.session().generatedImages().size(), 2);
    QVERIFY(!view.session().lastGenerationFailed());
    auto* output =
        qobject_cast<FloatingOutputBox*>(column(view)->section(QStringLiteral("outputBox")));
    QVERIFY(output);
    QTRY_COMPARE(output->state(), FloatingOutputBox::State::results);
    QTRY_COMPARE(output->outputView()->tileCount(), 2);
    shot(*panel, "results");

    // Space previews the current result, Right steps to the next, Space closes the preview.
    prompt->clearFocus();
    view.quickLook()->clearFieldFocus();
    panel->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(panel));
    QTest::keyClick(panel, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(platform::PreviewPanel::isSharedVisible(), 10000);
    const QString first = platform::PreviewPanel::sharedIfExists()->shownFile();
    QVERIFY(!first.isEmpty());
    // Decoded off the GUI thread: the shot waits for the picture.
    QTRY_VERIFY_WITH_TIMEOUT(showsPicture(*platform::PreviewPanel::sharedIfExists()), 10000);
    shot(*platform::PreviewPanel::sharedIfExists(), "preview");
    QTest::keyClick(platform::PreviewPanel::sharedIfExists(), Qt::Key_Right);
    QTRY_COMPARE(view.quickLook()->currentVariationIndex(), 1);
    QTRY_VERIFY(platform::PreviewPanel::sharedIfExists()->shownFile() != first);
    QTest::keyClick(platform::PreviewPanel::sharedIfExists(), Qt::Key_Space);
    QTRY_VERIFY(!platform::PreviewPanel::isSharedVisible());

    // A tile's download ends in the "Downloaded" toast with the saved file.
    view.toast().setApplicationActive([] { return true; });
    QAbstractButton* download = output->outputView()->downloadButton(0);
    QVERIFY(download);
    download->click();
    QTRY_COMPARE(view.toast().message(), QStringLiteral("Downloaded"));
    const QString saved = view.toast().downloadedFilePath().value_or(QString());
    QVERIFY(QFile::exists(saved));
    QTRY_COMPARE(view.toastView()->presence(), 1.0);
    shot(*panel, "downloaded");
    QFile::remove(saved);

    // The clone opens 60 further on; the first panel hides and comes back as it was.
    QTest::mouseClick(panel->cloneButton(), Qt::LeftButton);
    QCOMPARE(workspace.floatingPanelControllers().size(), 2);
    auto* clone =
        dynamic_cast<FloatingPanelController*>(workspace.floatingPanelControllers().at(1));
    QVERIFY(clone && clone->panel());
    QVERIFY(QTest::qWaitForWindowExposed(clone->panel()));
    QCOMPARE(clone->panel()->geometry().topLeft(), panel->geometry().topLeft() + QPoint(-60, 60));
    QTest::keyClick(panel, Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(!panel->isVisible());
    QTest::keyClick(app.mainWindow(), Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(panel->isVisible());
    QCOMPARE(controller->view(), &view);
    QCOMPARE(view.session().generatedImages().size(), 2);
    shot(*panel, "shown-again");

    // Closing takes each panel's controller out of the list.
    QTest::mouseClick(clone->panel()->closeButton(), Qt::LeftButton);
    QCOMPARE(workspace.floatingPanelControllers().size(), 1);
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    QVERIFY(workspace.floatingPanelControllers().isEmpty());
    QVERIFY(waitUntil([&] { return panel.isNull(); }));
  }
};

QTEST_MAIN(TestFloatingEndToEnd)
#include "tst_floating_endtoend.moc"
