/*
 * Writes solid-colour pictures just under, at and just over a small byte budget, then sends each
 * through the generate screen by file chooser, drop and URL, and checks what reaches the session.
 * The pictures and the lowered budget are set up once before the tests; the budget is process-wide
 * state, so a test that changes it has to put it back. Each test builds its own screen on its own
 * environment, and since loading finishes later, results are waited for rather than read straight
 * after the action.
 */
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

#include "DropFixture.h"
#include "ThemeShots.h"
#include "platform/ImageDecoder.h"
#include "services/SettingsManager.h"
#include "support/TestEnvironment.h"
#include "support/TestImages.h"
#include "views/common/ToastController.h"
#include "views/generate/ImageDropView.h"
#include "views/generate/ImageUploadAreaView.h"
#include "views/generate/InputImageActions.h"
#include "views/generate/InputImageSectionView.h"
#include "views/generate/InputPanelContent.h"
#include "views/generate/ModernGenerateView.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceFixture.h"
#include "workspace/WorkspaceStore.h"

// One byte budget for every input image, whatever its format and wherever it comes from, on
// the generate screen: within it the image joins the tab, over it the screen shows the failure
// toast. The budget is made small here, so the fixtures stay small.
namespace {

// 16384 bytes: a 64 x 64 picture at 4 bytes a pixel fills it exactly.
constexpr qint64 kTestBudget = 64 * 64 * 4;
const QColor kFill(40, 150, 220);

AIModel imageModel() {
  AIModel::ModelParameters parameters;
  parameters.supportsInputImage = true;
  parameters.maxImages = 4;
  return workspacefixture::model(QStringLiteral("edit"), parameters);
}

// The constructor stops at the first step that fails and leaves view null, so a test must check
// ready() before it uses anything else. The destructor deletes the view in its body, before the
// members go, so env outlives the view built on its context.
struct Screen {
  Screen() {
    if (!env.isReady()) return;
    workspace = &env.context().service<WorkspaceStore>();
    if (!waitUntil([&] { return !workspace->sessions().isEmpty(); }, 10000)) return;
    session = workspace->addSession(imageModel(), true);
    view = new ModernGenerateView(env.context());
    view->setActivePredicate([] { return true; });
    view->resize(1000, 760);
    view->show();
  }
  ~Screen() { delete view; }
  bool ready() const { return view && session && view->inputColumn()->inputImageSection(); }
  ImageDropView* dropTarget() const {
    return view->inputColumn()->inputImageSection()->uploadArea()->dropView();
  }
  TestEnvironment env;
  WorkspaceStore* workspace = nullptr;
  ModelSession* session = nullptr;
  ModernGenerateView* view = nullptr;
};

// HEIC counts twice the bytes a pixel of the other formats.
QSize sizeNamed(const QString& format, const QString& name) {
  const bool heic = format == "HEIC";
  // Against 16384 bytes, at 8 bytes a pixel for HEIC and 4 for the others: under is 8192 or 9216,
  // at is 16384 for both, over is 17408 or 16896.
  if (name == "under") return heic ? QSize(32, 32) : QSize(48, 48);
  if (name == "at") return heic ? QSize(64, 32) : QSize(64, 64);
  return heic ? QSize(64, 34) : QSize(66, 64);
}

}  // namespace

class TestInputBudget : public QObject {
  Q_OBJECT

  QTemporaryDir m_files;
  // Set once a HEIC fixture could be encoded; while it is false, the HEIC rows of budget() are
  // skipped, as their files don't exist.
  bool m_haveHeic = false;

  QString path(const QString& format, const QString& size) const {
    return m_files.filePath(size + "." + format.toLower());
  }

 private slots:
  void initTestCase() {
    for (const QString format : {"PNG", "JPEG", "HEIC"}) {
      for (const QString size : {"under", "at", "over"}) {
        QImage image(sizeNamed(format, size), QImage::Format_RGB32);
        image.fill(kFill);
        const QByteArray bytes = format == "HEIC" ? testimages::heicBytes(image)
                                                  : testimages::encoded(image, qPrintable(format));
        if (bytes.isEmpty()) continue;
        m_haveHeic = m_haveHeic || format == "HEIC";
        QVERIFY(dropfixture::writeFile(path(format, size), bytes));
      }
    }
    platform::ImageDecoder::setByteBudgetForTest(kTestBudget);
  }
  void cleanupTestCase() { platform::ImageDecoder::setByteBudgetForTest(0); }

