#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QDrag>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>
#include <memory>
#include <optional>

#include "DetailFixture.h"
#include "DragCleanupProbe.h"
#include "ThemeShots.h"
#include "platform/ImageDecoder.h"
#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"
#include "platform/WorkPools.h"
#include "services/FalAIService.h"
#include "services/GenerationFixture.h"
#include "services/HistoryService.h"
#include "services/SettingsManager.h"
#include "support/FileWrites.h"
#include "support/HeldThreadPool.h"
#include "support/XvfbChild.h"
#include "views/common/PaintedButton.h"
#include "views/common/PressAndHoldButton.h"
#include "views/common/ThumbnailScaler.h"
#include "views/common/ToastController.h"
#include "views/common/ZoomControl.h"
#include "views/common/ZoomableScrollImageView.h"
#include "views/history/DetailRow.h"
#include "views/history/DetailThumbnail.h"
#include "views/history/GenerationDetailRules.h"
#include "views/history/GenerationDetailView.h"
#include "workspace/WorkspaceStore.h"

using pictavo::LogCapture;

namespace {

// A repeat timer that ticks only when the test says so.
class ManualRepeatTimer final : public PressAndHoldButton::RepeatTimer {
 public:
  void start(int intervalMs, std::function<void()> tick) override {
    interval = intervalMs;
    m_tick = std::move(tick);
  }
  void stop() override { m_tick = nullptr; }
  bool isActive() const override { return bool(m_tick); }
  // One interval passes.
  void fire() {
    if (m_tick) m_tick();
  }
  int interval = 0;

 private:
  std::function<void()> m_tick;
};

QStringList sectionHeaders(QWidget* dialog) {
  QStringList headers;
  for (auto* label : dialog->findChildren<QLabel*>(QStringLiteral("sectionHeader")))
    if (label->isVisibleTo(dialog)) headers << label->text();
  return headers;
}

int keyOf(const QString& name) {
  if (name == QLatin1String("Left")) return Qt::Key_Left;
  if (name == QLatin1String("Right")) return Qt::Key_Right;
  if (name == QLatin1String("Space")) return Qt::Key_Space;
  if (name == QLatin1String("Escape")) return Qt::Key_Escape;
  return Qt::Key_A;
}

}  // namespace

