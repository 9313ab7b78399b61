/*
 * Drives the output half of the floating panel through real widgets: the preview window, the
 * temporary picture copies behind it, dragging out, the result tiles, the output column and the
 * panel's keys. The preview window is one shared object, so state is reset around each test, and
 * log lines captured per test show which path the code took. Real drags and timed file removals
 * are replaced by hooks that record into members, which the tests then inspect or run themselves.
 * Copies are made on a background pool and reported through the event loop, so tests poll, wait on
 * a signal spy, or drain the pool and then the posted events. Each picture has a plain colour of
 * its own, and the colour read back tells which result is being shown.
 */
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThreadPool>
#include <QUrl>

#include "FloatingOutputsFixture.h"
#include "ThemeShots.h"
#include "platform/ImageDecoder.h"
#include "platform/Log.h"
#include "platform/PreviewPanel.h"
#include "platform/PrivateTempFolder.h"
#include "services/FalAIError.h"
#include "services/SettingsManager.h"
#include "support/FileWrites.h"
#include "support/TestEnvironment.h"
#include "support/TestImages.h"
#include "views/common/CircleIconButton.h"
#include "views/floating/FloatingDraggableImageView.h"
#include "views/floating/FloatingOutputBox.h"
#include "views/floating/FloatingPanelHost.h"
#include "views/floating/FloatingPanelQuickLook.h"
#include "views/floating/MultiOutputView.h"
#include "views/floating/PreviewFileItem.h"
#include "views/floating/QuickLookCoordinator.h"
#include "views/floating/QuickLookCopyStore.h"
#include "workspace/ModelSession.h"

using namespace floatingoutputs;

class FloatingOutputsTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Qt Test runs init before and cleanup after each test function, and again for each row of a
  // _data function, so rows do not see each other's recordings.
  void init();
  void cleanup();

  // The preview window and its coordinator.
  void previewShowsTheFileTitledWithItsName();
  void previewKeys_data();
  void previewKeys();
  void showPanelOnAVisibleWindowOnlyReloads();
  void updateURLWhileHiddenOnlyStores();
  void anotherCoordinatorTakesControl();
  void previewLooksRightInLightAndDark();

  // The preview copies.
  void copiesKeepTheTenNewest();
  void cachedCopyIsReusedUntilItsFileGoes();
  void copyContentIsPng_data();
  void copyContentIsPng();
  void precacheRecordsInOrder();
  void precacheKeepsACopyWrittenMeanwhile();
  void precacheOfAStaleBatchIsDropped();
  void precacheAfterTheStoreIsGoneDeliversNothing();
  void removeAllDeletesEveryCopy();

  // Dragging an image out.
  void dragGesture_data();
  void dragGesture();
  void dragCopyKeepsItsBytesAndFormat_data();
  void dragCopyKeepsItsBytesAndFormat();
  void dragCopyGoesAfterTheDragEnds();
  void dragWithNothingToWriteFails();

  // The result tiles.
  void tileLayout_data();
  void tileLayout();
  void tilesShowAtMostFourAndReportTheirPosition();
  void tilesKeepEachResultsOwnURLAndBytes();
  void tileDownloadReportsTheSavedFile();
  void downloadButtonFollowsThePointer();

  // The output column.
  void outputBoxStates_data();
  void outputBoxStates();
  void outputBoxPreviewButtonAndTiles();
  void outputBoxLooksRightInLightAndDark();

  // Quick Look and the panel's keys.
  void panelKeys_data();
  void panelKeys();
  void spaceTogglesQuickLookOff();
  void spaceLeavesAnotherScreensPreviewOpen();
  void tapOpensQuickLookAndReusesItsCopy();
  void arrowsInsideQuickLookStepTheVariation();
  void precacheServesTheNextOpen();
  void lateCopiesOfEarlierResultsAreDropped();
  void cleanupClosesAndDeletesEverything();
  void monitorClearsFieldFocusAfterShow();

 private:
  // One folder for the whole run: the test object outlives its test functions, so pictures written
  // by one test are still there in the next.
  QTemporaryDir m_dir;
  // Optional so that a capture can begin in init and end in cleanup; a log line from one test can
  // then not satisfy a check in another.
  std::optional<pictavo::LogCapture> m_log;
  // Filled by the drag hook, one entry per drag, in step with m_draggedFiles and m_draggedBytes:
  // the same index means the same drag.
  QList<Qt::DropActions> m_offered;
  QList<QString> m_draggedFiles;
  // Read while the drag is running, so the content can still be compared after the file has been
  // removed.
  QList<QByteArray> m_draggedBytes;
  // The delay in milliseconds and the removal itself, for each scheduled cleanup. Nothing runs
  // them by itself: a dragged file stays until the test calls its removal.
  QList<std::pair<int, std::function<void()>>> m_cleanups;
};

void FloatingOutputsTest::init() {
  resetPreview();
  m_log.emplace();
  m_offered.clear();
  m_draggedFiles.clear();
  m_draggedBytes.clear();
  m_cleanups.clear();
  // Takes the place of the real drag, which would sit in its own event loop until the mouse button
  // is released. Returning CopyAction plays a target that accepted a copy.
  imagefiledrag::setRunnerForTesting([this](QDrag& drag, Qt::DropActions offered) {
    m_offered.append(offered);
    // value(0) yields an empty URL when the drag carries none, so a missing file shows up as an
    // empty path in a comparison instead of an out-of-range access.
    const QString path = drag.mimeData()->urls().value(0).toLocalFile();
    m_draggedFiles.append(path);
    m_draggedBytes.append(fileBytes(path));
    return Qt::CopyAction;
  });
  // Keeps the removal instead of starting a timer, so tests can check the delay without waiting
  // for it and can look at the file before and after.
  imagefiledrag::setCleanupSchedulerForTesting([this](int delayMs, std::function<void()> removal) {
    m_cleanups.append({delayMs, std::move(removal)});
  });
}

void FloatingOutputsTest::cleanup() {
  resetPreview();
  // Both hooks capture this, so empty functions take them out again before the test object can go
  // away.
  imagefiledrag::setRunnerForTesting({});
  imagefiledrag::setCleanupSchedulerForTesting({});
  m_log.reset();
}

// ---- The preview window ------------------------------------------------------------------

void FloatingOutputsTest::previewShowsTheFileTitledWithItsName() {
  const QString path =
      pngFile(m_dir.path(), QStringLiteral("Pictavo_FloatingPanel_0A1B2C3D.png"), Qt::red);
  // Given as a file URL here, while other tests pass a plain path; either way the item below must
  // report the local path.
  QuickLookCoordinator coordinator(QUrl::fromLocalFile(path).toString());
  // Whatever index the window asks for, the item is the current file.
  for (int index : {0, 1, 7}) {
    auto item = coordinator.previewItemAt(*PreviewPanel::shared(), index);
    QCOMPARE(item->previewItemPath(), path);
    QCOMPARE(item->previewItemTitle(), QStringLiteral("Pictavo_FloatingPanel_0A1B2C3D.png"));
  }
  QCOMPARE(coordinator.numberOfPreviewItems(*PreviewPanel::shared()), 1);

  PreviewPanel* panel = PreviewPanel::shared();
  // The spy has to exist before the panel is shown, or a picture that arrives early would go
  // uncounted.
  QSignalSpy shown(panel, &PreviewPanel::imageShown);
  coordinator.showPanel();
  QVERIFY(PreviewPanel::isSharedVisible());
  QVERIFY(shown.wait());
  QCOMPARE(shown.first().first().toString(), path);
  QCOMPARE(panel->windowTitle(), QStringLiteral("Pictavo_FloatingPanel_0A1B2C3D.png"));
  QCOMPARE(panel->paintedFile(), path);
  QVERIFY(panel->windowFlags() & Qt::Tool);
  // The picture is on screen, fitted (never enlarged: the 40 x 30 file stays that size).
  const QImage grabbed = panel->grab().toImage();
  // Two samples are enough: the centre must be the picture and a point near the corner must be the
  // background around it.
  QCOMPARE(grabbed.pixelColor(grabbed.width() / 2, grabbed.height() / 2), QColor(Qt::red));
  QVERIFY(grabbed.pixelColor(5, 5) != QColor(Qt::red));
  // Polled for, because the line may be logged later than the picture is painted.
  QTRY_VERIFY(m_log->contains(QStringLiteral("🎯 Panel made key window")));
}

