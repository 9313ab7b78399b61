#include <QFileInfo>
#include <QMainWindow>
#include <QScrollBar>
#include <QTest>
#include <QUuid>
#include <QVariantAnimation>

#include "PickerFixture.h"
#include "ThemeShots.h"
#include "ViewsFixture.h"
#include "app/MainView.h"
#include "backend/Value.h"
#include "localbackend/LocalObjectStorage.h"
#include "platform/FileWriter.h"
#include "services/HistoryService.h"
#include "support/FileWrites.h"
#include "support/TestEnvironment.h"
#include "support/TestImages.h"
#include "support/XvfbChild.h"
#include "views/common/ToastController.h"
#include "views/history/CardThumbnailCache.h"
#include "views/history/GenerationDetailView.h"
#include "views/history/HistoryGenerationCard.h"
#include "views/history/HistoryGridModel.h"
#include "views/history/HistoryView.h"
#include "workspace/WorkspaceStore.h"

// A signed-in user with a history of generations, in the real window under a real X display
// (Xvfb): the History tab, a scroll, a card's detail, a step, a download, and the grid coming
// back to the generation last shown. The test runs itself again under xvfb-run, with the real
// services and widgets against the local backend.
class HistoryEndToEndTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void browseTheHistory_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void browseTheHistory() {
    QFETCH(bool, dark);
    XVFB_CHILD_OR_RETURN("PICTAVO_HISTORY_E2E_CHILD", "browseTheHistory");
    run(dark);
  }

 private:
  static void shot(QWidget& window, const QString& name, bool dark) {
    themeshots::shotBesideTest(window,
                               "e2e-history-" + name + (dark ? "-dark" : "-light") + ".png");
  }

  // count generations, newest first, each with its own coloured pictures (every sixth with
  // four) in the backend's storage.
  static bool addGenerations(TestEnvironment& env, const QString& uid, int count) {
    auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(env.backend().storage());
    if (!storage) return false;
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    // Ids of this run only: the disk cache outlives a run, and another run's files under the
    // same id would stand in for these pictures.
    const QString run = QUuid::createUuid().toString(QUuid::Id128).left(8);
    for (int i = 0; i < count; ++i) {
      QVariantList outputs;
      for (int k = 0; k < (i % 6 == 1 ? 4 : 1); ++k) {
        const QString path = QStringLiteral("e2e/%1-%2.png").arg(i).arg(k);
        const QColor colour = QColor::fromHsv((i * 29 + k * 80) % 360, 150, 210);
        if (storage->write(path, testimages::pngBytes(colour, QSize(600, 400 + 100 * (i % 3))),
                           "image/png"))
          return false;
        outputs << storage->publicUrl(path);
      }
      env.backend().store().setDocument(
          QStringLiteral("users/%1/generations/e2e%2-%3").arg(uid, run).arg(i, 3, 10, QChar('0')),
          {{"status", "completed"},
           {"prompt", QStringLiteral("A lighthouse on a cliff, picture %1").arg(i)},
           {"modelName", "Text Model"},
           {"numImages", qint64(outputs.size())},
           {"aspectRatio", "3:2"},
           {"creditCost", qint64(4)},
           {"outputImageUrls", outputs},
           {"generatedAt", backend::timestampValue(base.addSecs(-60 * i))}});
    }
    return true;
  }

  // The cards in view have their thumbnails, scaled for the card.
  static bool cardsInViewReady(HistoryView& grid) {
    const auto [first, last] = grid.rowsInView();
    if (last < first) return false;
    const auto& thumbnails = HistoryService::shared().loadedThumbnails();
    for (int row = first; row <= last; ++row)
      if (!thumbnails.contains(*grid.gridModel().generations()[row].id)) return false;
    return grid.card().thumbnailCache().pendingCount() == 0;
  }

  void run(bool dark) {
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    TestEnvironment env;
    QVERIFY(env.isReady());
    const QString uid = viewsfixture::signInApp(env, "history-e2e@example.com");
    QVERIFY(!uid.isEmpty());
    QVERIFY(addGenerations(env, uid, 36));
    pickerfixture::setAppearance(dark);

    WorkspaceStore& workspace = env.context().service<WorkspaceStore>();
    QVERIFY(waitUntil([&] { return workspace.activeSession(); }, 10000));
    QMainWindow window;
    auto* main = new MainView(env.context(), &window);
    window.setCentralWidget(main);
    window.resize(1200, 800);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // The History tab: the newest cards with their pictures.
    workspace.openHistorySession();
    HistoryView* grid = nullptr;
    QVERIFY(waitUntil([&] { return (grid = main->findChild<HistoryView*>()) != nullptr; }));
    HistoryService& history = HistoryService::shared();
    QVERIFY(waitUntil([&] { return history.generations().size() == 36; }, 10000));
    QVERIFY(waitUntil([&] { return cardsInViewReady(*grid); }, 20000));
    shot(window, "grid", dark);

    // A scroll to the middle: the cards that come into view load their thumbnails.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum() / 2);
    QVERIFY(waitUntil([&] { return cardsInViewReady(*grid); }, 20000));
    shot(window, "scrolled", dark);

    // A click on a card with four pictures opens its detail.
    const auto [first, last] = grid->rowsInView();
    int row = first;
    while (row <= last && grid->gridModel().generations()[row].outputImageUrls.size() < 4) ++row;
    QVERIFY(row <= last);
    const QRectF card = grid->cardRect(row);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      (card.topLeft() + QPointF(card.width() / 2, card.width() / 2)).toPoint());
    auto* detail = qobject_cast<GenerationDetailView*>(grid->detailDialog());
    QVERIFY(detail);
    QVERIFY(QTest::qWaitForWindowActive(detail));
    QVERIFY(waitUntil([&] { return detail->isShowingImage(); }, 20000));
    QCOMPARE(detail->currentGenerationIndex(), row);
    shot(*detail, "detail", dark);

    // Right steps through the four variations, then on to the next generation: only keys typed
    // into the active dialog count, and only the variations it has loaded are stepped through.
    QVERIFY(waitUntil([&] { return detail->currentImages().size() == 4; }, 20000));
    // With no window manager, a slow (instrumented) run can see the dialog's activation lost
    // and the main window keep the focus (which qWaitForWindowActive counts as the dialog's, its
    // transient child); the keys need the dialog itself active, so it asks until it is.
    QVERIFY(waitUntil(
        [&] {
          if (QApplication::activeWindow() == detail) return true;
          detail->activateWindow();
          QTest::qWait(100);
          return QApplication::activeWindow() == detail;
        },
        10000));
    for (int step = 1; step <= 3; ++step) {
      QTest::keyClick(detail, Qt::Key_Right);
      QCOMPARE(detail->currentImageIndex(), step);
    }
    QTest::keyClick(detail, Qt::Key_Right);
    QCOMPARE(detail->currentGenerationIndex(), row + 1);
    QVERIFY(waitUntil([&] { return detail->isShowingImage(); }, 20000));
    const QString reached = *grid->gridModel().generations()[row + 1].id;
    QCOMPARE(detail->lastViewedGenerationId(), reached);
    shot(*detail, "stepped", dark);

    // The download: the file in Downloads and the toast offering it.
    detail->download();
    waitForFileWrites();
    QVERIFY(detail->toast().isShowing());
    QCOMPARE(detail->toast().message(), QString("Downloaded"));
    const QString saved = detail->toast().downloadedFilePath().value_or(QString());
    QVERIFY(QFileInfo::exists(saved));
    QCOMPARE(QFileInfo(saved).absolutePath(),
             QFileInfo(platform::downloadsFolder()).absoluteFilePath());
    QVERIFY(QFileInfo(saved).fileName().startsWith("Pictavo_"));
    shot(*detail, "downloaded", dark);

    // Escape closes it; the grid scrolls to the generation last shown, centred.
    grid->verticalScrollBar()->setValue(0);
    QTest::keyClick(detail, Qt::Key_Escape);
    // The dialog goes with a deferred delete, which only a real wait delivers.
    QTRY_VERIFY_WITH_TIMEOUT(!grid->detailDialog(), 5000);
    QVERIFY(waitUntil(
        [&] {
          return grid->verticalScrollBar()->value() > 0 &&
                 grid->scrollBackAnimation()->state() == QAbstractAnimation::Stopped;
        },
        5000));
    const QRectF back = grid->cardRect(grid->gridModel().rowOf(reached));
    QVERIFY(qAbs(back.center().y() - grid->viewport()->height() / 2.0) <= 1 ||
            grid->verticalScrollBar()->value() == grid->verticalScrollBar()->maximum());
    QVERIFY(waitUntil([&] { return cardsInViewReady(*grid); }, 20000));
    shot(window, "back", dark);
    pickerfixture::setAppearance(false);
  }
};

QTEST_MAIN(HistoryEndToEndTest)
#include "tst_history_endtoend.moc"