class TestHistoryDetail : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  // The dialog follows its generation by id: another at the top moves it, not what it shows; a
  // generation the list no longer holds closes it without showing another.
  void followsItsGenerationById_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("staysOpen");
    QTest::newRow("a generation prepended") << "prepend" << true;
    QTest::newRow("another deleted elsewhere") << "delete other" << true;
    QTest::newRow("the shown one deleted elsewhere") << "delete shown" << false;
    QTest::newRow("signed out") << "sign out" << false;
  }
  void followsItsGenerationById() {
    QFETCH(QString, change);
    QFETCH(bool, staysOpen);
    DetailFixture f;
    QVERIFY(f.start());
    const QString older = f.generate(1, "older");
    const QString shown = f.generate(1, "shown");
    QVERIFY(!older.isEmpty() && !shown.isEmpty());
    f.open(shown);
    QCOMPARE(f.dialog->currentGenerationIndex(), 0);
    auto& history = HistoryService::shared();
    const qsizetype before = history.generations().size();
    if (change == "prepend") {
      QVERIFY(!f.generate(1, "newer").isEmpty());
    } else if (change == "delete other") {
      f.env.backend().store().deleteDocument(f.path(older));
      QVERIFY(waitUntil([&] { return history.generations().size() == before - 1; }));
    } else if (change == "delete shown") {
      f.env.backend().store().deleteDocument(f.path(shown));
      QVERIFY(waitUntil([&] { return history.generations().size() == before - 1; }));
    } else {
      history.stopListening();
    }
    QCOMPARE(!f.closed(), staysOpen);
    if (staysOpen) {
      QCOMPARE(f.shownId(), shown);
      QCOMPARE(f.dialog->currentGenerationIndex(),
               *generationdetail::indexOf(history.generations(), shown));
    } else {
      QVERIFY(!f.dialog->currentGeneration());
    }
  }

  // The delete alert removes the generation it was opened for, also after the list moved it;
  // when that generation goes elsewhere the alert goes with the dialog.
  void deleteAlertWhileTheListChanges_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("a generation prepended") << "prepend";
    QTest::newRow("the shown one deleted elsewhere") << "delete shown";
  }
  void deleteAlertWhileTheListChanges() {
    QFETCH(QString, change);
    DetailFixture f;
    QVERIFY(f.start());
    const QString shown = f.generate(1, "shown");
    f.open(shown);
    f.dialog->confirmDelete();
    QPointer<ConfirmationAlert> alert = f.dialog->deleteAlert();
    QVERIFY(alert);
    auto& store = f.env.backend().store();
    if (change == "prepend") {
      const QString newer = f.generate(1, "newer");
      QTest::mouseClick(alert->findChild<QAbstractButton*>("confirmDeleteButton"), Qt::LeftButton);
      QVERIFY(f.closed());
      QVERIFY(waitUntil([&] { return !store.getDocument(f.path(shown)).exists; }));
      QVERIFY(store.getDocument(f.path(newer)).exists);
    } else {
      store.deleteDocument(f.path(shown));
      QVERIFY(waitUntil([&] { return f.closed(); }));
      QVERIFY(waitUntil([&] { return !alert; }));
    }
  }

  // The alert in the app's own look: its title and message, "Cancel" then "Delete" in the
  // palette's red. Escape cancels, Return does what the focused button does, starting on
  // "Cancel", a click on either does what it says; only "Delete" deletes.
  void deleteAlertAnswers_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("deletes");
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("Return at first") << "return" << false;
    QTest::newRow("Enter at first") << "enter" << false;
    QTest::newRow("Tab to Delete, Return") << "tab return" << true;
    QTest::newRow("Tab to Delete, Space") << "tab space" << true;
    QTest::newRow("Tab, Tab back, Return") << "tab backtab return" << false;
    QTest::newRow("Cancel clicked") << "click cancel" << false;
    QTest::newRow("Delete clicked") << "click delete" << true;
  }
  void deleteAlertAnswers() {
    QFETCH(QString, answer);
    QFETCH(bool, deletes);
    DetailFixture f;
    QVERIFY(f.start());
    const QString shown = f.generate(1, "shown");
    f.open(shown);
    f.dialog->confirmDelete();
    QPointer<ConfirmationAlert> alert = f.dialog->deleteAlert();
    QVERIFY(alert);
    QVERIFY(QTest::qWaitForWindowExposed(alert));
    QCOMPARE(alert->windowTitle(), QStringLiteral("Delete Generation?"));
    QCOMPARE(alert->title(), QStringLiteral("Delete Generation?"));
    QCOMPARE(alert->message(),
             QStringLiteral(
                 "This generation will be permanently deleted. This action cannot be undone."));
    PaintedButton* cancel = alert->cancelButton();
    PaintedButton* remove = alert->findChild<PaintedButton*>("confirmDeleteButton");
    QCOMPARE(remove, alert->actionButton());
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(remove->text(), QStringLiteral("Delete"));
    // In this order, and the action in red: the middle of its face, away from the title.
    QVERIFY(cancel->geometry().right() < remove->geometry().left());
    const QImage face = remove->grab().toImage();
    const QColor red = face.pixelColor(4, face.height() / 2);
    QVERIFY2(red.red() > 200 && red.green() < 110 && red.blue() < 110, qPrintable(red.name()));
    // The text stands clear of the badge (36 px at the 20 px margin) by 14 px.
    for (const char* label : {"alertTitle", "alertMessage"})
      QCOMPARE(alert->findChild<QLabel*>(label)->x(), 20 + 36 + 14);
    QVERIFY(waitUntil([&] { return cancel->hasFocus(); }));

    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
      QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : alert.data();
      QTest::keyClick(target, k, m);
    };
    for (const QString& step : answer.split(' ')) {
      if (step == "escape") key(Qt::Key_Escape);
      if (step == "return") key(Qt::Key_Return);
      if (step == "enter") key(Qt::Key_Enter, Qt::KeypadModifier);
      if (step == "space") key(Qt::Key_Space);
      if (step == "tab") key(Qt::Key_Tab);
      if (step == "backtab") key(Qt::Key_Backtab, Qt::ShiftModifier);
      if (step == "cancel") QTest::mouseClick(cancel, Qt::LeftButton);
      if (step == "delete") QTest::mouseClick(remove, Qt::LeftButton);
    }
    QVERIFY(waitUntil([&] { return !alert || !alert->isVisible(); }));
    auto& store = f.env.backend().store();
    if (deletes) {
      QVERIFY(f.closed());
      QVERIFY(waitUntil([&] { return !store.getDocument(f.path(shown)).exists; }));
    } else {
      QVERIFY(!f.closed());
      QVERIFY(store.getDocument(f.path(shown)).exists);
    }
  }

  // A variation's picture is a smooth copy at the size the strip shows it in device pixels,
  // made off the paint: thin lines in it average out as an area-averaging scale of the whole
  // picture does, at either pixel ratio, never drop out or break into dashes; a new ratio brings
  // a new copy.
  void variationPicturesArePreScaled_data() {
    QTest::addColumn<QList<qreal>>("ratios");
    QTest::newRow("1") << QList<qreal>{1};
    QTest::newRow("2") << QList<qreal>{2};
    QTest::newRow("1, then 2") << QList<qreal>{1, 2};
  }
  void variationPicturesArePreScaled() {
    QFETCH(QList<qreal>, ratios);
    // One-pixel lines at a step that no scale here divides.
    QImage lines(960, 960, QImage::Format_RGB32);
    lines.fill(Qt::white);
    for (int at = 0; at < 960; at += 7)
      for (int i = 0; i < 960; ++i) {
        lines.setPixel(at, i, qRgb(0, 0, 0));
        lines.setPixel(i, at, qRgb(0, 0, 0));
      }
    const int side = 48;
    // Painted only into the test's canvas, at its ratio (a window on the screen would paint at
    // the screen's).
    QWidget host;
    auto* thumb =
        new DetailThumbnail(lines, side, DetailThumbnail::Outline::markedOnly, false, &host);
    for (const qreal ratio : ratios) {
      const int pixels = qRound(side * ratio);
      QImage canvas(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
      canvas.setDevicePixelRatio(ratio);
      const auto paint = [&] {
        canvas.fill(Qt::transparent);
        thumb->render(&canvas);
      };
      paint();
      QVERIFY(waitUntil([&] { return thumb->shownPicture().size() == QSize(pixels, pixels); }));
      QCOMPARE(thumb->shownPicture().devicePixelRatio(), ratio);
      paint();
      const QImage smooth =
          lines.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      // Inside the rounded corners.
      const QRect inside(qRound(8 * ratio), qRound(8 * ratio), pixels - qRound(16 * ratio),
                         pixels - qRound(16 * ratio));
      int worst = 0;
      for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
          worst = qMax(worst, qAbs(qGray(canvas.pixel(x, y)) - qGray(smooth.pixel(x, y))));
      QVERIFY2(worst < 32,
               qPrintable(QStringLiteral("a pixel %1 off the smooth scale").arg(worst)));
    }
  }

  // Deleting signed out keeps the dialog and the document and says why.
  void deleteSignedOutSaysNotAuthenticated() {
    DetailFixture f;
    QVERIFY(f.start());
    const QString shown = f.generate(1);
    f.open(shown);
    QVERIFY(!f.env.backend().identity()->signOut());
    f.dialog->confirmDelete();
    QTest::mouseClick(f.dialog->deleteAlert()->findChild<QAbstractButton*>("confirmDeleteButton"),
                      Qt::LeftButton);
    QVERIFY(!f.closed());
    QCOMPARE(f.dialog->toast().message(), QStringLiteral("Not authenticated"));
    QVERIFY(f.dialog->toast().isShowing());
    QVERIFY(f.env.backend().store().getDocument(f.path(shown)).exists);
  }

  // The Details rows: only those with a source, in their order, with their formatting.
  void detailRows_data() {
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("as generated, format png")
        << QVariantMap{{"creditPerImage", 2},
                       {"numImages", 4},
                       {"creditCost", 99},
                       {"parameters", QVariantMap{{"output_format", "png"}, {"resolution", "2K"}}}}
        << QStringList{"Images=4",      "Credits=8",  "Aspect Ratio=16:9",
                       "Resolution=2K", "Format=PNG", "Status=Completed"};
    QTest::newRow("no number of images")
        << QVariantMap{{"numImages", QVariant()}, {"aspectRatio", QVariant()}}
        << QStringList{"Status=Completed"};
  }
  void detailRows() {
    QFETCH(QVariantMap, fields);
    QFETCH(QStringList, rows);
    DetailFixture f;
    QVERIFY(f.start());
    const QString id = f.generate(1);
    f.rewrite(id, fields);
    waitUntil([&] {
      const auto i = generationdetail::indexOf(HistoryService::shared().generations(), id);
      return i && HistoryService::shared().generations()[*i].status == "completed" &&
             generationdetail::detailRows(HistoryService::shared().generations()[*i]).size() ==
                 rows.size();
    });
    f.open(id);
    QStringList shown;
    for (auto* row : f.dialog->findChildren<DetailRow*>())
      if (row->isVisibleTo(f.dialog)) shown << row->label() + "=" + row->value();
    QCOMPARE(shown, rows);
    QCOMPARE(generationdetail::capitalized("in progress"), QStringLiteral("In Progress"));
  }

  // The headers' date: the long date without a weekday and the short time without seconds, in
  // every locale (the C locale's short time has seconds, its long date a weekday).
  void dateText_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("text");
    QTest::newRow("C") << QLocale::c() << QTime(11, 1, 34) << "16 December 2026 at 11:01";
    QTest::newRow("C, late") << QLocale::c() << QTime(23, 59, 59) << "16 December 2026 at 23:59";
    QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << QTime(11, 1, 34)
                           << "16 December 2026 at 11:01";
    QTest::newRow("en_US, afternoon") << QLocale(QLocale::English, QLocale::UnitedStates)
                                      << QTime(15, 4, 59) << "December 16, 2026 at 3:04 PM";
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << QTime(11, 1, 34)
                           << "16. Dezember 2026 11:01";
  }
  void dateText() {
    QFETCH(QLocale, locale);
    QFETCH(QTime, time);
    QFETCH(QString, text);
    const QDateTime at(QDate(2026, 12, 16), time);  // local time, as the headers show it
    QCOMPARE(generationdetail::dateText(at.toUTC(), locale), text);
    QVERIFY(!text.contains(locale.dayName(3, QLocale::LongFormat)));
  }

  // The dialog's header writes the generation's date by that rule, under the C locale too.
  void headerDate() {
    const QLocale before;
    QLocale::setDefault(QLocale::c());
    const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
    DetailFixture f;
    QVERIFY(f.start());
    const QString id = f.generate(1);
    const QDateTime at(QDate(2026, 12, 16), QTime(11, 1, 34));
    f.rewrite(id, {{"generatedAt", backend::timestampValue(at.toUTC())}});
    QVERIFY(waitUntil([&] {
      const auto i = generationdetail::indexOf(HistoryService::shared().generations(), id);
      return i && HistoryService::shared().generations()[*i].generatedAt == at;
    }));
    f.open(id);
    QCOMPARE(f.find<QLabel>("dateLabel")->text(), QStringLiteral("16 December 2026 at 11:01"));
  }

  // One image: no counter, no Variations; four: "2 of 4" on the second and four thumbnails.
  void counterAndVariations_data() {
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<int>("thumbnails");
    QTest::newRow("one image") << 1 << 0 << "" << 0;
    QTest::newRow("four images, the second") << 4 << 1 << "2 of 4" << 4;
  }
  void counterAndVariations() {
    QFETCH(int, images);
    QFETCH(int, index);
    QFETCH(QString, counter);
    QFETCH(int, thumbnails);
    DetailFixture f;
    QVERIFY(f.start());
    const QString id = f.generate(images);
    QVERIFY(f.loadImages(id));
    f.open(id);
    QVERIFY(f.dialog->isShowingImage());
    QCoreApplication::processEvents();  // parts built while shown appear on the next turn
    QPointer<QAbstractButton> clicked =
        f.find<QAbstractButton>(qPrintable(QStringLiteral("variation%1").arg(index)));
    if (clicked)
      QTest::mouseClick(clicked, Qt::LeftButton);
    else
      f.dialog->setCurrentImageIndex(index);
    QCOMPARE(f.dialog->currentImageIndex(), index);
    QCoreApplication::processEvents();
    // The clicked thumbnail is marked in place, not replaced.
    if (clicked) QCOMPARE(f.find<QAbstractButton>("variation1"), clicked.data());
    auto* label = f.find<QLabel>("counter");
    QCOMPARE(label->isVisibleTo(f.dialog) ? label->text() : QString(), counter);
    int shown = 0;
    for (int i = 0; i < 8; ++i)
      if (f.visible(qPrintable(QStringLiteral("variation%1").arg(i)))) ++shown;
    QCOMPARE(shown, thumbnails);
    QCOMPARE(sectionHeaders(f.dialog).contains("VARIATIONS"), thumbnails > 0);
    QVERIFY(f.visible("dateLabel"));
  }

  // The input header counts the URLs: "Input Image" for one, "Input Images" for more; none
  // without input URLs. Hovering a thumbnail shows that input in place of the output.
  void inputHeader_data() {
    QTest::addColumn<int>("inputs");
    QTest::addColumn<QString>("header");
    QTest::newRow("none") << 0 << "";
    QTest::newRow("one") << 1 << "INPUT IMAGE";
    QTest::newRow("three") << 3 << "INPUT IMAGES";
  }
  void inputHeader() {
    QFETCH(int, inputs);
    QFETCH(QString, header);
    DetailFixture f;
    QVERIFY(f.start());
    QList<QImage> images;
    for (int i = 0; i < inputs; ++i) {
      QImage image(64, 48, QImage::Format_RGB32);
      image.fill(QColor::fromHsv(i * 90, 200, 200));
      images << image;
    }
    const QString id = f.generate(1, "edit", inputs ? "nimbus-image" : "lumen-flash", images);
    QVERIFY(!id.isEmpty());
    QVERIFY(f.loadImages(id));
    f.open(id);
    const QStringList headers = sectionHeaders(f.dialog);
    QCOMPARE(headers.contains("INPUT IMAGE") || headers.contains("INPUT IMAGES"), inputs > 0);
    if (inputs) {
      QVERIFY(headers.contains(header));
      QCOMPARE(f.dialog->currentInputImages().size(), inputs);
      // The pointer entering the thumbnail: the same thumbnail stays under it, marked.
      QPointer<QWidget> thumb = f.find<QWidget>("input0");
      QVERIFY(thumb);
      QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), thumb->mapToGlobal(QPointF(5, 5)));
      QApplication::sendEvent(thumb, &enter);
      QCOMPARE(f.dialog->currentInputImages().size(), inputs);
      QVERIFY(f.visible("inputPreview"));
      QVERIFY(!f.visible("imageView"));
      QCoreApplication::processEvents();
      QVERIFY(thumb && f.find<QWidget>("input0") == thumb.data());
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(thumb, &leave);
      QVERIFY(f.visible("imageView"));
      QVERIFY(!f.visible("inputPreview"));
    }
  }

  // The key table, by real key events while the dialog is the active window. The history:
  // [4 images, 1 image, 2 images], newest first.
  void keys_data() {
    QTest::addColumn<int>("startGeneration");
    QTest::addColumn<int>("startImage");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("generation");
    QTest::addColumn<int>("image");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QStringList>("log");
    const int none = Qt::NoModifier;
    QTest::newRow("right on a variation")
        << 0 << 0 << "Right" << none << 0 << 1 << false
        << QStringList{"➡️ Right arrow - Multiple: true, Index: 0",
                       "   → Switched to variation 2"};
    QTest::newRow("left on a variation")
        << 0 << 2 << "Left" << none << 0 << 1 << false
        << QStringList{"⬅️ Left arrow - Multiple: true, Index: 2",
                       "   → Switched to variation 2"};
    QTest::newRow("right past the last variation")
        << 0 << 3 << "Right" << none << 1 << 0 << false
        << QStringList{"➡️ Right arrow - Multiple: true, Index: 3", "   → Next generation"};
    QTest::newRow("left from the second opens the first on its first variation")
        << 1 << 0 << "Left" << none << 0 << 0 << false
        << QStringList{"⬅️ Left arrow - Multiple: false, Index: 0", "   → Previous generation"};
    QTest::newRow("left at the very start")
        << 0 << 0 << "Left" << none << 0 << 0 << false
        << QStringList{"⬅️ Left arrow - Multiple: true, Index: 0"};
    QTest::newRow("one image moves on at once")
        << 1 << 0 << "Right" << none << 2 << 0 << false
        << QStringList{"➡️ Right arrow - Multiple: false, Index: 0", "   → Next generation"};
    QTest::newRow("right at the very end")
        << 2 << 1 << "Right" << none << 2 << 1 << false
        << QStringList{"➡️ Right arrow - Multiple: true, Index: 1"};
    QTest::newRow("space closes") << 1 << 0 << "Space" << none << 1 << 0 << true
                                  << QStringList{"␣ Space - Closing modal"};
    QTest::newRow("shift-space closes") << 1 << 0 << "Space" << int(Qt::ShiftModifier) << 1 << 0
                                        << true << QStringList{"␣ Space - Closing modal"};
    QTest::newRow("escape closes")
        << 0 << 1 << "Escape" << none << 0 << 1 << true << QStringList{"⎋ Escape - Closing modal"};
    QTest::newRow("another key passes")
        << 0 << 1 << "A" << none << 0 << 1 << false << QStringList{};
  }
  void keys() {
    QFETCH(int, startGeneration);
    QFETCH(int, startImage);
    QFETCH(QString, key);
    QFETCH(int, modifiers);
    QFETCH(int, generation);
    QFETCH(int, image);
    QFETCH(bool, closes);
    QFETCH(QStringList, log);
    DetailFixture f;
    QVERIFY(f.start());
    QStringList ids{f.generate(2, "oldest"), f.generate(1, "middle"), f.generate(4, "newest")};
    std::reverse(ids.begin(), ids.end());
    for (const QString& id : ids) QVERIFY(f.loadImages(id));
    f.open(ids[startGeneration]);
    QVERIFY2(f.dialog->isActiveWindow(),
             QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className()
                                          : "none");
    f.dialog->setCurrentImageIndex(startImage);
    f.dialog->setZoomScale(2.0);
    LogCapture capture;
    QTest::keyClick(f.dialog, Qt::Key(keyOf(key)), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(f.closed(), closes);
    QCOMPARE(f.dialog->currentGenerationIndex(), generation);
    QCOMPARE(f.dialog->currentImageIndex(), image);
    QStringList lines = capture.lines();
    lines.removeIf([](const QString& l) {
      return !(l.startsWith("⬅️") || l.startsWith("➡️") || l.startsWith("   →") ||
               l.startsWith("␣") || l.startsWith("⎋"));
    });
    QCOMPARE(lines, log);
    QCOMPARE(capture.startingWith("⌨️ Key pressed: ").size(), 1);
    // A move to another generation starts unzoomed and tells the grid.
    if (generation != startGeneration) {
      QCOMPARE(f.dialog->zoomScale(), 1.0);
      QCOMPARE(f.dialog->lastViewedGenerationId(), ids[generation]);
    } else {
      QVERIFY(f.dialog->lastViewedGenerationId().isEmpty());
    }
  }

  // Once the shown generation's images are in, the detail loads those of the generations the
  // arrow keys lead to, the next one first: stepping there shows them at once, no spinner. One
  // stepped to while its load still runs is not loaded a second time.
  void neighboursLoadOnceTheShownOnesAreIn_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("whileLoading");
    QTest::newRow("to the next") << 1 << "Right" << false;
    QTest::newRow("to the one before") << 1 << "Left" << false;
    QTest::newRow("from the newest to the next") << 0 << "Right" << false;
    QTest::newRow("to the next while it loads") << 1 << "Right" << true;
  }
  void neighboursLoadOnceTheShownOnesAreIn() {
    QFETCH(int, start);
    QFETCH(QString, key);
    QFETCH(bool, whileLoading);
    DetailFixture f;
    QVERIFY(f.start());
    QStringList ids{f.generate(1, "oldest"), f.generate(1, "middle"), f.generate(1, "newest")};
    std::reverse(ids.begin(), ids.end());
    for (const QString& id : ids) f.dropImages(id);
    auto& history = HistoryService::shared();
    QVERIFY(history.loadedImages().isEmpty());
    const int target = key == "Right" ? start + 1 : start - 1;
    LogCapture capture;
    // Its own images in already, so that holding the decodes holds only the neighbours'.
    if (whileLoading) QVERIFY(f.loadImages(ids[start]));
    std::optional<HeldThreadPool> decodes;
    if (whileLoading) decodes.emplace(platform::WorkPools::shownPool());
    f.open(ids[start]);
    QVERIFY(f.loadImages(ids[start]));  // as the History tab asks when the detail opens
    if (whileLoading) {
      QVERIFY(history.isLoadingImagesOnDemand(ids[target]));
    } else {
      for (const int neighbour : {start - 1, start + 1})
        if (neighbour >= 0)
          QVERIFY2(waitUntil([&] { return history.loadedImages().contains(ids[neighbour]); }),
                   qPrintable(ids[neighbour]));
    }
    QTest::keyClick(f.dialog, Qt::Key(keyOf(key)));
    QCOMPARE(f.shownId(), ids[target]);
    if (whileLoading) {
      QVERIFY(f.visible("spinner"));
      decodes.reset();
      QVERIFY(waitUntil([&] { return f.visible("imageView"); }));
    } else {
      QVERIFY(f.visible("imageView"));
      QVERIFY(!f.visible("spinner"));
    }
    // At most once: a write of the listing's own load that lands after the disk was cleared
    // may have brought them back from there.
    QVERIFY(capture.startingWith("📥 Loading images on demand for modal: " + ids[target]).size() <=
            1);
    QVERIFY(capture.startingWith("📥 Loading image 1/1 for generation: " + ids[target]).size() <= 1);
  }

  // Keys typed into another window never reach the dialog, nor any key once it has closed.
  void keysOfOtherWindowsAndAfterClose() {
    DetailFixture f;
    QVERIFY(f.start());
    const QString older = f.generate(1, "older");
    const QString newer = f.generate(1, "newer");
    QVERIFY(f.loadImages(newer));
    f.open(newer);
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    LogCapture capture;
    QTest::keyClick(&other, Qt::Key_Right);
    QTest::keyClick(&other, Qt::Key_Space);
    QVERIFY(!f.closed());
    QCOMPARE(f.dialog->currentGenerationIndex(), 0);
    QVERIFY(capture.startingWith("⌨️").isEmpty());

    f.dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.dialog));
    QTest::keyClick(f.dialog, Qt::Key_Escape);
    QVERIFY(f.closed());
    QVERIFY(capture.contains("🧹 Keyboard shortcuts deactivated"));
    capture.clear();
    QTest::keyClick(f.dialog, Qt::Key_Right);
    QTest::keyClick(&f.window, Qt::Key_Right);
    QCOMPARE(f.dialog->currentGenerationIndex(), 0);
    QVERIFY(capture.startingWith("⌨️").isEmpty());
    Q_UNUSED(older);
  }

  // Moving on to within 15 of the end of the loaded list asks for the next page, not before.
  void pagesNearTheEnd_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("pages");
    QTest::newRow("to 34, 16 left") << 33 << false;
    QTest::newRow("to 35, 15 left") << 34 << true;
  }
  void pagesNearTheEnd() {
    QFETCH(int, from);
    QFETCH(bool, pages);
    DetailFixture f;
    QVERIFY(f.start());
    const QString id = f.generate(1);
    // Copies of one generation make a long history quickly.
    const QVariantMap data = f.env.backend().store().getDocument(f.path(id)).data;
    for (int i = 0; i < 60; ++i) {
      QVariantMap copy = data;
      copy.insert("generatedAt", backend::timestampValue(
                                     QDateTime::fromSecsSinceEpoch(1'700'000'000 - i, Qt::UTC)));
      f.env.backend().store().setDocument(
          f.path(QStringLiteral("copy%1").arg(i, 2, 10, QChar('0'))), copy);
    }
    auto& history = HistoryService::shared();
    QVERIFY(waitUntil([&] { return history.generations().size() == 50 && !history.isLoading(); }));
    QVERIFY(history.hasMoreGenerations());
    f.open(*history.generations()[from].id);
    LogCapture capture;
    f.dialog->showNextGeneration();
    QCOMPARE(f.dialog->currentGenerationIndex(), from + 1);
    QCOMPARE(capture.contains("📄 Loading next page of generations..."), pages);
  }

  // Share logs where the pointer is, in the screen, the window and its content, and the 28-point
  // square centred on it that the menu opens below; before the images are in it does nothing.
  void shareLogsWhereItOpens_data() {
    QTest::addColumn<bool>("loaded");
    QTest::newRow("images loaded") << true;
    QTest::newRow("images not loaded") << false;
  }
  void shareLogsWhereItOpens() {
    QFETCH(bool, loaded);
    DetailFixture f;
    QVERIFY(f.start());
    const QString id = f.generate(1);
    QVERIFY(f.loadImages(id));
    if (!loaded) {
      // The listing's own load and its disk writes land first, so nothing brings the images
      // back after the clear below.
      QVERIFY(waitUntil([&] { return HistoryService::shared().loadedThumbnails().contains(id); }));
      platform::ImageDecoder::workPool()->waitForDone();
      QCoreApplication::processEvents();
      HistoryService::shared().removeCachedImages(id);
      HistoryService::shared().diskCache().clearDisk();
    }
    f.open(id);
    QCOMPARE(f.dialog->isShowingImage(), loaded);
    QWidget* window = f.dialog->window();
    const QPoint pointer = window->mapToGlobal(QPoint(300, 40));
    QCursor::setPos(pointer);
    QVERIFY(waitUntil([&] { return QCursor::pos() == pointer; }));
    LogCapture log;
    f.dialog->share();
    auto* menu = f.dialog->findChild<QMenu*>(QStringLiteral("shareMenu"));
    if (menu) menu->close();
    if (!loaded) {
      QVERIFY(!menu);
      QVERIFY(log.startingWith("📤").isEmpty());
      return;
    }
    QVERIFY(menu);
    const QPoint frame = pointer - window->frameGeometry().topLeft();
    QCOMPARE(
        log.startingWith("📤"),
        (QStringList{QStringLiteral("📤 Mouse (screen): (%1, %2)").arg(pointer.x()).arg(pointer.y()),
                     QStringLiteral("📤 Window point: (%1, %2)").arg(frame.x()).arg(frame.y()),
                     QStringLiteral("📤 View point: (300, 40)"),
                     QStringLiteral("📤 Picker rect: (286, 26, 28, 28)")}));
  }

  // Copy link takes each loaded image's own URL: a failed second object shifts nothing.
  void copyGivesEachImagesOwnUrl_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("output");  // -1: no URL
    QTest::newRow("first loaded, first output") << 0 << 0;
    QTest::newRow("second loaded, third output") << 1 << 2;
    QTest::newRow("past the loaded images") << 2 << -1;
  }
  void copyGivesEachImagesOwnUrl() {
    QFETCH(int, index);
    QFETCH(int, output);
    DetailFixture f;
    QVERIFY(f.start());
    f.provider->missingObjects = {1};
    const QString id = f.generate(3);
    QVERIFY(!id.isEmpty());
    const auto g =
        HistoryService::shared()
            .generations()[*generationdetail::indexOf(HistoryService::shared().generations(), id)];
    QCOMPARE(g.outputImageUrls.size(), 3);
    QVERIFY(f.loadImages(id));
    QCOMPARE(HistoryService::shared().loadedImages().value(id).size(), 2);
    f.open(id);
    f.dialog->setCurrentImageIndex(index);
    QGuiApplication::clipboard()->setText("kept");
    LogCapture capture;
    f.dialog->copyURL();
    if (output < 0) {
      QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
      QCOMPARE(f.dialog->toast().message(), QStringLiteral("No URL available"));
      QVERIFY(capture.contains("❌ No URL available for current image"));
    } else {
      QCOMPARE(QGuiApplication::clipboard()->text(), g.outputImageUrls[output]);
      QCOMPARE(f.dialog->toast().message(), QStringLiteral("Copied URL"));
      const QUrl url(g.outputImageUrls[output]);
      QVERIFY(capture.contains(QStringLiteral("✅ URL copied to clipboard: http://%1:%2")
                                   .arg(url.host())
                                   .arg(url.port())));
    }
  }

  // Restoring into a new tab: the model looked up, the texts, the settings and the images
  // already loaded, each result with its own URL; failures keep the dialog and add no tab.
  void restore_data() {
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("toast");
    QTest::addColumn<qint64>("variations");
    QTest::addColumn<QString>("aspect");
    QTest::addColumn<QString>("summaryStart");
    QTest::newRow("model missing")
        << QVariantMap{{"modelId", "gone"}} << true << "Model not found" << qint64(0) << ""
        << "";
    QTest::newRow("images loaded") << QVariantMap{} << true << "" << qint64(3) << "16:9"
                                   << "16:9, 3 images, ";
    QTest::newRow("images not loaded") << QVariantMap{} << false << "" << qint64(3) << "16:9"
                                       << "16:9, 3 images, ";
    QTest::newRow("count missing")
        << QVariantMap{{"numImages", QVariant()}} << true << "" << qint64(1) << "16:9"
        << "16:9, 1 image, ";
    QTest::newRow("no aspect ratio")
        << QVariantMap{{"aspectRatio", QVariant()}} << true << "" << qint64(3) << "1:1"
        << "default, 3 images, ";
  }
  void restore() {
    QFETCH(QVariantMap, fields);
    QFETCH(bool, loaded);
    QFETCH(QString, toast);
    QFETCH(qint64, variations);
    QFETCH(QString, aspect);
    QFETCH(QString, summaryStart);
    DetailFixture f;
    QVERIFY(f.start());
    // The model has an example, which a restored tab never loads.
    QVERIFY(f.workspace->availableModels().first().example.has_value());
    const QString id = f.generate(3, "restore me");
    if (!fields.isEmpty()) {
      f.rewrite(id, fields);
      QVERIFY(waitUntil([&] {
        const auto& list = HistoryService::shared().generations();
        const auto i = generationdetail::indexOf(list, id);
        return i && (fields.contains("modelId")     ? list[*i].modelId == "gone"
                     : fields.contains("numImages") ? !list[*i].numImages
                                                    : !list[*i].aspectRatio);
      }));
    }
    // The listing loads full images with the thumbnails; "not loaded" drops them again.
    if (loaded)
      QVERIFY(f.loadImages(id));
    else
      f.dropImages(id);
    f.open(id);
    const qsizetype tabs = f.workspace->sessions().size();
    LogCapture capture;
    f.dialog->restoreToPlayground();
    if (!toast.isEmpty()) {
      QCOMPARE(f.dialog->toast().message(), toast);
      QVERIFY(!f.closed());
      QCOMPARE(f.workspace->sessions().size(), tabs);
      return;
    }
    QVERIFY(f.closed());
    QCOMPARE(f.workspace->sessions().size(), tabs + 1);
    ModelSession* session = f.workspace->activeSession();
    QCOMPARE(session, f.workspace->sessions().last());
    QCoreApplication::processEvents();
    QCOMPARE(session->prompt(), QStringLiteral("restore me"));
    QVERIFY(!session->hasExampleInputs());
    QCOMPARE(session->variationCount(), variations);
    QCOMPARE(session->selectedAspectRatio(), aspect);
    QCOMPARE(session->metadata().generationTime, 0.0);
    const auto& g =
        HistoryService::shared()
            .generations()[*generationdetail::indexOf(HistoryService::shared().generations(), id)];
    QCOMPARE(session->metadata().lastGenerationCreditCost, g.creditCost);
    const auto& results = session->generatedImages();
    QCOMPARE(results.size(), loaded ? 3 : 0);
    for (int i = 0; i < results.size(); ++i) {
      QCOMPARE(results[i].url, std::optional<QString>(g.outputImageUrls[i]));
      QVERIFY(!QUuid::fromString(results[i].id).isNull());
      QVERIFY(results[i].image && !results[i].image->isNull());
      QVERIFY(!results[i].isLoading);
    }
    const QStringList summary = capture.startingWith("✅ Generation restored: ");
    QCOMPARE(summary.size(), 1);
    QVERIFY2(summary.first().startsWith("✅ Generation restored: " + summaryStart),
             qPrintable(summary.first()));
  }

  // Download into Downloads under the dated name with the "Downloaded" toast and its file; a
  // drag carries a PNG copy in the private folder, never in Downloads.
  void downloadAndDrag() {
    DetailFixture f;
    QVERIFY(f.start());
    const QString id = f.generate(1);
    f.dropImages(id);
    f.open(id);
    LogCapture capture;
    f.dialog->download();
    waitForFileWrites();
    QVERIFY(capture.contains("❌ No image available to download"));
    QVERIFY(!f.dialog->toast().isShowing());
    std::unique_ptr<QMimeData> empty(f.dialog->dragItemProvider());
    QVERIFY(empty->urls().isEmpty());

    QVERIFY(f.loadImages(id));
    f.dialog->download();
    waitForFileWrites();
    const auto path = f.dialog->toast().downloadedFilePath();
    QVERIFY(path);
    QCOMPARE(f.dialog->toast().message(), QStringLiteral("Downloaded"));
    QVERIFY(QRegularExpression("^Pictavo_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.(png|jpe?g)$")
                .match(QFileInfo(*path).fileName())
                .hasMatch());
    QVERIFY(!QImage(*path).isNull());

    std::unique_ptr<QMimeData> drag(f.dialog->dragItemProvider());
    QCOMPARE(drag->urls().size(), 1);
    const QString copy = drag->urls().first().toLocalFile();
    QVERIFY(QFileInfo(copy).fileName().startsWith("Pictavo_"));
    QVERIFY(!copy.startsWith(QFileInfo(*path).absolutePath()));
    QImageReader reader(copy);
    QCOMPARE(reader.format(), QByteArray("png"));
  }

  // A drag's picture under the pointer is the small copy made on the picture pool when the image
  // was shown: a smooth scale of the full picture as the drag began held the window for as long
  // as the picture is large. A drag begun while that copy is still being made starts at once
  // all the same, with a coarse picture of the same size.
  void dragShowsTheCopyMadeAhead_data() {
    QTest::addColumn<bool>("ahead");
    QTest::newRow("the copy made ahead") << true;
    QTest::newRow("the copy still being made") << false;
  }
  void dragShowsTheCopyMadeAhead() {
    QFETCH(bool, ahead);
    DetailFixture f;
    QVERIFY(f.start());
    const QString older = f.generate(1, QStringLiteral("an older fox"));
    const QString id = f.generate(1);
    QVERIFY(f.loadImages(id) && f.loadImages(older));
    f.open(id);
    QVERIFY(waitForPictureWork());
    QImage shown;
    f.dialog->setDragRunner([&](QDrag& drag, Qt::DropActions) {
      shown = drag.pixmap().toImage();
      return Qt::IgnoreAction;
    });
    std::optional<HeldThreadPool> pictures;
    if (!ahead) {
      pictures.emplace();
      f.dialog->showNextGeneration();
    }
    const QImage image = f.dialog->currentImages().value(0);
    QVERIFY(!image.isNull());
    auto* view = f.find<ZoomableScrollImageView>("imageView");
    Q_EMIT view->imageDragStarted();
    const QSize fitted = image.size().scaled(160, 160, Qt::KeepAspectRatio);
    QCOMPARE(shown.size(), fitted);
    if (!ahead) return;
    const QImage made = thumbnailscaler::scaled(image, {fitted});
    QCOMPARE(shown.convertToFormat(QImage::Format_RGB32),
             made.convertToFormat(QImage::Format_RGB32));
  }

  // The image's drag with a real QDrag (under Xvfb, where it runs its own loop): the copy is
  // there while it runs, and goes only the clean-up delay after it ended.
  void aRealDragKeepsItsCopyUntilTheCleanUp() {
    XVFB_CHILD_OR_RETURN("PICTAVO_DRAG_CHILD", "aRealDragKeepsItsCopyUntilTheCleanUp");
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    DetailFixture f;
    QVERIFY(f.start());
    const QString id = f.generate(1);
    f.open(id);
    QVERIFY(f.loadImages(id));
    DragCleanupProbe probe{QStringLiteral("Pictavo_*.png")};
    f.dialog->setCleanupScheduler(probe.scheduler());
    LogCapture log;
    auto* image = f.dialog->findChild<ZoomableScrollImageView*>(QStringLiteral("imageView"));
    QVERIFY(image);
    QVERIFY(probe.drag(f.dialog.data(), [image] { Q_EMIT image->imageDragStarted(); }));
    QCOMPARE(probe.duringDrag.size(), 1);
    QVERIFY(!probe.scheduledDuringDrag);
    QCOMPARE(probe.scheduledDelay, GenerationDetailView::kDragCopyLifetimeMs);
    QCOMPARE(probe.copies(), probe.duringDrag);
    probe.advance(GenerationDetailView::kDragCopyLifetimeMs - 1);
    QCOMPARE(probe.copies(), probe.duringDrag);
    QVERIFY(log.startingWith("🗑️").isEmpty());
    probe.advance(1);
    QVERIFY(probe.copies().isEmpty());
    QCOMPARE(log.startingWith("🗑️"),
             QStringList{"🗑️ History modal temp file cleaned up"});
  }

  // The zoom control's steps: clamped at the ends, nothing reported there; held, it repeats
  // every 30 ms and reaches 3.0 on the 25th step, then stays; releasing or leaving stops it.
  void zoomSteps_data() {
    QTest::addColumn<qreal>("start");
    QTest::addColumn<QString>("button");
    QTest::addColumn<qreal>("expected");
    QTest::addColumn<int>("reports");
    QTest::newRow("1.05 minus") << 1.05 << "zoomOutButton" << 1.0 << 1;
    QTest::newRow("1.0 minus") << 1.0 << "zoomOutButton" << 1.0 << 0;
    QTest::newRow("2.95 plus") << 2.95 << "zoomInButton" << 3.0 << 1;
    QTest::newRow("3.0 plus") << 3.0 << "zoomInButton" << 3.0 << 0;
    QTest::newRow("2.0 plus") << 2.0 << "zoomInButton" << 2.08 << 1;
  }
  void zoomSteps() {
    QFETCH(qreal, start);
    QFETCH(QString, button);
    QFETCH(qreal, expected);
    QFETCH(int, reports);
    ZoomControl control;
    control.show();
    control.setZoomScale(start);
    QSignalSpy spy(&control, &ZoomControl::zoomScaleChanged);
    auto* b = control.findChild<PressAndHoldButton*>(button);
    auto* timer = new ManualRepeatTimer;
    b->setRepeatTimer(std::unique_ptr<PressAndHoldButton::RepeatTimer>(timer));
    QTest::mousePress(b, Qt::LeftButton);
    QTest::mouseRelease(b, Qt::LeftButton);
    QVERIFY(qAbs(control.zoomScale() - expected) < 1e-9);
    QCOMPARE(spy.count(), reports);
    QVERIFY(!timer->isActive());
  }
  void zoomHeld() {
    ZoomControl control;
    control.show();
    QSignalSpy spy(&control, &ZoomControl::zoomScaleChanged);
    auto* plus = control.plusButton();
    auto* timer = new ManualRepeatTimer;
    plus->setRepeatTimer(std::unique_ptr<PressAndHoldButton::RepeatTimer>(timer));
    QTest::mousePress(plus, Qt::LeftButton);
    QCOMPARE(timer->interval, 30);
    int steps = 1;
    while (control.zoomScale() < 3.0 && steps < 40) {
      timer->fire();
      ++steps;
    }
    QCOMPARE(steps, 25);
    QCOMPARE(control.zoomScale(), 3.0);
    QCOMPARE(spy.count(), 25);
    timer->fire();
    timer->fire();
    QCOMPARE(spy.count(), 25);
    QCOMPARE(control.slider()->value(), control.slider()->maximum());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(plus, &leave);
    QVERIFY(!timer->isActive());
    QVERIFY(!plus->isPressed());
  }

  // The dialog's zoom value and the view: no echo within 0.01, a new image at 2.0 settles at
  // 1.0 on both sides, and the zoom control follows.
  void zoomFollowsTheView() {
    DetailFixture f;
    QVERIFY(f.start());
    const QString id = f.generate(2);
    QVERIFY(f.loadImages(id));
    f.open(id);
    auto* view = f.find<ZoomableScrollImageView>("imageView");
    QSignalSpy reports(view, &ZoomableScrollImageView::zoomScaleChanged);
    f.dialog->setZoomScale(1.005);
    QCoreApplication::processEvents();
    QCOMPARE(view->magnification(), 1.0);
    QCOMPARE(reports.count(), 0);
    f.dialog->setZoomScale(2.0);
    QCOMPARE(view->magnification(), 2.0);
    f.dialog->setCurrentImageIndex(1);
    QVERIFY(waitUntil([&] { return f.dialog->zoomScale() == 1.0; }));
    QCoreApplication::processEvents();
    QCOMPARE(view->magnification(), 1.0);
    QCOMPARE(f.find<ZoomControl>("zoomControl")->zoomScale(), 1.0);
  }

  // A canvas smaller than the visible area is centred with the extra point after it.
  void centresWithAnOddDifference() {
    QCOMPARE(ZoomableScrollImageView::centredOrigin(800, 801), -1);
    QCOMPARE(ZoomableScrollImageView::centredOrigin(800, 900), -50);
    ZoomableScrollImageView view;
    view.setImage(QImage(QSize(400, 300), QImage::Format_RGB32));
    view.setContainerSize(QSize(800, 600));
    view.resize(801, 701);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.widget()->pos(), QPoint(1, 51));
    view.setZoomScale(2.0);
    QCOMPARE(view.widget()->size(), QSize(1600, 1200));
    view.setZoomScale(1.0);
    QCOMPARE(view.widget()->pos(), QPoint(1, 51));
  }

  // The same image handed again keeps the magnification; an image whose pixels changed, even
  // one pixel of an image of the same size, replaces it at 1.0.
  void sameImageKeepsTheZoomAChangedOneReplacesIt() {
    ZoomableScrollImageView view;
    view.resize(400, 300);
    QImage first(QSize(400, 300), QImage::Format_RGB32);
    first.fill(Qt::darkCyan);
    view.setImage(first);
    view.setZoomScale(2.0);
    QCOMPARE(view.magnification(), 2.0);
    const QImage sameAgain = first;
    view.setImage(sameAgain);
    QCOMPARE(view.magnification(), 2.0);

    QImage edited = first;
    edited.setPixelColor(7, 7, Qt::red);
    view.setImage(edited);
    QCOMPARE(view.magnification(), 1.0);
    QCOMPARE(view.image().pixelColor(7, 7), QColor(Qt::red));
  }

  // The top bar's controls stand out in both themes, also after a switch while shown: the close
  // button's circle from the bar, the zoom capsule's outline from the bar, the slider's track
  // from the bar and its knob from the track (in dark the circle was the bar's own grey and the
  // knob a dark grey on a near-black track).
  void controlsReadInBothThemes_data() {
    QTest::addColumn<bool>("dark");
    // The least steps from the bar: the circle's (in light a soft disc over its shadow) and the
    // capsule outline's.
    QTest::addColumn<int>("circleStep");
    QTest::addColumn<int>("outlineStep");
    QTest::newRow("light") << false << 5 << 10;
    QTest::newRow("dark") << true << 12 << 20;
  }
  void controlsReadInBothThemes() {
    QFETCH(bool, dark);
    QFETCH(int, circleStep);
    QFETCH(int, outlineStep);
    DetailFixture f;
    QVERIFY(f.start());
    auto& settings = f.env.context().service<SettingsManager>();
    const auto restore = qScopeGuard([&] { themeshots::switchTheme(settings, f.window, false); });
    QVERIFY(themeshots::switchTheme(settings, f.window, !dark));
    const QString id = f.generate(1);
    f.open(id);
    QVERIFY(themeshots::switchTheme(settings, *f.dialog, dark));
    QWidget* bar = f.find<QWidget>("topBar");
    const QImage shot = themeshots::settledShot(*bar, QStringLiteral("historydetail-bar.png"));
    const qreal dpr = shot.devicePixelRatio();
    const auto at = [&](QWidget* w, QPointF p) {
      return shot.pixelColor(((QPointF(w->mapTo(bar, QPoint(0, 0))) + p) * dpr).toPoint());
    };
    const auto step = [](const QColor& a, const QColor& b) {
      return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                       std::abs(a.blue() - b.blue())});
    };
    auto* close = f.find<QWidget>("closeButton");
    const QColor barColour = at(close, QPointF(-4, close->height() / 2.0));
    const QColor circle = at(close, QPointF(close->width() / 2.0 - 11, close->height() / 2.0));
    QVERIFY2(step(circle, barColour) >= circleStep,
             qPrintable(circle.name() + " on " + barColour.name()));
    auto* zoom = f.find<QWidget>("zoomControl");
    const QColor edge = at(zoom, QPointF(zoom->width() / 2.0, 0));
    QVERIFY2(step(edge, barColour) >= outlineStep,
             qPrintable(edge.name() + " on " + barColour.name()));
    auto* slider = f.find<QSlider>("zoomSlider");
    const qreal middle = slider->height() / 2.0;
    const QColor knob = at(slider, QPointF(6, middle));  // at 1.0, the left end
    const QColor track = at(slider, QPointF(slider->width() - 8, middle));
    QVERIFY2(step(track, barColour) >= 20, qPrintable(track.name() + " on " + barColour.name()));
    QVERIFY2(step(knob, track) >= 40, qPrintable(knob.name() + " on " + track.name()));
  }

  // Screenshots in light and dark, and after a live switch: one image, four, the alert.
  void screenshots() {
    DetailFixture f;
    QVERIFY(f.start());
    auto& settings = f.env.context().service<SettingsManager>();
    themeshots::switchTheme(settings, f.window, false);
    const QString one = f.generate(1, "A single fox under a very long sky, with words to wrap");
    const QString four = f.generate(4, "Four foxes", "lumen-flash", {}, "1:1");
    QVERIFY(f.loadImages(one) && f.loadImages(four));
    f.open(one);
    QString problem = themeshots::lightDarkLight(settings, *f.dialog, "historydetail-one");
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    delete f.dialog.data();
    f.open(four);
    f.dialog->setCurrentImageIndex(1);
    // With the next chevron shown, as the pointer on its strip shows it (on any display).
    auto* strip = f.find<QWidget>("nextStrip");
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(strip->mapToGlobal(QPoint())));
    QCoreApplication::sendEvent(strip, &enter);
    const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(
        f.find<QAbstractButton>("nextButton")->graphicsEffect());
    QVERIFY(effect && waitUntil([&] { return effect->opacity() == 1.0; }));
    problem = themeshots::lightDarkLight(settings, *f.dialog, "historydetail-four");
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    f.dialog->confirmDelete();
    QVERIFY(f.dialog->deleteAlert());
    problem = themeshots::lightDarkLight(settings, *f.dialog->deleteAlert(), "historydetail-alert");
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
  }
};

QTEST_MAIN(TestHistoryDetail)
#include "tst_historydetail.moc"