// rights and lefts are how often each arrow callback must run. An empty logLine means that the row
// checks no log line.
void FloatingOutputsTest::previewKeys_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("rights");
  QTest::addColumn<int>("lefts");
  QTest::addColumn<bool>("staysOpen");
  QTest::addColumn<QString>("logLine");
  QTest::addColumn<bool>("autoRepeat");

  QTest::newRow("right") << int(Qt::Key_Right) << 1 << 0 << true
                         << QStringLiteral("➡️ Right arrow in Quick Look") << false;
  QTest::newRow("left") << int(Qt::Key_Left) << 0 << 1 << true
                        << QStringLiteral("⬅️ Left arrow in Quick Look") << false;
  QTest::newRow("space closes") << int(Qt::Key_Space) << 0 << 0 << false
                                << QStringLiteral(
                                       "⌨️ Space pressed in Quick Look - closing panel")
                                << false;
  QTest::newRow("escape closes") << int(Qt::Key_Escape) << 0 << 0 << false << QString() << false;
  QTest::newRow("up is left alone") << int(Qt::Key_Up) << 0 << 0 << true << QString() << false;
  QTest::newRow("return is left alone")
      << int(Qt::Key_Return) << 0 << 0 << true << QString() << false;
  // The Space that opened the preview, still held, repeats into it.
  QTest::newRow("held space keeps it open")
      << int(Qt::Key_Space) << 0 << 0 << true << QString() << true;
}

