#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

#include "DropFixture.h"
#include "platform/Log.h"
#include "services/SettingsManager.h"
#include "support/HeldThreadPool.h"
#include "support/TestEnvironment.h"
#include "views/common/StyledLabel.h"
#include "views/generate/ImageDropView.h"
#include "views/generate/ImageSourceButton.h"
#include "views/generate/ImageThumbnailView.h"
#include "views/generate/ImageUploadAreaView.h"
#include "views/generate/InputImageCountLabel.h"
#include "views/generate/InputImageSectionView.h"
#include "views/generate/InputImageText.h"
#include "workspace/ModelSession.h"

using dropfixture::dropOn;
using dropfixture::solid;
using pictavo::LogCapture;
using RowForm = ImageUploadAreaView::RowForm;

namespace {

AIModel imageModel(std::optional<qint64> maxImages = std::nullopt,
                   std::optional<qint64> minImages = std::nullopt) {
  AIModel m;
  m.id = QStringLiteral("edit-model");
  m.name = QStringLiteral("Edit Model");
  m.parameters.supportsInputImage = true;
  m.parameters.maxImages = maxImages;
  m.parameters.minImages = minImages;
  return m;
}

// The three actions, counted.
struct Actions {
  int chosen = 0, captured = 0, loaded = 0;
  ImageUploadAreaView::Actions make() {
    return {[this] { ++chosen; }, [this] { ++captured; }, [this] { ++loaded; }, {}};
  }
};

// Picture files of distinct colours, as a file manager drags them.
struct ImageFiles {
  QTemporaryDir dir;
  QList<QColor> colors{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta};
  QList<QUrl> urls;
  ImageFiles() {
    for (int i = 0; i < colors.size(); ++i) {
      const QString path = dir.filePath(QStringLiteral("%1.png").arg(i));
      dropfixture::writeFile(path, testimages::encoded(solid(colors[i])));
      urls << QUrl::fromLocalFile(path);
    }
  }
  QMimeData* mime(qsizetype count) const {
    auto* data = new QMimeData;
    data->setUrls(urls.mid(0, count));
    return data;
  }
};

QList<QColor> colorsOf(const ModelSession& session) {
  QList<QColor> colors;
  for (const InputImage& image : session.inputImages()) colors << image.shown().pixelColor(0, 0);
  return colors;
}

}  // namespace

class InputImagesTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void countLabel_data() {
    QTest::addColumn<std::optional<qint64>>("maxImages");
    QTest::addColumn<std::optional<qint64>>("minImages");
    QTest::addColumn<QString>("text");  // empty: no label
    using O = std::optional<qint64>;
    QTest::newRow("no maximum") << O() << O() << "";
    QTest::newRow("no maximum, a minimum") << O() << O(2) << "";
    QTest::newRow("maximum 0") << O(0) << O() << "";
    QTest::newRow("one") << O(1) << O() << "(1 image)";
    QTest::newRow("up to four") << O(4) << O() << "(1-4 images)";
    QTest::newRow("two to four") << O(4) << O(2) << "(2-4 images)";
    QTest::newRow("exactly four") << O(4) << O(4) << "(4 images)";
    QTest::newRow("three of three") << O(3) << O(3) << "(3 images)";
    QTest::newRow("zero to four") << O(4) << O(0) << "(0-4 images)";
  }

  // The rule, and the section's header that shows it.
  void countLabel() {
    QFETCH(std::optional<qint64>, maxImages);
    QFETCH(std::optional<qint64>, minImages);
    QFETCH(QString, text);
    ModelSession session(imageModel(maxImages, minImages), SessionType::playground, true);
    QCOMPARE(InputImageCountLabel::text(session.model().parameters).value_or(QString()), text);
    Actions actions;
    InputImageSectionView section(&session, actions.make());
    QCOMPARE(section.countLabel()->isVisibleTo(&section), !text.isEmpty());
    if (!text.isEmpty()) QCOMPARE(section.countLabel()->text(), text);
    QVERIFY(!section.requiredMarker()->isVisibleTo(&section));
  }

  void requiredMarkerFollowsTheModel() {
    AIModel required = imageModel();
    required.parameters.inputImagesRequired = true;
    ModelSession session(imageModel(), SessionType::playground, true);
    Actions actions;
    InputImageSectionView section(&session, actions.make());
    QVERIFY(!section.requiredMarker()->isVisibleTo(&section));
    required.id = QStringLiteral("required-model");
    session.setModel(required);
    QVERIFY(section.requiredMarker()->isVisibleTo(&section));
    QCOMPARE(section.requiredMarker()->text(), QStringLiteral("*"));
  }

  // Five files onto an empty area that takes four: the first four, in the drag's order; the add
  // tile goes once the list is full.
  void dropKeepsTheLeadingImagesThatFit() {
    ImageFiles files;
    ModelSession session(imageModel(), SessionType::playground, true);
    Actions actions;
    ImageUploadAreaView area(&session, actions.make());
    QCOMPARE(area.rowForm(), RowForm::dropZone);
    LogCapture log;
    std::unique_ptr<QMimeData> five(files.mime(5));
    QVERIFY(dropOn(area.dropView(), five.get()));
    QVERIFY(waitUntil([&] { return !session.inputImages().isEmpty(); }));
    QCOMPARE(colorsOf(session), files.colors.mid(0, 4));
    QVERIFY(log.contains("✅ Image(s) added via drag & drop. Total: 4"));
    QCOMPARE(area.rowForm(), RowForm::thumbnails);
    QCOMPARE(area.thumbnails().size(), 4);
    QVERIFY(!area.addTile());
  }

  void modelOfOneImage() {
    ImageFiles files;
    ModelSession session(imageModel(1), SessionType::playground, true);
    Actions actions;
    ImageUploadAreaView area(&session, actions.make());
    std::unique_ptr<QMimeData> one(files.mime(1));
    QVERIFY(dropOn(area.dropView(), one.get()));
    QVERIFY(waitUntil([&] { return session.inputImages().size() == 1; }));
    QVERIFY(!area.addTile());
    LogCapture log;
    std::unique_ptr<QMimeData> two(files.mime(2));
    QVERIFY(dropOn(area.dropView(), two.get()));
    QVERIFY(waitUntil([&] { return !log.startingWith("✅ Image(s) added").isEmpty(); }));
    QVERIFY(log.contains("✅ Image(s) added via drag & drop. Total: 1"));
    QCOMPARE(colorsOf(session), QList<QColor>{QColor(Qt::red)});
  }

  // A thumbnail is scaled on the thread pool, never while painting: with the pool held, the
  // tile paints its border only, however often; once the pool is free the picture comes, and a
  // tile built again for the same image (a model change, a tab switch) has it from the start.
  void thumbnailIsScaledOffThePaint() {
    QImage photo(4000, 3000, QImage::Format_RGB32);
    photo.fill(QColor(200, 30, 140));
    HeldThreadPool pool;
    ImageThumbnailView tile(photo, {});
    QImage before;
    for (int i = 0; i < 3; ++i) {
      before = tile.grab().toImage();
      QCoreApplication::processEvents();
    }
    pool.release();
    QVERIFY(!tile.hasThumbnail());
    QVERIFY(before.pixelColor(before.rect().center()) != QColor(200, 30, 140));
    QVERIFY(waitUntil([&] { return tile.hasThumbnail(); }));
    const QImage after = tile.grab().toImage();
    QCOMPARE(after.pixelColor(after.rect().center()), QColor(200, 30, 140));
    ImageThumbnailView again(photo, {});
    QVERIFY(again.hasThumbnail());
  }

  // Example inputs give way to the first addition, a drop on the section included; removing
  // one example leaves the others marked, so the next addition still clears them.
  void exampleInputsReplacedByTheFirstAddition() {
    ImageFiles files;
    ModelSession session(imageModel(), SessionType::playground, true);
    session.setInputImages({solid(Qt::black), solid(Qt::gray), solid(Qt::white)});
    session.setHasExampleInputs(true);
    Actions actions;
    InputImageSectionView section(&session, actions.make());
    ImageUploadAreaView& area = *section.uploadArea();
    QCOMPARE(area.thumbnails().size(), 3);
    area.removeImage(1);
    QCOMPARE(colorsOf(session), (QList<QColor>{Qt::black, Qt::white}));
    QVERIFY(session.hasExampleInputs());

    LogCapture log;
    std::unique_ptr<QMimeData> one(files.mime(1));
    // Over the Choose button: the section's drop target takes it.
    QVERIFY(dropOn(area.chooseButton(), one.get()));
    QVERIFY(waitUntil([&] { return !log.startingWith("✅ Image(s) added").isEmpty(); }));
    QVERIFY(log.contains("🗑️ Cleared example inputs - user adding their own"));
    QVERIFY(log.contains("✅ Image(s) added via section drop. Total: 1"));
    QCOMPARE(colorsOf(session), QList<QColor>{QColor(Qt::red)});
    QVERIFY(!session.hasExampleInputs());
  }

  // The row's three forms as the inputs and the example load change; the placeholders take no
  // drop, and removing the last thumbnail brings the drop zone back.
  void rowForms() {
    AIModel model = imageModel();
    model.example = AIModel::ModelExample{};
    model.example->inputImages = QStringList{"https://a/1.png", "https://a/2.png", "https://a/3.png"};
    ModelSession session(model, SessionType::playground, true);
    Actions actions;
    ImageUploadAreaView area(&session, actions.make());
    QCOMPARE(area.rowForm(), RowForm::dropZone);
    const quint64 token = session.beginExampleLoad();
    QCOMPARE(area.rowForm(), RowForm::examplePlaceholders);
    QVERIFY(!area.dropView()->acceptDrops());
    session.finishExampleLoad(token, model, {solid(Qt::black)}, {});
    QCOMPARE(area.rowForm(), RowForm::thumbnails);
    QVERIFY(area.dropView()->acceptDrops());
    QVERIFY(area.addTile());
    area.removeImage(0);
    QCOMPARE(area.rowForm(), RowForm::dropZone);

    // The spinner of the empty row follows the typed-URL download.
    QVERIFY(!area.showsSpinner());
    area.setIsLoadingFromURL(true);
    QVERIFY(area.showsSpinner());
    area.setIsLoadingFromURL(false);
    QVERIFY(!area.showsSpinner());
  }

  // A dropped address shows the drop zone's spinner while it downloads; a server that never
  // answers ends it at the time-out, and nothing is added.
  void droppedAddressSpinner() {
    dropfixture::WebServer server;
    server.silent("slow.png");
    ModelSession session(imageModel(), SessionType::playground, true);
    Actions actions;
    ImageUploadAreaView area(&session, actions.make());
    area.dropView()->setDownloadTimeoutMs(300);
    QMimeData mime;
    mime.setUrls({server.url("slow.png")});
    QVERIFY(dropOn(area.dropView(), &mime));
    QVERIFY(waitUntil([&] { return area.showsSpinner(); }));
    QVERIFY(waitUntil([&] { return !area.showsSpinner(); }, 10000));
    QVERIFY(session.inputImages().isEmpty());
  }

  // A drag over the section's header or buttons lights the section and the area's tiles.
  void sectionHoverReachesTheArea() {
    ModelSession session(imageModel(), SessionType::playground, true);
    Actions actions;
    InputImageSectionView section(&session, actions.make());
    QMimeData mime;
    mime.setData("image/png", testimages::encoded(solid(Qt::red)));
    QVERIFY(dropfixture::enter(section.uploadArea()->captureButton(), &mime));
    QVERIFY(waitUntil([&] { return section.isDragging(); }));
    QVERIFY(section.uploadArea()->countsAsDragging());
    QVERIFY(!section.uploadArea()->isDragging());
    QDragLeaveEvent leave;
    QApplication::sendEvent(section.dropView(), &leave);
    QVERIFY(waitUntil([&] { return !section.isDragging(); }));
    QVERIFY(!section.uploadArea()->countsAsDragging());
  }

  void trim_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");
    QTest::newRow("spaces") << "  https://a/b.png  " << "https://a/b.png";
    QTest::newRow("tabs and no-break spaces") << "\t\u00A0https://a/b.png\t" << "https://a/b.png";
    QTest::newRow("only spaces") << "   " << "";
    QTest::newRow("line breaks stay") << "\nhttps://a/b.png\n" << "\nhttps://a/b.png\n";
  }

  void trim() {
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QCOMPARE(inputimagetext::trimmedURLText(text), trimmed);
  }

  // The URL field writes the session; Add shows for a non-blank text; Return and Add load, and
  // the focus stays in the field, so the next keys go on into it.
  void urlField() {
    ModelSession session(imageModel(), SessionType::playground, true);
    Actions actions;
    ImageUploadAreaView area(&session, actions.make());
    area.show();
    area.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&area));
    QLineEdit* field = area.urlField();
    field->setFocus();
    QVERIFY(field->hasFocus());
    QTest::keyClicks(field, "   ");
    QCOMPARE(session.imageURL(), QStringLiteral("   "));
    QVERIFY(!area.urlAddButton()->isVisibleTo(&area));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(actions.loaded, 0);

    QTest::keyClicks(field, "https://a/b.png ");
    QCOMPARE(session.imageURL(), QStringLiteral("   https://a/b.png "));
    QVERIFY(area.urlAddButton()->isVisibleTo(&area));
    QTest::mouseClick(area.urlAddButton(), Qt::LeftButton);
    QCOMPARE(actions.loaded, 1);
    QVERIFY(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(actions.loaded, 2);
    QVERIFY(field->hasFocus());
    QTest::keyClicks(field, "x");
    QCOMPARE(session.imageURL(), QStringLiteral("   https://a/b.png x"));

    // The session's text is the field's: cleared by a successful load, it empties the field.
    session.setImageURL(QString());
    QCOMPARE(field->text(), QString());
    QVERIFY(!area.urlAddButton()->isVisibleTo(&area));
  }

  void buttonsRunTheirActions() {
    ModelSession session(imageModel(1), SessionType::playground, true);
    session.setInputImages({solid(Qt::red)});
    Actions actions;
    ImageUploadAreaView area(&session, actions.make());
    // Full, and still enabled.
    QVERIFY(area.chooseButton()->isEnabled());
    QTest::mouseClick(area.chooseButton(), Qt::LeftButton);
    QTest::mouseClick(area.captureButton(), Qt::LeftButton);
    QCOMPARE(actions.chosen, 1);
    QCOMPARE(actions.captured, 1);
    session.setInputImages({});
    session.setModel([] {
      AIModel m = imageModel();
      m.id = QStringLiteral("four");
      return m;
    }());
    session.setInputImages({solid(Qt::red)});
    QVERIFY(area.addTile());
    QTest::mouseClick(area.addTile(), Qt::LeftButton);
    QCOMPARE(actions.chosen, 2);
  }

  // Pictures of the section in its three forms, light and dark, the theme switched while
  // shown; written where PICTAVO_SCREENSHOTS points, to look at.
  void screenshots() {
    const QString folder = qEnvironmentVariable("PICTAVO_SCREENSHOTS");
    if (folder.isEmpty()) QSKIP("set PICTAVO_SCREENSHOTS to a folder to write the pictures");
    QDir().mkpath(folder);
    AIModel model = imageModel(4, 1);
    model.parameters.inputImagesRequired = true;
    model.example = AIModel::ModelExample{};
    model.example->inputImages = QStringList{"https://a/1.png", "https://a/2.png"};
    ModelSession session(model, SessionType::playground, true);
    Actions actions;
    InputImageSectionView section(&session, actions.make());
    section.setFixedWidth(474);
    section.setAutoFillBackground(true);
    section.show();
    for (const bool dark : {false, true}) {
      QApplication::setPalette(dark ? SettingsManager::darkPalette()
                                    : SettingsManager::lightPalette());
      const QString theme = dark ? "dark" : "light";
      session.setInputImages({});
      session.setImageURL(QString());
      QCoreApplication::processEvents();
      section.grab().save(folder + "/dropzone-" + theme + ".png");
      QMimeData mime;
      mime.setData("image/png", testimages::encoded(solid(Qt::red)));
      dropfixture::enter(section.uploadArea()->captureButton(), &mime);
      QTest::qWait(250);  // the look's 0.15 s ease, for the picture only
      section.grab().save(folder + "/dragging-" + theme + ".png");
      QDragLeaveEvent leave;
      QApplication::sendEvent(section.dropView(), &leave);
      section.setIsLoadingFromURL(true);
      QCoreApplication::processEvents();
      section.grab().save(folder + "/loading-" + theme + ".png");
      section.setIsLoadingFromURL(false);
      const quint64 token = session.beginExampleLoad();
      QCoreApplication::processEvents();
      section.grab().save(folder + "/placeholders-" + theme + ".png");
      session.finishExampleLoad(token, model,
                                {solid(Qt::red, {300, 200}), solid(Qt::darkCyan, {120, 240})}, {});
      session.setImageURL("https://example.com/a.png");
      QVERIFY(waitUntil([&] {
        for (QWidget* tile : section.uploadArea()->thumbnails())
          if (!static_cast<ImageThumbnailView*>(tile)->hasThumbnail()) return false;
        return true;
      }));
      section.grab().save(folder + "/thumbnails-" + theme + ".png");
      QWidget* first = section.uploadArea()->thumbnails().first();
      QEnterEvent hoverIn(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
      QApplication::sendEvent(first, &hoverIn);
      QTest::qWait(250);
      section.grab().save(folder + "/hover-" + theme + ".png");
      QEvent hoverOut(QEvent::Leave);
      QApplication::sendEvent(first, &hoverOut);
    }
  }
};

QTEST_MAIN(InputImagesTest)
#include "tst_inputimages.moc"