  // 27 rows, each source with each format and size, named like "drop HEIC at".
  void budget_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("source");
    for (const QString source : {"chooser", "drop", "URL"})
      for (const QString format : {"PNG", "JPEG", "HEIC"})
        for (const QString size : {"under", "at", "over"})
          QTest::addRow("%s %s %s", qPrintable(source), qPrintable(format), qPrintable(size))
              << format << size << source;
  }
  void budget() {
    QFETCH(QString, format);
    QFETCH(QString, size);
    QFETCH(QString, source);
    if (format == "HEIC" && !m_haveHeic)
      QSKIP("libheif has no HEVC encoder here to make a HEIC file");
    Screen s;
    QVERIFY(s.ready());
    const QString file = path(format, size);
    InputImageActions& actions = s.view->inputImageActions();
    // The server and the mime data are declared outside the branches so that they last through the
    // waits below; a download may still be running when its branch ends.
    workspacefixture::ImageServer server(s.env);
    QMimeData mime;
    if (source == "chooser") {
      // Answers at once with the fixture's path, in place of a file dialog.
      actions.setFileChooser(
          [file](const InputImageActions::ChooserRequest&,
                 InputImageActions::ChooserAnswer answer) { answer(QStringList{file}); });
      actions.selectImages();
    } else if (source == "drop") {
      mime.setUrls({QUrl::fromLocalFile(file)});
      QVERIFY(dropfixture::dropOn(s.dropTarget(), &mime));
    } else {
      QFile bytes(file);
      QVERIFY(bytes.open(QIODevice::ReadOnly));
      server.serve("input", bytes.readAll());
      s.session->setImageURL(server.url("input"));
      actions.loadImageFromURL();
    }

    // The budget is inclusive: a picture of exactly 16384 bytes must load.
    const bool loads = size != "over";
    ToastController& toasts = s.view->toasts();
    if (loads) {
      QVERIFY(waitUntil([&] { return s.session->inputImages().size() == 1; }));
      const QImage image = s.session->inputImages().first().shown();
      QCOMPARE(image.size(), sizeNamed(format, size));
      // JPEG and HEIC are lossy, so a blue of 197 to 243 passes for 220. Red and blue swapped
      // would give about 40 and fail. The point (20, 20) lies inside even the smallest fixture, 32
      // x 32.
      QVERIFY(qAbs(image.pixelColor(20, 20).blue() - kFill.blue()) < 24);
      QVERIFY(!toasts.isShowing());
    } else {
      QVERIFY(waitUntil([&] { return toasts.isShowing(); }));
      // Only the URL message names the reason; chooser and drop share the general one.
      QCOMPARE(toasts.message(),
               source == "URL" ? QString("Failed to load image from URL: the image is too large")
                               : QString("Failed to load image from file"));
      QVERIFY(toasts.isError());
      QVERIFY(s.session->inputImages().isEmpty());
    }
  }

  // The screen with a photo's thumbnail and the toast of a refused image, light and dark;
  // written where PICTAVO_SCREENSHOTS points, to look at.
  void screenshots() {
    const QString folder = qEnvironmentVariable("PICTAVO_SCREENSHOTS");
    if (folder.isEmpty()) QSKIP("set PICTAVO_SCREENSHOTS to a folder to write the pictures");
    QDir().mkpath(folder);
    QImage photo(3000, 2000, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
      for (int x = 0; x < photo.width(); ++x)
        photo.setPixel(x, y, qRgb(x * 255 / photo.width(), y * 255 / photo.height(), 120));
    const QString photoPath = m_files.filePath("photo.png");
    // Saved under the real budget: the test's own is far smaller than this picture.
    platform::ImageDecoder::setByteBudgetForTest(0);
    QVERIFY(photo.save(photoPath));
    Screen s;
    QVERIFY(s.ready());
    auto& settings = s.env.context().service<SettingsManager>();
    InputImageActions& actions = s.view->inputImageActions();
    for (const bool dark : {false, true}) {
      QVERIFY(themeshots::switchTheme(settings, *s.view, dark));
      // Without this the second pass would start with the first pass's photo, and the wait for
      // exactly one image would not show that the new one had loaded.
      s.session->setInputImages({});
      QString chosen = photoPath;
      // Holds chosen by reference, so one chooser gives the photo first and the oversized file
      // next. As chosen is local to the pass, the chooser is set again in each.
      actions.setFileChooser(
          [&chosen](const InputImageActions::ChooserRequest&,
                    InputImageActions::ChooserAnswer answer) { answer(QStringList{chosen}); });
      actions.selectImages();
      QVERIFY(waitUntil([&] { return s.session->inputImages().size() == 1; }));
      // Lowered only after the photo is in, so that just the second choice, 66 x 64 or 16896
      // bytes, is refused.
      platform::ImageDecoder::setByteBudgetForTest(kTestBudget);
      chosen = path("PNG", "over");
      actions.selectImages();
      QVERIFY(waitUntil([&] { return s.view->toasts().isShowing(); }));
      QTest::qWait(600);  // the toast's entrance and the thumbnail, for the picture only
      s.view->grab().save(folder + (dark ? "/inputbudget-dark.png" : "/inputbudget-light.png"));
      // The next pass loads the photo again and needs the real budget for it.
      platform::ImageDecoder::setByteBudgetForTest(0);
      // A toast still showing would satisfy the next pass's wait before its own refusal.
      s.view->toasts().dismiss();
    }
    // Back to the value initTestCase() set, which the rows of budget() rely on if they run after
    // this.
    platform::ImageDecoder::setByteBudgetForTest(kTestBudget);
  }
};

QTEST_MAIN(TestInputBudget)
#include "tst_inputbudget.moc"