void FloatingOutputsTest::previewKeys() {
  QFETCH(int, key);
  QFETCH(int, rights);
  QFETCH(int, lefts);
  QFETCH(bool, staysOpen);
  QFETCH(QString, logLine);
  QFETCH(bool, autoRepeat);

  const QString path = pngFile(m_dir.path(), QStringLiteral("keys.png"), Qt::blue);
  // The callbacks write to these by reference, so they are declared before the coordinator: locals
  // are destroyed in reverse order, and a callback made while it goes would still find them alive.
  int right = 0;
  int left = 0;
  int closed = 0;
  // Records, at the moment onClose runs, whether the Space line was already logged. It stays false
  // in rows where nothing closes, so the check further down holds for those as well.
  bool spaceLoggedBeforeClose = false;
  QuickLookCoordinator coordinator(
      path,
      [&] {
        ++closed;
        spaceLoggedBeforeClose =
            m_log->contains(QStringLiteral("⌨️ Space pressed in Quick Look - closing panel"));
      },
      [&] { ++left; }, [&] { ++right; });
  coordinator.showPanel();
  PreviewPanel* panel = PreviewPanel::shared();
  if (autoRepeat) {
    // keyClick sends fresh presses, so a repeat is built by hand; the last argument marks the
    // event as auto-repeated, which is all that sets this row apart from "space closes".
    QKeyEvent held(QEvent::KeyPress, key, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(panel, &held);
  } else {
    QTest::keyClick(panel, Qt::Key(key));
  }

  QCOMPARE(right, rights);
  QCOMPARE(left, lefts);
  QCOMPARE(panel->isVisible(), staysOpen);
  // Closing ends the coordinator's control, and only that calls onClose.
  QCOMPARE(closed, staysOpen ? 0 : 1);
  // Together with the log check below, this pins the order for Space: the window closes and
  // onClose runs first, and the line is logged after that.
  QVERIFY(!spaceLoggedBeforeClose);
  if (!logLine.isEmpty()) QVERIFY(m_log->contains(logLine));
}

// Moves the window away from where it opened, then changes the file and calls showPanel again. An
// unchanged position and a single 🎯 line prove that the opening steps were not repeated.
void FloatingOutputsTest::showPanelOnAVisibleWindowOnlyReloads() {
  const QString first = pngFile(m_dir.path(), QStringLiteral("a.png"), Qt::red);
  const QString second = pngFile(m_dir.path(), QStringLiteral("b.png"), Qt::green);
  QuickLookCoordinator coordinator(first);
  coordinator.showPanel();
  PreviewPanel* panel = PreviewPanel::shared();
  QSignalSpy shown(panel, &PreviewPanel::imageShown);
  panel->move(123, 77);
  // Read back instead of assuming (123, 77), because the window system may place the window
  // elsewhere.
  const QPoint where = panel->pos();
  // Waits until the opening has logged its line, so that a second one counted at the end can come
  // from nothing but the second showPanel.
  QTRY_COMPARE(m_log->startingWith(QStringLiteral("🎯")).size(), 1);
  // The first picture painted before the second is asked for: its paint, still due, would
  // answer the wait for the second.
  QTRY_VERIFY(!shown.isEmpty() && shown.last().at(0).toString() == first);

  shown.clear();
  coordinator.updateURL(second);
  QVERIFY(shown.wait());
  QCOMPARE(panel->paintedFile(), second);
  coordinator.showPanel();
  // Gives anything the second showPanel may have posted a chance to run before the test claims
  // that nothing changed.
  QCoreApplication::processEvents();
  QCOMPARE(panel->pos(), where);
  QCOMPARE(m_log->startingWith(QStringLiteral("🎯")).size(), 1);
}

// A closed window must not load what it cannot show: the coordinator takes the new path at once,
// the window keeps the old one, and the next showPanel brings them together.
void FloatingOutputsTest::updateURLWhileHiddenOnlyStores() {
  const QString first = pngFile(m_dir.path(), QStringLiteral("c.png"), Qt::red);
  const QString second = pngFile(m_dir.path(), QStringLiteral("d.png"), Qt::green);
  PreviewPanel* panel = PreviewPanel::shared();
  QSignalSpy shown(panel, &PreviewPanel::imageShown);
  QuickLookCoordinator coordinator(first);
  coordinator.showPanel();
  QVERIFY(shown.wait());
  panel->closePanel();

  coordinator.updateURL(second);
  QCOMPARE(coordinator.fileURL(), second);
  // The split state: the coordinator already holds d.png while the window still has c.png.
  QCOMPARE(panel->shownFile(), first);
  coordinator.showPanel();
  QVERIFY(shown.wait());
  QCOMPARE(panel->paintedFile(), second);
  QCOMPARE(panel->windowTitle(), QStringLiteral("d.png"));
}

void FloatingOutputsTest::anotherCoordinatorTakesControl() {
  const QString first = pngFile(m_dir.path(), QStringLiteral("e.png"), Qt::red);
  const QString second = pngFile(m_dir.path(), QStringLiteral("f.png"), Qt::green);
  int firstClosed = 0;
  int firstRight = 0;
  int secondRight = 0;
  // The callbacks come in the order close, left, right, and {} leaves one out.
  QuickLookCoordinator one(
      first, [&] { ++firstClosed; }, {}, [&] { ++firstRight; });
  QuickLookCoordinator two(second, {}, {}, [&] { ++secondRight; });
  one.showPanel();
  two.showPanel();
  // Losing the window to another coordinator counts as closing for the first one, although the
  // window itself stays open.
  QCOMPARE(firstClosed, 1);
  QCOMPARE(PreviewPanel::shared()->controller(), &two);
  QCOMPARE(PreviewPanel::shared()->shownFile(), second);
  // Sent to the shared window, which must pass it to the coordinator now in control and not to the
  // one it was opened for.
  QTest::keyClick(PreviewPanel::shared(), Qt::Key_Right);
  QCOMPARE(firstRight, 0);
  QCOMPARE(secondRight, 1);
}

// A 1600 x 1000 gradient is used so that scaling and clipping can be seen in the shots, which a
// plain colour would hide.
void FloatingOutputsTest::previewLooksRightInLightAndDark() {
  TestEnvironment env;
  QVERIFY(env.isReady());
  auto& settings = env.context().service<SettingsManager>();
  QApplication::setPalette(SettingsManager::lightPalette());
  // Larger than the window, so it is fitted.
  QImage large(1600, 1000, QImage::Format_RGB32);
  // The divisors keep the channels within 0 to 255: x / 7 ends at 1599 / 7 = 228 and y / 4 at 999
  // / 4 = 249.
  for (int y = 0; y < large.height(); ++y)
    for (int x = 0; x < large.width(); ++x) large.setPixel(x, y, qRgb(x / 7, y / 4, 160));
  const QString path = QDir(m_dir.path()).filePath(QStringLiteral("Pictavo_Preview_5E6F7A8B.png"));
  QVERIFY(large.save(path));
  PreviewPanel* panel = PreviewPanel::shared();
  QSignalSpy shown(panel, &PreviewPanel::imageShown);
  QuickLookCoordinator coordinator(path);
  coordinator.showPanel();
  QVERIFY(shown.wait());
  const QString problem =
      themeshots::lightDarkLight(settings, *panel, QStringLiteral("preview-window"));
  // The helper answers with a description of what went wrong, and an empty text means success, so
  // the text doubles as the failure message.
  QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// Writes eleven copies against a limit of ten: the copy for key 0 must leave both the list and the
// disk, while keys 1 to 10 stay, oldest first.
void FloatingOutputsTest::copiesKeepTheTenNewest() {
  QuickLookCopyStore store(QStringLiteral("Pictavo_FloatingPanel_"));
  QStringList written;
  for (int key = 0; key < 11; ++key) {
    // A different shade per key; the largest is 10 * 20 = 200, still a valid channel value.
    const auto copy = store.writeCopy(key, picture(QColor(key * 20, 0, 0)));
    QVERIFY2(copy.ok(), qPrintable(copy.error));
    written.append(copy.path);
  }
  QCOMPARE(store.files(), written.mid(1));
  QVERIFY(!QFileInfo::exists(written.first()));
  for (const QString& path : written.mid(1)) QVERIFY(QFileInfo::exists(path));
  // Copies live in the run's private folder, named prefix + 8 upper-case UUID characters.
  const QFileInfo last(written.last());
  QCOMPARE(last.absolutePath(),
           QFileInfo(platform::PrivateTempFolder::shared().path()).absoluteFilePath());
  QVERIFY(QRegularExpression(QStringLiteral("^Pictavo_FloatingPanel_[0-9A-F]{8}\\.png$"))
              .match(last.fileName())
              .hasMatch());
  // Later tests count the files with this prefix in the same private folder, so each test has to
  // leave none behind.
  store.removeAll();
}

// Follows one key through its life: cached, evicted by newer copies, written again under a new
// name, and at last forgotten by a new batch while its file stays.
void FloatingOutputsTest::cachedCopyIsReusedUntilItsFileGoes() {
  QuickLookCopyStore store(QStringLiteral("Pictavo_Preview_"));
  const QString first = store.writeCopy(0, picture(Qt::red)).path;
  // The expected value is wrapped in an optional because QCOMPARE wants the same type on both
  // sides.
  QCOMPARE(store.cachedCopy(0), std::optional<QString>(first));
  QCOMPARE(store.cachedCopy(1), std::nullopt);
  // Ten more copies evict the first: its entry no longer counts and a new copy is written.
  for (int key = 1; key <= 10; ++key) store.writeCopy(key, picture(Qt::green));
  // Keys 0 to 10 make eleven copies, one more than is kept, so the oldest file went. A cached path
  // whose file is gone must not be handed out.
  QCOMPARE(store.cachedCopy(0), std::nullopt);
  const QString rewritten = store.writeCopy(0, picture(Qt::red)).path;
  QVERIFY(rewritten != first);
  QCOMPARE(centreColour(rewritten), QColor(Qt::red));
  // Writing key 0 again made an eleventh copy once more, so the oldest one left, that of key 1,
  // went in its turn and the number stays at the limit.
  QCOMPARE(store.files().size(), QuickLookCopyStore::kMaxCopies);
  // A new batch forgets the cache but keeps the files.
  store.startBatch();
  QCOMPARE(store.cachedCount(), 0);
  QCOMPARE(store.cachedCopy(0), std::nullopt);
  QVERIFY(QFileInfo::exists(rewritten));
  store.removeAll();
}

// keptAsTheyAre is true for PNG bytes alone. The other rows need a fresh encoding of the image:
// nothing to copy, another format, or bytes that are no picture.
void FloatingOutputsTest::copyContentIsPng_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<bool>("keptAsTheyAre");
  const QImage image = picture(Qt::red);
  QTest::newRow("no bytes") << QByteArray() << false;
  QTest::newRow("png bytes") << testimages::encoded(picture(Qt::red), "PNG") << true;
  QTest::newRow("jpeg bytes") << testimages::encoded(picture(Qt::red), "JPEG") << false;
  QTest::newRow("not an image") << QByteArray("hello") << false;
}

void FloatingOutputsTest::copyContentIsPng() {
  QFETCH(QByteArray, bytes);
  QFETCH(bool, keptAsTheyAre);
  QuickLookCopyStore store(QStringLiteral("Pictavo_FloatingPanel_"));
  // The image and the bytes go in together: the bytes are used when they are already PNG, and the
  // image is what can be encoded when they are not.
  const auto copy = store.writeCopy(0, picture(Qt::red), bytes);
  QVERIFY(copy.ok());
  const QByteArray written = fileBytes(copy.path);
  // The eight-byte PNG signature, checked on the content because the .png suffix alone proves
  // nothing.
  QVERIFY(written.startsWith("\x89PNG\r\n\x1a\n"));
  // Works in both directions: PNG bytes must come through unchanged, and in the other rows the
  // file must differ from what was passed in.
  QCOMPARE(written == bytes, keptAsTheyAre);
  QCOMPARE(centreColour(copy.path), QColor(Qt::red));
  store.removeAll();
}

void FloatingOutputsTest::precacheRecordsInOrder() {
  QuickLookCopyStore store(QStringLiteral("Pictavo_FloatingPanel_"));
  const QList<QImage> images{picture(Qt::red), picture(Qt::green), picture(Qt::blue)};
  // Empty until the callback runs, which keeps "not called yet" apart from "called with 0".
  std::optional<int> doneWith;
  // The empty second argument means that there are no ready bytes, so each copy is encoded from
  // its image. The callback writes to a local, so the test must not finish before it has run.
  store.precache(images, {}, [&](int count) { doneWith = count; });
  QTRY_VERIFY(doneWith.has_value());
  QCOMPARE(*doneWith, 3);
  QCOMPARE(store.files().size(), 3);
  const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
  for (int key = 0; key < 3; ++key) {
    QVERIFY(store.cachedCopy(key));
    // The order matters because eviction takes the oldest entry first; it must follow the
    // variations and not whichever encoding happened to finish first.
    QCOMPARE(*store.cachedCopy(key), store.files()[key]);  // recorded in their order
    QCOMPARE(centreColour(*store.cachedCopy(key)), colours[key]);
  }
  store.removeAll();
}

// Both the background batch and the direct write produce a copy for key 0. The direct one may
// already be on show, so it must win and the other file must vanish.
void FloatingOutputsTest::precacheKeepsACopyWrittenMeanwhile() {
  QuickLookCopyStore store(QStringLiteral("Pictavo_FloatingPanel_"));
  std::optional<int> doneWith;
  store.precache({picture(Qt::red), picture(Qt::green)}, {}, [&](int count) { doneWith = count; });
  // A tile clicked before the copies are recorded writes its own at once.
  const QString onDemand = store.writeCopy(0, picture(Qt::red)).path;
  QTRY_VERIFY(doneWith.has_value());
  // Still 2, although key 0 kept the copy it already had.
  QCOMPARE(*doneWith, 2);
  QCOMPARE(store.cachedCopy(0), std::optional<QString>(onDemand));
  QCOMPARE(store.files().size(), 2);
  // Lists the folder itself, because a surplus file that the store has lost track of would not
  // appear in files(). The two are the direct copy for key 0 and the batch's copy for key 1.
  const QStringList left = QDir(platform::PrivateTempFolder::shared().path())
                               .entryList({QStringLiteral("Pictavo_FloatingPanel_*")});
  QCOMPARE(left.size(), 2);
  store.removeAll();
}

// Two batches overlap and both use key 0, so without telling them apart a late red copy could be
// served for the blue result.
void FloatingOutputsTest::precacheOfAStaleBatchIsDropped() {
  QuickLookCopyStore store(QStringLiteral("Pictavo_FloatingPanel_"));
  bool staleDone = false;
  store.precache({picture(Qt::red), picture(Qt::green)}, {}, [&](int) { staleDone = true; });
  store.startBatch();  // other results arrived before the copies were recorded
  std::optional<int> doneWith;
  store.precache({picture(Qt::blue)}, {}, [&](int count) { doneWith = count; });
  QTRY_VERIFY(doneWith.has_value());
  // The order is important: first the workers finish, then the events they posted are delivered.
  // After both, the stale batch has had its chance to report, and its silence means something.
  platform::ImageDecoder::workPool()->waitForDone();
  QCoreApplication::sendPostedEvents();
  QCOMPARE(*doneWith, 1);
  QVERIFY(!staleDone);
  QCOMPARE(store.files().size(), 1);
  QCOMPARE(centreColour(*store.cachedCopy(0)), QColor(Qt::blue));
  // The stale batch's files, written or not, are not left behind.
  const QStringList left = QDir(platform::PrivateTempFolder::shared().path())
                               .entryList({QStringLiteral("Pictavo_FloatingPanel_*")});
  QCOMPARE(left.size(), 1);
  store.removeAll();
}

// The store is destroyed at the end of the inner block, possibly with encodings still running. The
// counter lives outside that block, so a late callback would be counted and not write to a
// variable that is gone.
void FloatingOutputsTest::precacheAfterTheStoreIsGoneDeliversNothing() {
  int done = 0;
  {
    QuickLookCopyStore store(QStringLiteral("Pictavo_FloatingPanel_"));
    store.precache({picture(Qt::red), picture(Qt::green)}, {}, [&](int) { ++done; });
  }
  platform::ImageDecoder::workPool()->waitForDone();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  QCOMPARE(done, 0);
}

// Unlike startBatch, which forgets the cache and leaves the files, removeAll must clear the files,
// the list and the cache together.
void FloatingOutputsTest::removeAllDeletesEveryCopy() {
  QuickLookCopyStore store(QStringLiteral("Pictavo_FloatingPanel_"));
  const QString one = store.writeCopy(0, picture(Qt::red)).path;
  const QString two = store.writeCopy(1, picture(Qt::green)).path;
  store.removeAll();
  QVERIFY(!QFileInfo::exists(one));
  QVERIFY(!QFileInfo::exists(two));
  QVERIFY(store.files().isEmpty());
  QCOMPARE(store.cachedCount(), 0);
}

// ---- Dragging an image out ---------------------------------------------------------------

void FloatingOutputsTest::dragGesture_data() {
  // drags and clicks are the expected totals for one gesture, and in each row exactly one of them
  // is 1: a gesture ends as a drag or as a click, not both.
  QTest::addColumn<bool>("withImage");
  QTest::addColumn<QPointF>("moveTo");
  QTest::addColumn<bool>("releaseFirst");
  QTest::addColumn<int>("drags");
  QTest::addColumn<int>("clicks");

  const QPointF press(20, 20);
  // The limit has to be exceeded, so a move of exactly 5.0 is still a click.
  QTest::newRow("exactly 5.0 does not start") << true << press + QPointF(5, 0) << false << 0 << 1;
  // Neither axis reaches 5 here, yet the straight-line distance is √32, about 5.66. A test of each
  // axis alone would miss this drag.
  QTest::newRow("4 across 4 up starts") << true << press + QPointF(4, -4) << false << 1 << 0;
  QTest::newRow("no image never starts") << false << press + QPointF(40, 0) << false << 0 << 1;
  // The release ends the gesture and gives the click; the 40-pixel move after it, with no button
  // down, must not start from the old press.
  QTest::newRow("mouse-up forgets the press") << true << press + QPointF(40, 0) << true << 0 << 1;
}

void FloatingOutputsTest::dragGesture() {
  QFETCH(bool, withImage);
  QFETCH(QPointF, moveTo);
  QFETCH(bool, releaseFirst);
  QFETCH(int, drags);
  QFETCH(int, clicks);

  FloatingDraggableImageView view;
  view.resize(120, 100);
  if (withImage) view.setImage(picture(Qt::red));
  QSignalSpy clicked(&view, &FloatingDraggableImageView::clicked);
  const QPointF press(20, 20);
  sendMouse(view, QEvent::MouseButtonPress, press, Qt::LeftButton);
  if (releaseFirst) sendMouse(view, QEvent::MouseButtonRelease, press, Qt::NoButton);
  sendMouse(view, QEvent::MouseMove, moveTo, releaseFirst ? Qt::NoButton : Qt::LeftButton);
  // After a drag this release must not count as a click as well, which is why the second row
  // expects 0 clicks.
  if (!releaseFirst) sendMouse(view, QEvent::MouseButtonRelease, moveTo, Qt::NoButton);

  QCOMPARE(m_draggedFiles.size(), drags);
  QCOMPARE(clicked.size(), clicks);
  QVERIFY(!view.isDragging());
}

// Suffix and content follow the bytes that were passed in: JPEG and PNG go out untouched, and
// anything else is replaced by a PNG made from the image.
void FloatingOutputsTest::dragCopyKeepsItsBytesAndFormat_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("suffix");
  QTest::addColumn<bool>("keptAsTheyAre");
  QTest::addColumn<QString>("logLine");

  const QString cached = QStringLiteral("⚡ Using cached image data (no conversion)");
  const QString fallback = QStringLiteral("⏱️ PNG conversion (fallback): ");
  QTest::newRow("jpeg bytes end .jpg")
      << testimages::encoded(picture(Qt::red), "JPEG") << "jpg" << true << cached;
  QTest::newRow("png bytes") << testimages::encoded(picture(Qt::red), "PNG") << "png" << true
                             << cached;
  QTest::newRow("no bytes: png of the image") << QByteArray() << "png" << false << fallback;
  QTest::newRow("unknown bytes: png of the image")
      << QByteArray("GIF89a...") << "png" << false << fallback;
}

void FloatingOutputsTest::dragCopyKeepsItsBytesAndFormat() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, suffix);
  QFETCH(bool, keptAsTheyAre);
  QFETCH(QString, logLine);

  QWidget source;
  // The scheduled removal is held back by the hook, so the file can still be examined after the
  // drag has returned.
  QVERIFY(runImageFileDrag(&source, picture(Qt::red), bytes, QStringLiteral("Pictavo_")));
  QCOMPARE(m_draggedFiles.size(), 1);
  const QFileInfo file(m_draggedFiles.first());
  QCOMPARE(file.suffix(), suffix);
  QVERIFY(QRegularExpression(QStringLiteral("^Pictavo_[0-9A-F]{8}\\."))
              .match(file.fileName())
              .hasMatch());
  // In the private folder, never Downloads.
  QCOMPARE(file.absolutePath(),
           QFileInfo(platform::PrivateTempFolder::shared().path()).absoluteFilePath());
  QCOMPARE(m_draggedBytes.first() == bytes, keptAsTheyAre);
  if (!keptAsTheyAre) QVERIFY(m_draggedBytes.first().startsWith("\x89PNG"));
  QVERIFY(!m_log->startingWith(logLine).isEmpty());
  // Both actions are offered, leaving the choice to the drop target.
  QCOMPARE(m_offered.first(), Qt::DropActions(Qt::CopyAction | Qt::MoveAction));
  // The hook has taken over the removals, so they are run here to delete the dragged file.
  for (auto& [delay, removal] : m_cleanups) removal();
}

// Two drags in a row from one view, each with its own file and its own removal, so that the
// removal due for the first cannot take the file of the second.
void FloatingOutputsTest::dragCopyGoesAfterTheDragEnds() {
  FloatingDraggableImageView view;
  view.resize(120, 100);
  view.setImage(picture(Qt::red));
  // From (10, 10) to (40, 10) is 30, well past the limit, so each round starts a drag. The new
  // press begins a new gesture even though no release came in between.
  for (int drag = 0; drag < 2; ++drag) {
    sendMouse(view, QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, QPointF(40, 10), Qt::LeftButton);
  }
  QCOMPARE(m_draggedFiles.size(), 2);
  QVERIFY(m_draggedFiles[0] != m_draggedFiles[1]);
  // Each copy is there for its drag and is scheduled to go 2.0 s after its drag has ended.
  QCOMPARE(m_cleanups.size(), 2);
  // Both files are still there after both drags: ending a drag schedules the removal but does not
  // carry it out.
  for (const QString& path : m_draggedFiles) QVERIFY(QFileInfo::exists(path));
  for (auto& [delay, removal] : m_cleanups) {
    QCOMPARE(delay, 2000);
    removal();
  }
  for (const QString& path : m_draggedFiles) QVERIFY(!QFileInfo::exists(path));
  QCOMPARE(
      m_log->startingWith(QStringLiteral("🗑️ Floating Panel: Temp file cleaned up")).size(),
      2);
  QCOMPARE(m_log->startingWith(QStringLiteral("📁 Floating Panel: Dragging real file: ")).size(), 2);
}

// With neither bytes nor an image there is no content for a file, so the call returns false before
// a drag is started or a removal is scheduled.
void FloatingOutputsTest::dragWithNothingToWriteFails() {
  QWidget source;
  QVERIFY(!runImageFileDrag(&source, QImage(), QByteArray(), QStringLiteral("Pictavo_")));
  QVERIFY(m_draggedFiles.isEmpty());
  QVERIFY(m_cleanups.isEmpty());
  QVERIFY(m_log->contains(QStringLiteral("❌ Failed to convert image to PNG")));
}

// ---- The result tiles --------------------------------------------------------------------

void FloatingOutputsTest::tileLayout_data() {
  QTest::addColumn<int>("count");
  QTest::addColumn<QSizeF>("area");
  QTest::addColumn<QList<QRectF>>("cells");

  const QSizeF area(180, 190);
  QTest::newRow("none") << 0 << area << QList<QRectF>();
  QTest::newRow("one takes everything") << 1 << area << QList<QRectF>{{0, 0, 180, 190}};
  // A gap of 2 at the sides and between the tiles leaves (180 - 3 * 2) / 2 = 87 for each, and the
  // second starts at 2 + 87 + 2 = 91. The height is 190 - 2 * 2 = 186.
  QTest::newRow("two share a row") << 2 << area << QList<QRectF>{{2, 2, 87, 186}, {91, 2, 87, 186}};
  // The first tile spans the row at 180 - 4 = 176. Each row is (190 - 4) / 2 = 93 high, so the
  // second starts at 2 + 93 + 2 = 97 and ends at 190, the lower edge of the area.
  QTest::newRow("three: 180 x 190 gives 93")
      << 3 << area << QList<QRectF>{{2, 2, 176, 93}, {2, 97, 87, 93}, {91, 97, 87, 93}};
  // Two squares of 88 and a gap of 2 make a block of 178. Centred, it leaves (180 - 178) / 2 = 1
  // at the side and (190 - 178) / 2 = 6 at the top, so the second column starts at 91 and the
  // second row at 96.
  QTest::newRow("four: squares centred")
      << 4 << area
      << QList<QRectF>{{1, 6, 88, 88}, {91, 6, 88, 88}, {1, 96, 88, 88}, {91, 96, 88, 88}};
  // The fifth result gets no rectangle, and the first four lie just as they do without it.
  QTest::newRow("five show four") << 5 << area
                                  << QList<QRectF>{{1, 6, 88, 88},
                                                   {91, 6, 88, 88},
                                                   {1, 96, 88, 88},
                                                   {91, 96, 88, 88}};
}

void FloatingOutputsTest::tileLayout() {
  QFETCH(int, count);
  QFETCH(QSizeF, area);
  QFETCH(QList<QRectF>, cells);
  QCOMPARE(MultiOutputView::cellRects(count, area), cells);
}

// Five results go in to show the cap at four tiles; each tile must then report its own position,
// in the order clicked.
void FloatingOutputsTest::tilesShowAtMostFourAndReportTheirPosition() {
  QList<int> taps;
  MultiOutputView view(results(5), {}, [&](int index) { taps.append(index); });
  view.resize(180, 190);
  QCOMPARE(view.tileCount(), 4);
  for (int k = 0; k < 4; ++k) {
    FloatingDraggableImageView* tile = view.tileView(k);
    sendMouse(*tile, QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton);
    sendMouse(*tile, QEvent::MouseButtonRelease, QPointF(10, 10), Qt::NoButton);
  }
  QCOMPARE(taps, QList<int>({0, 1, 2, 3}));
  // No tap action: clicks do nothing.
  MultiOutputView inert(results(2), {});
  // Nothing is compared here: the check is that a click with no action to call goes through
  // without bringing the test down.
  sendMouse(*inert.tileView(0), QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton);
  sendMouse(*inert.tileView(0), QEvent::MouseButtonRelease, QPointF(5, 5), Qt::NoButton);
}

void FloatingOutputsTest::tilesKeepEachResultsOwnURLAndBytes() {
  // The second of three results has no image: the tile after it is the third result's own.
  const QList<GeneratedImageItem> items = results(3, 1);
  QList<int> taps;
  MultiOutputView view(items, {}, [&](int index) { taps.append(index); });
  view.resize(180, 190);
  QCOMPARE(view.tileCount(), 2);
  // With result 1 left out, tile 1 stands for items[2]. Looking up the URL or the bytes by tile
  // position in the full list would give those of the wrong result.
  QCOMPARE(view.tileResult(1).id, QStringLiteral("r2"));
  QCOMPARE(view.tileResult(1).url, items[2].url);

  FloatingDraggableImageView* tile = view.tileView(1);
  sendMouse(*tile, QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton);
  sendMouse(*tile, QEvent::MouseButtonRelease, QPointF(10, 10), Qt::NoButton);
  // The tap reports the tile's position, 1, and not the result's index in the full list, 2.
  QCOMPARE(taps, QList<int>({1}));
  sendMouse(*tile, QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton);
  // A move of 20 turns the second press into a drag, which must carry the bytes of the third
  // result.
  sendMouse(*tile, QEvent::MouseMove, QPointF(30, 10), Qt::LeftButton);
  QCOMPARE(m_draggedBytes.size(), 1);
  QCOMPARE(m_draggedBytes.first(), *items[2].imageData);
  for (auto& [delay, removal] : m_cleanups) removal();
}

void FloatingOutputsTest::tileDownloadReportsTheSavedFile() {
  const QList<GeneratedImageItem> items = results(2);
  QStringList saved;
  MultiOutputView view(items, [&](const QString& path) { saved.append(path); });
  view.resize(180, 190);
  view.downloadButton(1)->click();
  // The download is written in the background, so the saved path is there to compare only after
  // the pending writes are done.
  waitForFileWrites();
  QCOMPARE(saved.size(), 1);
  const QFileInfo file(saved.first());
  QCOMPARE(file.absolutePath(),
           QFileInfo(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
               .absoluteFilePath());
  // The optional " (n)" allows for a file of the same name that was already in the folder.
  QVERIFY(
      QRegularExpression(
          QStringLiteral("^Pictavo_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d( \\(\\d+\\))?\\.jpg$"))
          .match(file.fileName())
          .hasMatch());
  // The first three bytes of a JPEG file, so that the content is checked along with the .jpg name.
  QVERIFY(fileBytes(saved.first()).startsWith("\xff\xd8\xff"));
  QCOMPARE(
      m_log
          ->startingWith(QStringLiteral("✅ Floating output image downloaded: ~/Downloads/Pictavo_"))
          .size(),
      1);
  // A second download in the same second keeps both files.
  view.downloadButton(1)->click();
  waitForFileWrites();
  QCOMPARE(saved.size(), 2);
  QVERIFY(saved[0] != saved[1]);
  // Downloads land in the download folder and not in m_dir, so nothing else would remove them.
  for (const QString& path : saved) QFile::remove(path);
}

void FloatingOutputsTest::downloadButtonFollowsThePointer() {
  MultiOutputView view(results(2), {});
  view.resize(180, 190);
  // Away from the pointer, so only the events below hover it.
  QCursor::setPos(0, 0);
  view.move(400, 400);
  view.show();
  QAbstractButton* button = view.downloadButton(0);
  QCOMPARE(view.downloadButtonOpacity(0), 0.0);
  // An opacity of 0 alone would leave an unseen button that still catches the mouse; this
  // attribute lets clicks through to the tile beneath it.
  QVERIFY(button->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Built by hand so that the hover does not depend on where the real pointer is. The three
  // positions are local, in the window and on the screen.
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10),
                    view.tileView(0)->mapToGlobal(QPointF(10, 10)));
  QApplication::sendEvent(view.tileView(0), &enter);
  QVERIFY(view.isTileHovered(0));
  // The button takes clicks as soon as the pointer enters, while its fade may still be running;
  // that is why the opacity is polled and this is not.
  QVERIFY(!button->testAttribute(Qt::WA_TransparentForMouseEvents));
  QTRY_COMPARE(view.downloadButtonOpacity(0), 1.0);  // faded in over 0.15 s
  QCOMPARE(view.downloadButtonOpacity(1), 0.0);
  // In the top-right corner of its tile, 8 from either edge.
  const auto* circle = static_cast<CircleIconButton*>(button);
  // The drawn circle may be smaller than the button, so its rectangle is moved by the button's
  // position before it is measured against the tile.
  const QRect frame = circle->frameRect().translated(button->pos());
  // QRect::right() is left + width - 1, hence the + 1. For a tile 87 wide the circle must end at
  // 79.
  QCOMPARE(frame.right() + 1, view.tileView(0)->width() - 8);
  QCOMPARE(frame.top(), 8);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(view.tileView(0), &leave);
  QVERIFY(!view.isTileHovered(0));
  QVERIFY(button->testAttribute(Qt::WA_TransparentForMouseEvents));
  QTRY_COMPARE(view.downloadButtonOpacity(0), 0.0);
}

// ---- The output column -------------------------------------------------------------------

void FloatingOutputsTest::outputBoxStates_data() {
  // state travels as an int and is cast back to the enum where needed. tiles is the number on
  // show, which is 0 while generating even if earlier results exist.
  QTest::addColumn<bool>("generating");
  QTest::addColumn<int>("count");
  QTest::addColumn<bool>("failed");
  QTest::addColumn<QString>("error");
  QTest::addColumn<int>("state");
  QTest::addColumn<int>("tiles");

  using State = FloatingOutputBox::State;
  QTest::newRow("nothing yet") << false << 0 << false << QString() << int(State::empty) << 0;
  QTest::newRow("generating over earlier results")
      << true << 2 << false << QString() << int(State::generating) << 0;
  QTest::newRow("one result") << false << 1 << false << QString() << int(State::results) << 1;
  QTest::newRow("two results") << false << 2 << false << QString() << int(State::results) << 2;
  QTest::newRow("four results") << false << 4 << false << QString() << int(State::results) << 4;
  // The long text also tests the layout: the box must keep its height whatever it has to say.
  QTest::newRow("failed with its error")
      << false << 0 << true
      << QStringLiteral(
             "The model could not make this image: the prompt was refused by the "
             "provider's safety system, and no credits were charged for it.")
      << int(State::failed) << 0;
  QTest::newRow("failed without text")
      << false << 0 << true << QString() << int(State::failed) << 0;
}

void FloatingOutputsTest::outputBoxStates() {
  QFETCH(bool, generating);
  QFETCH(int, count);
  QFETCH(bool, failed);
  QFETCH(QString, error);
  QFETCH(int, state);
  QFETCH(int, tiles);

  FakeHost host;
  FloatingPanelQuickLook quickLook(host);
  FloatingOutputBox box(host, quickLook);
  box.resize(181, box.sizeHint().height());
  box.show();
  ModelSession& session = host.session();
  // The session changes after the box has been built and shown, so the box has to follow those
  // changes and not merely read the session once.
  session.setGeneratedImages(results(count));
  session.setLastGenerationFailed(failed);
  session.setLastGenerationError(error.isEmpty() ? std::nullopt : std::optional<QString>(error));
  session.setIsGenerating(generating);

  QCOMPARE(int(box.state()), state);
  // The same height in each state, so the panel does not jump when a generation starts, ends or
  // fails.
  QCOMPARE(box.boxRect().height(), 190);
  // There is no output view at all while no tiles are shown, so null stands for 0.
  QCOMPARE(box.outputView() ? box.outputView()->tileCount() : 0, tiles);
  QCOMPARE(box.previewButton()->isVisible(), state == int(FloatingOutputBox::State::results));
  // Its look, in both themes, to look at.
  box.grab().save(QDir::temp().filePath(
      QStringLiteral("floating-output-%1.png").arg(QTest::currentDataTag()).replace(' ', '-')));

  // The generation ends: the spinner gives way to the results.
  session.setIsGenerating(false);
  // This matters for the row that started as generating: its two earlier results must appear once
  // the flag drops.
  if (count > 0) QCOMPARE(box.state(), FloatingOutputBox::State::results);
}

void FloatingOutputsTest::outputBoxPreviewButtonAndTiles() {
  FakeHost host;
  PanelWindow panel;
  host.window = &panel.window;
  FloatingPanelQuickLook quickLook(host);
  // Owned by its parent widget, so it is not deleted here.
  auto* box = new FloatingOutputBox(host, quickLook, &panel.window);
  box->setGeometry(0, 0, 181, box->sizeHint().height());
  host.session().setGeneratedImages(results(3));
  QVERIFY(box->outputView());
  box->previewButton()->click();
  QVERIFY(host.preview);

  // A tile's tap opens Quick Look on it; its download ends in the panel's toast.
  FloatingDraggableImageView* tile = box->outputView()->tileView(2);
  // A press and a release at the same point make a click, which the box has to pass on to Quick
  // Look with the tile's position.
  sendMouse(*tile, QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton);
  sendMouse(*tile, QEvent::MouseButtonRelease, QPointF(5, 5), Qt::NoButton);
  QCOMPARE(quickLook.currentVariationIndex(), 2);
  QVERIFY(PreviewPanel::isSharedVisible());
  box->outputView()->downloadButton(0)->click();
  waitForFileWrites();
  QCOMPARE(host.toasts.size(), 1);
  QCOMPARE(host.toasts.first().message, QStringLiteral("Downloaded"));
  QVERIFY(host.toasts.first().filePath && QFileInfo::exists(*host.toasts.first().filePath));
  QVERIFY(!host.toasts.first().isError);
  QFile::remove(*host.toasts.first().filePath);
  // Closes the shared preview and deletes its copies while the host is still alive.
  quickLook.cleanup();
}

// Runs one box through its states in sequence and takes shots of each one.
void FloatingOutputsTest::outputBoxLooksRightInLightAndDark() {
  TestEnvironment env;
  QVERIFY(env.isReady());
  auto& settings = env.context().service<SettingsManager>();
  QApplication::setPalette(SettingsManager::lightPalette());
  FakeHost host;
  FloatingPanelQuickLook quickLook(host);
  QWidget frame;
  auto* box = new FloatingOutputBox(host, quickLook, &frame);
  // 201 is the box's 181 plus a margin of 10 on either side, and the + 20 does the same for the
  // height.
  frame.resize(201, box->sizeHint().height() + 20);
  box->setGeometry(10, 10, 181, box->sizeHint().height());
  frame.setAutoFillBackground(true);
  frame.show();
  // The order counts, because each step builds on the session left by the one before: "not-loaded"
  // changes just the text and relies on the failure flag set by "failed".
  const QList<std::pair<QString, std::function<void()>>> states{
      {QStringLiteral("empty"), [] {}},
      {QStringLiteral("two"), [&] { host.session().setGeneratedImages(results(2)); }},
      {QStringLiteral("four-hovered"),
       [&] {
         host.session().setGeneratedImages(results(4));
         // Fetched after the new results are set, since a view taken earlier may belong to the
         // two-result state.
         QWidget* tile = box->outputView()->tileView(1);
         QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), tile->mapToGlobal(QPointF(5, 5)));
         QApplication::sendEvent(tile, &enter);
         MultiOutputView* tiles = box->outputView();
         // Waits for the fade to end, so the shot does not catch a half-visible button.
         QVERIFY(waitUntil([tiles] { return tiles->downloadButtonOpacity(1) >= 1.0; }));
       }},
      {QStringLiteral("failed"),
       [&] {
         host.session().setGeneratedImages({});
         host.session().setLastGenerationFailed(true);
         host.session().setLastGenerationError(QStringLiteral("Generation timed out"));
       }},
      {QStringLiteral("not-loaded"),
       [&] {
         host.session().setLastGenerationError(FalAIError::imagesNotLoaded().errorDescription());
       }},
  };
  for (const auto& [name, apply] : states) {
    apply();
    const QString problem =
        themeshots::lightDarkLight(settings, frame, QStringLiteral("floating-output-") + name);
    QVERIFY2(problem.isEmpty(), qPrintable(name + QStringLiteral(": ") + problem));
  }
}

// ---- Quick Look and the panel's keys -----------------------------------------------------

void FloatingOutputsTest::panelKeys_data() {
  // A withoutImage of -1 means that each result has its image. consumed says whether the monitor
  // keeps the key from the focused widget, and index is the variation expected afterwards.
  QTest::addColumn<int>("count");
  QTest::addColumn<int>("withoutImage");
  QTest::addColumn<int>("start");
  QTest::addColumn<int>("key");
  QTest::addColumn<bool>("fieldFocused");
  QTest::addColumn<bool>("history");
  QTest::addColumn<bool>("preview");
  QTest::addColumn<bool>("consumed");
  QTest::addColumn<int>("index");
  QTest::addColumn<bool>("quickLookOpen");

  const int right = Qt::Key_Right;
  const int left = Qt::Key_Left;
  const int space = Qt::Key_Space;
  // count, withoutImage, start, key, field, history, preview -> consumed, index, open
  QTest::newRow("right, no results")
      << 0 << -1 << 0 << right << false << false << false << false << 0 << false;
  // With a single result there is nowhere to step, so the key is left to the window.
  QTest::newRow("right, one result passes")
      << 1 << -1 << 0 << right << false << false << false << false << 0 << false;
  QTest::newRow("right, three: second to third")
      << 3 << -1 << 1 << right << false << false << false << true << 2 << false;
  // At the end of the list the index stays put but the key is still consumed, unlike the
  // single-result row, where it passes through.
  QTest::newRow("right, three: no wrap")
      << 3 << -1 << 2 << right << false << false << false << true << 2 << false;
  QTest::newRow("left, three: third to second")
      << 3 << -1 << 2 << left << false << false << false << true << 1 << false;
  QTest::newRow("left, three: no wrap")
      << 3 << -1 << 0 << left << false << false << false << true << 0 << false;
  // Two results are enough for the arrow to be taken, but there is no second image to step to, so
  // the index stays at 0.
  QTest::newRow("two items, one without image")
      << 2 << 1 << 0 << right << false << false << false << true << 0 << false;
  QTest::newRow("space, no results passes")
      << 0 << -1 << 0 << space << false << false << false << false << 0 << false;
  QTest::newRow("space, one result opens")
      << 1 << -1 << 0 << space << false << false << false << true << 0 << true;
  QTest::newRow("space, three: current one")
      << 3 << -1 << 2 << space << false << false << false << true << 2 << true;
  QTest::newRow("space, field focused types")
      << 1 << -1 << 0 << space << true << false << false << false << 0 << false;
  QTest::newRow("right, field focused")
      << 3 << -1 << 0 << right << true << false << false << false << 0 << false;
  QTest::newRow("right, history shown")
      << 3 << -1 << 0 << right << false << true << false << false << 0 << false;
  QTest::newRow("space, history shown")
      << 1 << -1 << 0 << space << false << true << false << false << 0 << false;
  // While the in-panel preview is up, Space is left to it, whereas the arrows go on stepping the
  // variation, as the next row shows.
  QTest::newRow("space, preview shown passes")
      << 1 << -1 << 0 << space << false << false << true << false << 0 << false;
  QTest::newRow("right, preview shown steps")
      << 3 << -1 << 0 << right << false << false << true << true << 1 << false;
  QTest::newRow("other keys pass")
      << 3 << -1 << 0 << int(Qt::Key_A) << false << false << false << false << 0 << false;
}

void FloatingOutputsTest::panelKeys() {
  QFETCH(int, count);
  QFETCH(int, withoutImage);
  QFETCH(int, start);
  QFETCH(int, key);
  QFETCH(bool, fieldFocused);
  QFETCH(bool, history);
  QFETCH(bool, preview);
  QFETCH(bool, consumed);
  QFETCH(int, index);
  QFETCH(bool, quickLookOpen);

  FakeHost host;
  PanelWindow panel;
  host.window = &panel.window;
  host.history = history;
  host.preview = preview;
  host.session().setGeneratedImages(results(count, withoutImage));
  FloatingPanelQuickLook quickLook(host);
  quickLook.setCurrentVariationIndex(start);
  // A widget has the keyboard focus only while its window is active, so the panel is activated
  // before any focus is set.
  QVERIFY(panel.activate());
  quickLook.installKeyboardMonitor();
  QWidget* target = fieldFocused ? static_cast<QWidget*>(panel.field) : panel.sink;
  // The focus is set after the monitor is installed and the key follows at once, because the
  // monitor clears a field's focus a moment after it starts.
  target->setFocus();
  QTest::keyClick(target, Qt::Key(key));

  if (fieldFocused) {
    QVERIFY(!consumed);
    // Passing the key on is not enough: the field must really receive the space as typed text.
    if (key == Qt::Key_Space) QCOMPARE(panel.field->text(), QStringLiteral(" "));
  } else {
    // The sink counts the presses that reach it, so zero presses means the monitor took the key.
    QCOMPARE(panel.sink->presses == 0, consumed);
  }
  QCOMPARE(quickLook.currentVariationIndex(), index);
  QCOMPARE(PreviewPanel::isSharedVisible(), quickLookOpen);
  if (quickLookOpen) {
    // The colour of the file on show identifies the variation. Indexes count from 0, while the log
    // counts from 1.
    QCOMPARE(centreColour(PreviewPanel::shared()->shownFile()), kColours[index]);
    QVERIFY(m_log->contains(
        QStringLiteral("🟢 Quick Look toggled on at variation %1").arg(index + 1)));
  }
  quickLook.cleanup();
  // Once removed, the monitor sees nothing.
  panel.sink->presses = 0;
  panel.sink->setFocus();
  QTest::keyClick(panel.sink, Qt::Key_Right);
  QCOMPARE(panel.sink->presses, 1);
}

// The toggle is pressed in the panel and not in the preview; that way the coordinator is dropped
// along with the window.
void FloatingOutputsTest::spaceTogglesQuickLookOff() {
  FakeHost host;
  PanelWindow panel;
  host.window = &panel.window;
  host.session().setGeneratedImages(results(2));
  FloatingPanelQuickLook quickLook(host);
  QVERIFY(panel.activate());
  quickLook.installKeyboardMonitor();
  quickLook.toggleQuickLook();
  QVERIFY(PreviewPanel::isSharedVisible());
  // The preview takes the activation a moment after it opens. Waiting for that keeps it from
  // undoing the activation of the panel below.
  QTRY_VERIFY(m_log->contains(QStringLiteral("🎯 Panel made key window")));
  // The user comes back to the panel and presses Space there.
  QVERIFY(panel.activate());
  panel.sink->setFocus();
  QTest::keyClick(panel.sink, Qt::Key_Space);
  QVERIFY(!PreviewPanel::isSharedVisible());
  QCOMPARE(quickLook.quickLookCoordinator(), nullptr);
  QVERIFY(m_log->contains(QStringLiteral("🔵 Quick Look toggled off (was at variation 1)")));
  quickLook.cleanup();
}

// The preview window is shared, so its being visible does not mean that this panel opened it.
// Space must then neither close it nor replace what it shows.
void FloatingOutputsTest::spaceLeavesAnotherScreensPreviewOpen() {
  FakeHost host;
  PanelWindow panel;
  host.window = &panel.window;
  host.session().setGeneratedImages(results(1));
  FloatingPanelQuickLook quickLook(host);
  QuickLookCoordinator other(pngFile(m_dir.path(), QStringLiteral("other.png"), Qt::gray));
  // The other coordinator takes control before the panel sees any key, so the panel finds a
  // visible preview that is not its own.
  other.showPanel();
  QTRY_VERIFY(m_log->contains(QStringLiteral("🎯 Panel made key window")));
  QVERIFY(panel.activate());
  quickLook.installKeyboardMonitor();
  panel.sink->setFocus();
  QTest::keyClick(panel.sink, Qt::Key_Space);
  QVERIFY(PreviewPanel::isSharedVisible());
  QCOMPARE(PreviewPanel::shared()->controller(), &other);
  // The panel still treats the press as switching off and logs it, although the window stays open.
  QVERIFY(m_log->contains(QStringLiteral("🔵 Quick Look toggled off (was at variation 1)")));
  quickLook.cleanup();
  // Its cleanup leaves the other screen's preview alone too.
  QVERIFY(PreviewPanel::isSharedVisible());
}

// Taps one tile twice and then one that does not exist, checking by log line, file list and shown
// file which of these writes a copy.
void FloatingOutputsTest::tapOpensQuickLookAndReusesItsCopy() {
  FakeHost host;
  host.session().setGeneratedImages(results(3));
  FloatingPanelQuickLook quickLook(host);
  QSignalSpy indexes(&quickLook, &FloatingPanelQuickLook::currentVariationIndexChanged);
  quickLook.handleOutputTap(1);
  QCOMPARE(indexes.size(), 1);
  QVERIFY(PreviewPanel::isSharedVisible());
  const QString copy = PreviewPanel::shared()->shownFile();
  QCOMPARE(centreColour(copy), kColours[1]);
  QVERIFY(m_log->contains(QStringLiteral("💾 Quick Look: Cached new URL for variation 2")));
  QVERIFY(m_log->contains(QStringLiteral("🟢 Quick Look Panel opened with variation 2")));

  // The same tile again: the cached copy, and the open preview is pointed at it.
  quickLook.handleOutputTap(1);
  QVERIFY(m_log->contains(QStringLiteral("⚡ Quick Look: Using cached URL for variation 2")));
  QVERIFY(m_log->contains(QStringLiteral("🔄 Quick Look: Updated panel to variation 2")));
  // One file after two taps: the second tap wrote nothing new.
  QCOMPARE(quickLook.copies().files(), QStringList({copy}));
  // A tile beyond the results only moves the index.
  quickLook.handleOutputTap(7);
  // The index is taken as given, even 7 with three results; with no result there to show, the open
  // preview keeps its picture.
  QCOMPARE(quickLook.currentVariationIndex(), 7);
  QCOMPARE(PreviewPanel::shared()->shownFile(), copy);
  quickLook.cleanup();
}

// The arrows are pressed in the preview window itself, so each step has to travel from the window
// through the coordinator to the panel's index, and back as a new file.
void FloatingOutputsTest::arrowsInsideQuickLookStepTheVariation() {
  FakeHost host;
  host.session().setGeneratedImages(results(3));
  FloatingPanelQuickLook quickLook(host);
  quickLook.handleOutputTap(1);
  PreviewPanel* panel = PreviewPanel::shared();
  QSignalSpy shown(panel, &PreviewPanel::imageShown);
  QTest::keyClick(panel, Qt::Key_Right);
  QCOMPARE(quickLook.currentVariationIndex(), 2);
  QVERIFY(m_log->contains(QStringLiteral("🔀 Navigate: variation 2 → 3")));
  QVERIFY(m_log->contains(QStringLiteral("💾 Quick Look Update: Cached new URL for variation 3")));
  // Waits for the picture that belongs to the current file, since one for the earlier variation
  // may still arrive first.
  QTRY_VERIFY(!shown.isEmpty() && shown.last().first().toString() == panel->shownFile());
  QCOMPARE(centreColour(panel->shownFile()), kColours[2]);
  QTest::keyClick(panel, Qt::Key_Right);  // the last one: no wrap
  QCOMPARE(quickLook.currentVariationIndex(), 2);
  QTest::keyClick(panel, Qt::Key_Left);
  // Two steps back, from 2 over 1 to 0.
  QTest::keyClick(panel, Qt::Key_Left);
  QCOMPARE(quickLook.currentVariationIndex(), 0);
  QCOMPARE(centreColour(panel->shownFile()), kColours[0]);
  // Space inside the preview closes it; the coordinator stays until the panel drops it.
  QTest::keyClick(panel, Qt::Key_Space);
  QVERIFY(!panel->isVisible());
  QVERIFY(m_log->contains(QStringLiteral("🔵 Quick Look Panel closed")));
  // Closing from inside the preview leaves the coordinator in place, unlike Space in the panel,
  // which drops it.
  QVERIFY(quickLook.quickLookCoordinator());
  quickLook.cleanup();
}

void FloatingOutputsTest::precacheServesTheNextOpen() {
  FakeHost host;
  FloatingPanelQuickLook quickLook(host);
  // Starts away from 0 so that the return to 0 after the reset can be seen.
  quickLook.setCurrentVariationIndex(2);
  host.session().setGeneratedImages(results(3));
  quickLook.resetQuickLookCache();
  QCOMPARE(quickLook.currentVariationIndex(), 0);
  QVERIFY(m_log->contains(QStringLiteral("🗑️ Cache cleared - new generation")));
  QTRY_VERIFY(m_log->contains(QStringLiteral("🚀 Pre-cached 3 variations for Quick Look")));
  QCOMPARE(quickLook.copies().files().size(), 3);
  quickLook.toggleQuickLook();
  QVERIFY(m_log->contains(QStringLiteral("⚡ Quick Look: Using cached URL for variation 1")));
  // Still three files: opening used the copy made in advance and wrote none of its own.
  QCOMPARE(quickLook.copies().files().size(), 3);
  quickLook.cleanup();
}

void FloatingOutputsTest::lateCopiesOfEarlierResultsAreDropped() {
  FakeHost host;
  FloatingPanelQuickLook quickLook(host);
  host.session().setGeneratedImages(results(3));
  quickLook.resetQuickLookCache();
  // A restore replaces the results before the copies are recorded (the count stays the same).
  quickLook.clearImageURLCache();
  // Dropping the first of four leaves three results whose colours start at kColours[1]. As the
  // number matches the earlier set, it cannot tell old copies from new ones; the colour can.
  QList<GeneratedImageItem> restored = results(4).mid(1);
  host.session().setGeneratedImages(restored);
  // Lets the workers finish and then delivers what they posted, so the missing log line below
  // shows that the copies were dropped and not that they are still on their way.
  platform::ImageDecoder::workPool()->waitForDone();
  QCoreApplication::sendPostedEvents();
  QVERIFY(!m_log->contains(QStringLiteral("🚀 Pre-cached 3 variations for Quick Look")));
  QCOMPARE(quickLook.copies().cachedCount(), 0);
  quickLook.toggleQuickLook();
  // Red, kColours[0], would mean that a copy of the replaced results had been served.
  QCOMPARE(centreColour(PreviewPanel::shared()->shownFile()), kColours[1]);
  QCOMPARE(quickLook.copies().files().size(), 1);
  quickLook.cleanup();
}

// Goes through the ways a panel can end: an explicit cleanup, destruction with the preview open,
// and destruction with copies still being written.
void FloatingOutputsTest::cleanupClosesAndDeletesEverything() {
  FakeHost host;
  PanelWindow panel;
  host.window = &panel.window;
  host.session().setGeneratedImages(results(2));
  FloatingPanelQuickLook quickLook(host);
  quickLook.installKeyboardMonitor();
  quickLook.handleOutputTap(0);
  quickLook.navigateVariation(+1);
  // Taken before the cleanup, because afterwards the store no longer lists the paths to look for.
  // The two copies come from the tap and from the step to the right.
  const QStringList files = quickLook.copies().files();
  QCOMPARE(files.size(), 2);
  QVERIFY(PreviewPanel::isSharedVisible());

  quickLook.cleanup();
  QVERIFY(!PreviewPanel::isSharedVisible());
  QVERIFY(!quickLook.isKeyboardMonitorInstalled());
  QCOMPARE(quickLook.quickLookCoordinator(), nullptr);
  for (const QString& path : files) QVERIFY(!QFileInfo::exists(path));
  QVERIFY(m_log->contains(
      QStringLiteral("🧹 FloatingPanel cleanup: monitors and Quick Look closed")));
  // The next show installs a fresh monitor.
  quickLook.installKeyboardMonitor();
  QVERIFY(quickLook.isKeyboardMonitorInstalled());
  quickLook.cleanup();

  // A view that goes with its preview open closes it and takes its copies along.
  QString copy;
  {
    FloatingPanelQuickLook gone(host);
    gone.handleOutputTap(1);
    QVERIFY(PreviewPanel::isSharedVisible());
    // Kept outside the block, so the file can be looked for once its owner is gone.
    copy = gone.copies().files().value(0);
    QVERIFY(QFileInfo::exists(copy));
  }
  QVERIFY(!PreviewPanel::isSharedVisible());
  QVERIFY(!QFileInfo::exists(copy));

  // A view that goes with copies still being written leaves nothing to deliver.
  {
    FloatingPanelQuickLook gone(host);
    gone.resetQuickLookCache();
  }
  // Delivers any late result now that its receiver is gone. Nothing is compared: the point is that
  // the events go through without touching the destroyed object.
  platform::ImageDecoder::workPool()->waitForDone();
  QCoreApplication::sendPostedEvents();
}

// A field that gets the focus when the panel opens would swallow Space and the arrows, so the
// monitor takes that focus away shortly after it is installed.
void FloatingOutputsTest::monitorClearsFieldFocusAfterShow() {
  FakeHost host;
  PanelWindow panel;
  host.window = &panel.window;
  FloatingPanelQuickLook quickLook(host);
  QVERIFY(panel.activate());
  panel.field->setFocus();
  QVERIFY(panel.field->hasFocus());
  quickLook.installKeyboardMonitor();
  QVERIFY(panel.field->hasFocus());  // the monitor is there at once, the focus goes a moment later
  QTRY_VERIFY(!panel.field->hasFocus());
  // Focused again to test the direct call, which must act at once and not after a delay.
  panel.field->setFocus();
  quickLook.clearFieldFocus();
  QVERIFY(!panel.field->hasFocus());
  quickLook.cleanup();
}

// Supplies main and the application object that widgets need. The moc include after it is required
// because the Q_OBJECT class is declared in a .cpp and not in a header.
QTEST_MAIN(FloatingOutputsTest)
#include "tst_floating_outputs.moc"
