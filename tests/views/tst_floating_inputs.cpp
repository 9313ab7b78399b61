/*
 * Drives the floating panel's image inputs from the outside: the file chooser, screen capture, a
 * typed address, drops onto the strip, removal and dragging out. A typical test builds a host
 * around a real session, gives it starting images, sets off an action through a widget or the
 * actions object, then waits for the outcome. The outcome is read from three places: the session's
 * image list, the recorded toasts and the captured log. Inputs are mostly flat colours, so one
 * pixel tells which image came and in what order. The environment is new for every test row, and
 * hosts are locals of the test function, so they are gone before cleanup() deletes it.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDrag>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>
#include <optional>

#include "DropFixture.h"
#include "ThemeShots.h"
#include "platform/Log.h"
#include "platform/ScreenCapture.h"
#include "platform/ScreenCapturePermission.h"
#include "platform/ScreenCaptureSelector.h"
#include "services/HoldingServer.h"
#include "services/SettingsManager.h"
#include "support/CaptureWaits.h"
#include "support/DeadServers.h"
#include "support/FakeScreenshotPortal.h"
#include "support/HeldThreadPool.h"
#include "support/NoTlsServer.h"
#include "support/TestEnvironment.h"
#include "support/TestImages.h"
#include "views/floating/FloatingDraggableImageView.h"
#include "views/floating/FloatingInputActions.h"
#include "views/floating/FloatingInputBox.h"
#include "views/floating/FloatingInputSourceRows.h"
#include "views/floating/FloatingPanelHost.h"
#include "views/floating/MultiImageInputView.h"
#include "views/generate/ImageDropView.h"
#include "views/generate/ImageSourceButton.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceFixture.h"
#include "workspace/WorkspaceStore.h"

using pictavo::LogCapture;
using Layout = MultiImageInputView::Layout;

namespace {

// An image's identity in these tests is its position in this list. The chooser test takes its
// starting images from the end (index 5 downwards) and the pick files hold indices 0 to 3, so the
// list needs at least six entries and no two alike.
const QList<QColor> kColors = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};

// Both arguments are passed on as optionals, so a row can tell a model that says nothing about a
// limit from one that states a value.
AIModel inputModel(std::optional<bool> multiple, std::optional<qint64> maxImages) {
  AIModel::ModelParameters parameters;
  parameters.supportsInputImage = true;
  parameters.supportsMultipleImages = multiple;
  parameters.maxImages = maxImages;
  AIModel model = workspacefixture::model(QStringLiteral("edit"), parameters);
  model.features.img2img = true;
  return model;
}

// The default 8 × 8 differs on purpose from sizes used elsewhere: the portal test tells its 30 ×
// 20 screenshot from the starting images by size alone.
QImage solid(const QColor& color, QSize size = QSize(8, 8)) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

// Colours run from the front of kColors and wrap around, so with six colours the seventh image is
// red again. A count of 0 gives an empty list.
QList<InputImage> solids(int count, QSize size = QSize(8, 8)) {
  QList<InputImage> images;
  for (int i = 0; i < count; ++i) images << solid(kColors[i % kColors.size()], size);
  return images;
}

// One corner pixel is enough because the images compared here are flat. List order is kept, so
// comparing the result checks order and number as well as content.
QList<QColor> colorsOf(const QList<InputImage>& images) {
  QList<QColor> colors;
  for (const InputImage& image : images) colors << image.shown().pixelColor(0, 0);
  return colors;
}

// The path stays optional so that a test can tell a toast without a file from one that names a
// file.
struct Toast {
  QString message;
  std::optional<QString> filePath;
  bool isError = false;
};

// The panel view as the inputs see it: a window holding a real session, which records the
// toasts (in a list that outlives it) and the URL loading flag. Its session goes before its
// widgets, as the panel view's does.
class FakePanelHost : public QWidget, public FloatingPanelHost {
 public:
  // The toast list comes in by reference and belongs to the test class, so it can still be checked
  // after the host has been destroyed.
  FakePanelHost(TestEnvironment& env, const AIModel& model, QList<Toast>& toasts)
      : m_env(env),
        m_store(env.context(), model),
        m_session(std::make_unique<ModelSession>(model, SessionType::floating)),
        m_toasts(toasts) {
    // The width decides the strip's size in the layout tests: 390 less 2 × 10 margins and 8
    // spacing leaves 362, half of which is 181.
    resize(390, 320);
  }
  // reset() sets the pointer to null before it deletes the session, so session() must not be
  // called from this point on. The store and the child widgets still exist while the session goes.
  ~FakePanelHost() override { m_session.reset(); }

  AppContext& context() override { return m_env.context(); }
  WorkspaceStore& workspace() override { return m_store; }
  ModelSession& session() override { return *m_session; }
  void presentToast(const QString& message, const std::optional<QString>& filePath,
                    bool isError) override {
    m_toasts.append(Toast{message, filePath, isError});
  }
  // The host is its own window. The interface asks for a non-const widget from a const method,
  // hence the cast.
  QWidget* panelWindow() const override { return const_cast<FakePanelHost*>(this); }
  bool showHistory() const override { return false; }
  bool showPreview() const override { return false; }
  void setShowPreview(bool) override {}
  bool isLoadingURLImage() const override { return m_loading; }
  // Only stores the value. The change signal that the address test counts comes from the actions
  // object, not from here.
  void setLoadingURLImage(bool loading) override { m_loading = loading; }
  void openSubscriptionInMainWindow() override {}

  // The tests call this afresh for each step and expect a chooser opened through one call to be
  // seen by the next, so repeated calls on one host must reach the same state.
  FloatingInputActions& actions() { return FloatingInputActions::of(*this); }

 private:
  TestEnvironment& m_env;
  // Declared before the session, so it is built before it and outlives it.
  WorkspaceStore m_store;
  std::unique_ptr<ModelSession> m_session;
  // A reference, so a host must not outlive the list it was given.
  QList<Toast>& m_toasts;
  bool m_loading = false;
};

// The column's input part as the panel lays it out: the input box beside the output's place,
// the source rows under both.
struct PanelInputs {
  // Plain pointers to widgets that the host owns once they are in its layout. This struct frees
  // nothing, and after a test deletes one of them itself, the pointer here must not be used again.
  FloatingInputBox* box;
  FloatingInputSourceRows* rows;
  // Builds the input column straight into the host, which therefore must not have a layout yet.
  // The equal stretch of 1 for the box and the output's place is what halves the row.
  explicit PanelInputs(FakePanelHost& host) {
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    box = new FloatingInputBox(host);
    // An empty widget in the output's place. Without it the box would get the full 370 points of
    // the row and the strip sizes expected further down would not hold.
    auto* output = new QWidget;
    output->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(box, 1);
    row->addWidget(output, 1);
    column->addLayout(row);
    rows = new FloatingInputSourceRows(host);
    column->addWidget(rows);
    // Takes up the spare height, so the rows above keep their own height however tall the host is.
    column->addStretch(1);
  }
  MultiImageInputView* strip() const { return box->inputView(); }
};

using capturewaits::shownSelector;

// Tests have no handle on the alert, so it is looked for among the top-level windows. Only a
// visible one counts, as a dismissed box may exist a little longer before it is deleted. Null
// means that none is showing.
QMessageBox* openMessageBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  return nullptr;
}

// Drops the path and the error flag, so that texts can be compared as one list; the tests that
// care about the flag check it separately.
QStringList toastTexts(const QList<Toast>& toasts) {
  QStringList texts;
  for (const Toast& t : toasts) texts << t.message;
  return texts;
}

// The lines of the input actions, without those of the catalog and the sessions around them.
QStringList inputLines(const LogCapture& log) {
  // Keeps a line by its prefix. Several tests expect this list to be empty after the panel has
  // gone, and a message with a prefix not named here, such as the "🌐 " one, would not be noticed
  // by them. A new kind of input line has to be added here to be covered.
  QStringList lines;
  for (const QString& line : log.lines())
    if (line.startsWith("✅ Captured") || line.startsWith("✅ URL") || line.startsWith("❌ ") ||
        line.startsWith("⚠️ Max") || line.startsWith("📸 "))
      lines << line;
  return lines;
}

// Answers the open chooser as a user would: the files typed into its name field, then Open;
// no files is Cancel.
void answerChooser(QFileDialog* dialog, const QString& folder, const QStringList& names) {
  if (names.isEmpty()) {
    dialog->reject();
    return;
  }
  // Set before the names are typed, as they are bare file names that are resolved against this
  // folder.
  dialog->setDirectory(folder);
  // The name field takes several files as quoted names with spaces between, such as "pick0.png"
  // "pick1.png". A single name is typed without quotes.
  QStringList quoted;
  for (const QString& name : names) quoted << QLatin1Char('"') + name + QLatin1Char('"');
  // Typed, as selectFile leaves a name field that has the focus as it is.
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  // Stops before a null field is used. QVERIFY returns from this helper alone; the calling test
  // carries on and has to notice by its own checks.
  QVERIFY(field);
  field->setText(names.size() == 1 ? names.first() : quoted.join(QLatin1Char(' ')));
  // QFileDialog makes accept() protected, while QDialog has it public. The call is virtual, so the
  // file dialog's own version still runs and evaluates the typed names.
  static_cast<QDialog*>(dialog)->accept();
}

// Runs one test function of this same program on a virtual X display. Returns true only for a
// normal exit with code 0. When xvfb-run is missing, fails to start or runs out of time, the
// output is left as it was, and the caller takes an empty output to mean that no display could be
// had.
bool runUnderXvfb(const QString& function, QString* output) {
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) return false;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Besides choosing the display, this ends the recursion: the child sees "xcb" as its platform
  // and runs the test body instead of starting another child.
  env.insert("QT_QPA_PLATFORM", "xcb");
  child.setProcessEnvironment(env);
  // Puts both streams into one text, so the caller finds the child's skip message whichever stream
  // it went to.
  child.setProcessChannelMode(QProcess::MergedChannels);
  // "-a" has xvfb-run pick a free display number, and "-s" hands the screen size to the server.
  // The function name makes Qt Test run that one test only. At 800 points wide the screen holds
  // the 390-point panel placed at x = 400.
  child.start(xvfb, {"-a", "-s", "-screen 0 800x600x24", QCoreApplication::applicationFilePath(),
                     function});
  // Waits up to two minutes. On a time-out the process object goes out of scope here, which kills
  // the child.
  if (!child.waitForFinished(120000)) return false;
  *output = QString::fromLocal8Bit(child.readAll());
  // A crash is not a normal exit, and Qt Test's exit code counts failed tests, so both have to be
  // looked at.
  return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

}  // namespace

// The test class. The files are written once and shared by all tests, the environment is made anew
// for each row, and the toast list is shared but emptied before each row.
class TestFloatingInputs : public QObject {
  Q_OBJECT

  TestEnvironment* m_env = nullptr;
  // Removed with the test object at the end of the run. Tests may add files, as the portal test
  // does with its screenshot, but must leave the pick files as they are.
  QTemporaryDir m_files;
  QList<Toast> m_toasts;

  QString file(const QString& name) const { return m_files.filePath(name); }
  // Uses the current environment, so it works only between init() and cleanup(). The caller owns
  // the host and has to let it go before the test returns, which a local variable does by itself.
  std::unique_ptr<FakePanelHost> makeHost(const AIModel& model) {
    return std::make_unique<FakePanelHost>(*m_env, model, m_toasts);
  }

 private slots:
  // Writes the files once for the whole run. pick0.png to pick3.png hold kColors 0 to 3, so the
  // colour of a loaded image names the file it came from.
  void initTestCase() {
    for (int i = 0; i < 4; ++i)
      QVERIFY(dropfixture::writeFile(file(QStringLiteral("pick%1.png").arg(i)),
                                     testimages::pngBytes(kColors[i])));
    // Has an image's name but plain text inside, so it passes the chooser's name filter and fails
    // only when it is decoded.
    QVERIFY(dropfixture::writeFile(file("broken.png"), "not an image"));
    // A real PNG whose decoded size is over the limit; the portal test expects it to be reported
    // as 16500 × 16500 pixels.
    QVERIFY(dropfixture::writeFile(file("huge.png"), testimages::oversizedPng()));
  }
  // Qt Test calls this before each data row as well as each plain test, so a row finds no
  // settings, images or toasts left by the row before.
  void init() {
    m_env = new TestEnvironment;
    QVERIFY2(m_env->isReady(), qPrintable(m_env->errorText()));
    m_toasts.clear();
  }
  // Runs after a failed check too, so a hook or override set by one test does not reach the next.
  // Tests that set them therefore need no clean-up of their own.
  void cleanup() {
    platform::ScreenCapture::setScreenGrabHook({});
    platform::ScreenCapturePermission::setKindOverride(std::nullopt);
    delete m_env;
    m_env = nullptr;
  }

  // ---- Limits and the file chooser

  void limitsOfTheModel_data() {
    // Optional columns let a row leave a value out altogether, which is not the same as giving
    // false or 0.
    QTest::addColumn<std::optional<bool>>("multiple");
    QTest::addColumn<std::optional<qint64>>("maxImages");
    QTest::addColumn<bool>("isMultiple");
    QTest::addColumn<qint64>("limit");
    // The limit for dropping is a separate figure. It differs from the other only when the model
    // states no maximum: 4 images for a drop against 1 for the other ways in.
    QTest::addColumn<qint64>("dropLimit");
    QTest::newRow("nothing given")
        << std::optional<bool>() << std::optional<qint64>() << false << qint64(1) << qint64(4);
    QTest::newRow("multiple without maximum")
        << std::optional<bool>(true) << std::optional<qint64>() << true << qint64(1) << qint64(4);
    QTest::newRow("multiple up to 3")
        << std::optional<bool>(true) << std::optional<qint64>(3) << true << qint64(3) << qint64(3);
    // Whether several images are allowed and how many are two separate answers: a single-image
    // model with a maximum of 5 still reports 5 as its limit.
    QTest::newRow("single with a maximum") << std::optional<bool>(false) << std::optional<qint64>(5)
                                           << false << qint64(5) << qint64(5);
    // A negative maximum is raised to 0, so neither path can be given a negative number of places.
    QTest::newRow("negative maximum")
        << std::optional<bool>(true) << std::optional<qint64>(-2) << true << qint64(0) << qint64(0);
  }
  void limitsOfTheModel() {
    QFETCH(std::optional<bool>, multiple);
    QFETCH(std::optional<qint64>, maxImages);
    QFETCH(bool, isMultiple);
    QFETCH(qint64, limit);
    QFETCH(qint64, dropLimit);
    const AIModel model = inputModel(multiple, maxImages);
    const auto limits = FloatingInputActions::limitsOf(model);
    QCOMPARE(limits.multiple, isMultiple);
    // QCOMPARE wants both sides of one type; the cast brings the limit to the type of the data
    // column.
    QCOMPARE(qint64(limits.limit), limit);
    QCOMPARE(qint64(MultiImageInputView::dropLimit(model)), dropLimit);
  }

  // One row per outcome of choosing files. The files go through the real dialog, and "after" is
  // the complete list expected in the session, in order.
  void chooser_data() {
    QTest::addColumn<bool>("multiple");
    QTest::addColumn<std::optional<qint64>>("maxImages");
    QTest::addColumn<int>("present");         // images in the list before, kColors from the end
    QTest::addColumn<QStringList>("chosen");  // empty: cancelled
    QTest::addColumn<QString>("title");
    QTest::addColumn<QList<QColor>>("after");
    QTest::addColumn<QStringList>("toasts");

    // p0 to p3 are the images present before, c0 to c2 the ones from the files. p3 and c2 are both
    // kColors[2], so a row that needed the two together could not tell them apart.
    const QColor p0 = kColors[5], p1 = kColors[4], p2 = kColors[3], p3 = kColors[2];
    const QColor c0 = kColors[0], c1 = kColors[1], c2 = kColors[2];
    QTest::newRow("single replaces")
        << false << std::optional<qint64>() << 1 << QStringList{"pick0.png"} << "Select an image"
        << QList<QColor>{c0} << QStringList{};
    // With nothing readable to put in its place, the present image stays and the user gets a
    // toast. Compare the rows for several images, where an unreadable file among readable ones is
    // passed over in silence.
    QTest::newRow("single, unreadable file keeps the input")
        << false << std::optional<qint64>() << 1 << QStringList{"broken.png"} << "Select an image"
        << QList<QColor>{p0} << QStringList{"Failed to load image from file"};
    QTest::newRow("single, too large to decode")
        << false << std::optional<qint64>() << 0 << QStringList{"huge.png"} << "Select an image"
        << QList<QColor>{} << QStringList{"Failed to load image from file"};
    QTest::newRow("cancelled") << true << std::optional<qint64>(4) << 2 << QStringList{}
                               << "Select images (max 4)" << QList<QColor>{p0, p1} << QStringList{};
    // The model allows several images but names no maximum, so the limit is 1. Of the two files
    // only the first is taken.
    QTest::newRow("multiple without maximum: limit 1")
        << true << std::optional<qint64>() << 0 << QStringList{"pick0.png", "pick1.png"}
        << "Select images (max 1)" << QList<QColor>{c0} << QStringList{};
    // Three images against a limit of 4 leave one place, so one of the three chosen files is added
    // and the other two are dropped without a toast.
    QTest::newRow("first that fit, silently")
        << true << std::optional<qint64>(4) << 3
        << QStringList{"pick0.png", "pick1.png", "pick2.png"} << "Select images (max 4)"
        << QList<QColor>{p0, p1, p2, c0} << QStringList{};
    QTest::newRow("all that fit") << true << std::optional<qint64>(4) << 1
                                  << QStringList{"pick0.png", "pick1.png"}
                                  << "Select images (max 4)" << QList<QColor>{p0, c0, c1}
                                  << QStringList{};
    // An unreadable file uses up no place. Five names are chosen for four places; cutting the list
    // to its first four names before reading would lose pick3.png and leave only three images.
    QTest::newRow("unreadable skipped")
        << true << std::optional<qint64>(4) << 0
        << QStringList{"pick0.png", "broken.png", "pick1.png", "pick2.png", "pick3.png"}
        << "Select images (max 4)" << QList<QColor>{c0, c1, c2, kColors[3]} << QStringList{};
    // A full list says nothing when files are chosen, unlike a capture or a typed address, which
    // answer with a toast.
    QTest::newRow("full") << true << std::optional<qint64>(2) << 2 << QStringList{"pick0.png"}
                          << "Select images (max 2)" << QList<QColor>{p0, p1} << QStringList{};
    // An image refused for its size would go missing unseen among those that came.
    QTest::newRow("one over the budget among readable ones")
        << true << std::optional<qint64>(4) << 0 << QStringList{"pick0.png", "huge.png"}
        << "Select images (max 4)" << QList<QColor>{c0}
        << QStringList{"Failed to load image from file"};
    // Four images against a limit of 2 give 2 - 4 = -2 places. Nothing is added, and the surplus
    // already there is not trimmed either.
    QTest::newRow("over the limit already")
        << true << std::optional<qint64>(2) << 4 << QStringList{"pick0.png"}
        << "Select images (max 2)" << QList<QColor>{p0, p1, p2, p3} << QStringList{};
  }
  // Opens the dialog by its button, checks how it is set up, answers it as the row says and then
  // compares images, toasts and log.
  void chooser() {
    QFETCH(bool, multiple);
    QFETCH(std::optional<qint64>, maxImages);
    QFETCH(int, present);
    QFETCH(QStringList, chosen);
    QFETCH(QString, title);
    QFETCH(QList<QColor>, after);
    QFETCH(QStringList, toasts);

    auto host = makeHost(inputModel(multiple, maxImages));
    // Filled from the end of kColors: two images are magenta and cyan, which none of the pick
    // files contain.
    QList<InputImage> before;
    for (int i = 0; i < present; ++i) before << solid(kColors[5 - i]);
    host->session().setInputImages(before);
    PanelInputs inputs(*host);
    host->show();
    QTest::mouseClick(inputs.rows->chooseButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return host->actions().chooser() != nullptr; }));
    // A guarded pointer, which becomes null when the dialog is deleted. The wait further down uses
    // this to tell that the dialog has gone.
    QPointer<QFileDialog> dialog = host->actions().chooser();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // Non-modal, so the panel stays usable while the chooser is open. That is also why a second
    // request for it can be made below.
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->windowModality(), Qt::NonModal);
    QCOMPARE(dialog->parentWidget(), host.get());  // above the always-on-top panel
    QCOMPARE(dialog->windowTitle(), title);
    QCOMPARE(dialog->fileMode(), multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // Joined into one text, so it does not matter which of the dialog's filters lists a suffix.
    const QString filter = dialog->nameFilters().join(' ');
    QVERIFY(filter.contains("*.png") && filter.contains("*.jpeg") && filter.contains("*.heic"));
    // A second click brings the same chooser forward.
    host->actions().selectImage();
    // The same object as before, not a second dialog.
    QCOMPARE(host->actions().chooser(), dialog.data());

    // Starts after the dialog's checks, so it holds just what the answer sets off.
    LogCapture log;
    answerChooser(dialog, m_files.path(), chosen);
    QVERIFY(waitUntil([&] { return !dialog; }));
    // Rows in which nothing should change have no event to wait for and go straight to the fixed
    // pause. In the others the images and the toasts are waited for together, as either may be the
    // last to come.
    if (after != colorsOf(before) || !toasts.isEmpty())
      QVERIFY(waitUntil([&] {
        return colorsOf(host->session().inputImages()) == after && toastTexts(m_toasts) == toasts;
      }));
    QTest::qWait(50);  // nothing more arrives
    QCOMPARE(colorsOf(host->session().inputImages()), after);
    QCOMPARE(toastTexts(m_toasts), toasts);
    if (chosen.contains("broken.png"))
      QVERIFY(log.contains("❌ Failed to load image from: broken.png"));
  }

  // The column is built anew on a model or aspect change: a chooser opened before still
  // delivers into the session. The panel going closes it.
  void chooserOutlivesTheRowNotThePanel() {
    auto host = makeHost(inputModel(true, 4));
    // Built without the rest of the column but with the host as its parent, so that the row alone
    // can be deleted while its chooser is open.
    auto* rows = new FloatingInputSourceRows(*host, host.get());
    host->show();
    QTest::mouseClick(rows->chooseButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return host->actions().chooser() != nullptr; }));
    QPointer<QFileDialog> dialog = host->actions().chooser();
    QVERIFY(dialog);
    delete rows;
    answerChooser(dialog, m_files.path(), {"pick1.png"});
    // The files are read after the dialog has closed, so the image has to be waited for.
    QVERIFY(waitUntil([&] { return host->session().inputImages().size() == 1; }));
    QCOMPARE(colorsOf(host->session().inputImages()), QList<QColor>{kColors[1]});

    // Goes through the actions object, as the row with the button no longer exists.
    host->actions().selectImage();
    QVERIFY(waitUntil([&] { return host->actions().chooser() != nullptr; }));
    dialog = host->actions().chooser();
    QVERIFY(dialog);
    host.reset();
    // Checked without any wait: the dialog has to be gone as soon as the host's destructor has
    // run.
    QVERIFY(!dialog);
  }

  // Files chosen, then the panel closes while they are read: nothing is delivered anywhere.
  void chosenFilesAfterThePanelIsGone() {
    auto host = makeHost(inputModel(false, std::nullopt));
    host->show();
    host->actions().selectImage();
    QVERIFY(waitUntil([&] { return host->actions().chooser() != nullptr; }));
    QPointer<QFileDialog> dialog = host->actions().chooser();
    QVERIFY(dialog);
    LogCapture log;
    answerChooser(dialog, m_files.path(), {"pick0.png"});
    // Shows that the choice had gone through before the panel closes. Without this check the
    // silence tested below would prove nothing.
    QVERIFY(dialog->result() == QDialog::Accepted);
    host.reset();
    // Gives the reading time to finish after the panel has gone. There is no event to wait for, as
    // the expected result is that nothing happens.
    QTest::qWait(100);
    QCOMPARE(inputLines(log), QStringList{});
    QVERIFY(m_toasts.isEmpty());
  }

  // ---- Screen capture

  void captureThroughThePortal_data() {
    QTest::addColumn<bool>("multiple");
    QTest::addColumn<std::optional<qint64>>("maxImages");
    QTest::addColumn<int>("present");
    // The code of the portal's answer: 0 for a picture taken, 1 for cancelled by the user, 2 for
    // any other end.
    QTest::addColumn<uint>("response");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("captured");  // the last image is the capture
    QTest::addColumn<QStringList>("toasts");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shot");  // the portal's file: our own picture, or another fixture
    // Two images are present and one remains: the capture takes the place of the whole list, not
    // just of the last image.
    QTest::newRow("single replaces")
        << false << std::optional<qint64>() << 2 << 0u << 1 << true << QStringList{}
        << "✅ Captured image replaced (single image model)" << QString();
    QTest::newRow("room left") << true << std::optional<qint64>(3) << 1 << 0u << 2 << true
                               << QStringList{} << "✅ Captured image added. Total: 2/3"
                               << QString();
    QTest::newRow("full") << true << std::optional<qint64>(2) << 2 << 0u << 2 << false
                          << QStringList{"Maximum 2 images allowed. Remove one first."}
                          << "⚠️ Max limit reached: 2" << QString();
    // Again the limit is 1 without a stated maximum, so with one image present the list is already
    // full.
    QTest::newRow("multiple without maximum")
        << true << std::optional<qint64>() << 1 << 0u << 1 << false
        << QStringList{"Maximum 1 images allowed. Remove one first."}
        << "⚠️ Max limit reached: 1" << QString();
    QTest::newRow("cancelled") << false << std::optional<qint64>() << 1 << 1u << 1 << false
                               << QStringList{} << "📸 Screen capture cancelled" << QString();
    // The same cause is worded twice, in lower case after the toast's colon and as a sentence of
    // its own in the log.
    QTest::newRow("failed")
        << true << std::optional<qint64>(4) << 0 << 2u << 0 << false
        << QStringList{"Screen capture failed: the desktop portal could not take the screenshot"}
        << "❌ Screen capture error: The desktop portal could not take the "
           "screenshot"
        << QString();
    // A screenshot over the decoder's budget is refused with the panel's toast.
    QTest::newRow("over the budget")
        << true << std::optional<qint64>(4) << 0 << 0u << 0 << false
        << QStringList{"Failed to load image from file"}
        << "❌ Screen capture error: Image too large: 16500×16500 pixels, more than 512 MB once "
           "decoded"
        << QString("huge.png");
  }
  void captureThroughThePortal() {
    QFETCH(bool, multiple);
    QFETCH(std::optional<qint64>, maxImages);
    QFETCH(int, present);
    QFETCH(uint, response);
    QFETCH(int, count);
    QFETCH(bool, captured);
    QFETCH(QStringList, toasts);
    QFETCH(QString, line);
    QFETCH(QString, shot);
    // The portal is reached over the session bus, so without a bus the test is skipped, not
    // failed.
    if (!QDBusConnection::sessionBus().isConnected())
      QSKIP("no session bus (run through scripts/with-session)");
    // Set by hand so the outcome does not depend on the desktop the test runs on; cleanup() clears
    // it again.
    platform::ScreenCapturePermission::setKindOverride(
        platform::ScreenCapturePermission::Kind::askedAtEachCapture);
    FakeScreenshotPortal portal;
    QVERIFY(portal.registerOnSessionBus());
    // Makes sure that capture now goes to the portal. Otherwise the click below would open the
    // region selector and the test would wait in vain.
    QCOMPARE(capturewaits::method(), platform::ScreenCapture::Method::portal);
    const QString ours = file("Screenshot.png");
    QVERIFY(solid(QColor(10, 120, 200), QSize(30, 20)).save(ours));
    portal.response = response;
    // Only a successful answer carries the address of a picture. The file is either the 30 × 20
    // one just saved or the one the row names.
    if (response == 0)
      portal.results.insert("uri",
                            QUrl::fromLocalFile(shot.isEmpty() ? ours : file(shot)).toString());

    auto host = makeHost(inputModel(multiple, maxImages));
    host->session().setInputImages(solids(present));
    PanelInputs inputs(*host);
    LogCapture log;
    QTest::mouseClick(inputs.rows->captureButton(), Qt::LeftButton);
    // The log line is the one sign common to all rows: a cancelled capture changes neither the
    // images nor the toasts.
    QVERIFY(waitUntil([&] { return log.contains(line); }));
    QTest::qWait(20);
    QCOMPARE(portal.calls, 1);
    // The portal is asked for its interactive mode, in which the user picks what to capture.
    QCOMPARE(portal.lastOptions.value("interactive"), QVariant(true));
    const QList<InputImage> images = host->session().inputImages();
    QCOMPARE(images.size(), count);
    if (captured)
      QCOMPARE(images.last().size(), QSize(30, 20));
    else if (count > 0)
      QCOMPARE(images.last().size(), QSize(8, 8));
    QCOMPARE(toastTexts(m_toasts), toasts);
    // Only the failed capture's toast is an error toast.
    for (const Toast& t : m_toasts) {
      QCOMPARE(t.isError, t.message.startsWith("Screen capture failed"));
      QVERIFY(!t.filePath);
    }
  }

  // Where capture cannot work, the alert keeps its title, says what this desktop offers and
  // has no button to a settings page; nothing is captured.
  void captureUnavailableShowsTheAlert() {
    platform::ScreenCapturePermission::setKindOverride(
        platform::ScreenCapturePermission::Kind::unavailable);
    bool grabbed = false;
    // Records any attempt to grab the screen. It refers to the local flag above and stays
    // installed until cleanup() clears it.
    platform::ScreenCapture::setScreenGrabHook([&grabbed] {
      grabbed = true;
      return QImage();
    });
    auto host = makeHost(inputModel(true, 4));
    PanelInputs inputs(*host);
    host->show();
    LogCapture log;
    QTest::mouseClick(inputs.rows->captureButton(), Qt::LeftButton);
    QVERIFY(!openMessageBox());  // after the click has returned
    QVERIFY(waitUntil([] { return openMessageBox() != nullptr; }));
    QMessageBox* box = openMessageBox();
    QCOMPARE(box->text(), QString("Screen Recording Permission Required"));
    QCOMPARE(box->informativeText(), QString("This desktop session offers no screen capture."));
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QVERIFY(log.contains("📸 Requesting screen recording permission..."));
    QVERIFY(log.contains("⚠️ Screen recording permission not granted - showing alert"));
    box->button(QMessageBox::Ok)->click();
    QVERIFY(waitUntil([] { return openMessageBox() == nullptr; }));
    QVERIFY(!grabbed);
    QVERIFY(host->session().inputImages().isEmpty());
  }

  // The region selector over a frozen grab, offscreen through the grab hook: a capture that
  // lands after the panel closed goes nowhere.
  void captureAfterThePanelIsGone() {
    // With no permission to ask for, the capture goes straight to the selector.
    platform::ScreenCapturePermission::setKindOverride(
        platform::ScreenCapturePermission::Kind::notNeeded);
    // Supplies a 200 × 100 picture in place of the real screen, so the selector can open without a
    // display.
    platform::ScreenCapture::setScreenGrabHook([] { return solid(Qt::magenta, QSize(200, 100)); });
    auto host = makeHost(inputModel(true, 4));
    host->actions().captureScreen();
    ScreenCaptureSelector* selector = capturewaits::waitForSelector();
    QVERIFY(selector);
    host->actions().captureScreen();  // one at a time
    // Kept in a variable, as both iterators have to come from the same list; each call returns a
    // new one.
    const QWidgetList windows = QApplication::topLevelWidgets();
    QCOMPARE(std::count_if(windows.begin(), windows.end(),
                           [](QWidget* w) { return qobject_cast<ScreenCaptureSelector*>(w); }),
             1);
    // The selector must outlive the panel: it stays on screen and takes the mouse events that
    // follow.
    host.reset();
    LogCapture log;
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(5, 5));
    // The drag ends in a valid 55-point selection, so the capture itself succeeds and only its
    // delivery has nowhere to go.
    QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(60, 60));
    QVERIFY(waitUntil([] { return shownSelector() == nullptr; }));
    QTest::qWait(20);
    QCOMPARE(inputLines(log), QStringList{});
    QVERIFY(m_toasts.isEmpty());
  }

  // On a real X display (the offscreen run starts itself again under Xvfb): Capture opens the
  // selector over the screen; a dragged rectangle becomes the input at its size, Escape adds
  // nothing.
  void captureByTheRegionSelectorOnX11() {
    // Runs twice over: offscreen it starts a child process and reports that one's result, and in
    // the child, or when started on X, it does the actual work.
    if (QGuiApplication::platformName() != "xcb") {
      QString output;
      // The name has to match this function, here and in the skip message searched for below;
      // renaming the test means changing all three.
      const bool ok = runUnderXvfb("captureByTheRegionSelectorOnX11", &output);
      if (output.isEmpty()) QSKIP("no X display could be started");
      // A skipped test exits with code 0, so the child's skip has to be found in its output.
      // Otherwise it would be reported here as a pass.
      if (output.contains("SKIP   : TestFloatingInputs::captureByTheRegionSelectorOnX11()"))
        QSKIP("the X display could not be used");
      QVERIFY2(ok, qPrintable(output));
      return;
    }
    // The selector is used only where no portal takes over the capture, so with a real portal on
    // the bus there is nothing to test.
    if (capturewaits::method() != platform::ScreenCapture::Method::regionSelector)
      QSKIP("a desktop portal runs on this bus");
    auto host = makeHost(inputModel(true, 4));
    PanelInputs inputs(*host);
    // Places the panel to the right of the area dragged below, which ends at x = 160.
    host->move(400, 50);
    host->show();
    if (!QTest::qWaitForWindowExposed(host.get())) QSKIP("the X display shows no window");

    LogCapture log;
    QTest::mouseClick(inputs.rows->captureButton(), Qt::LeftButton);
    QVERIFY(waitUntil([] { return shownSelector() != nullptr; }));
    ScreenCaptureSelector* selector = capturewaits::waitForSelector();
    QVERIFY(QTest::qWaitForWindowExposed(selector));
    // Mouse events take positions inside the widget. Subtracting the selector's origin turns the
    // screen points used below into those.
    const QPoint origin = selector->mapToGlobal(QPoint(0, 0));
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(40, 30) - origin);
    QTest::mouseMove(selector, QPoint(100, 80) - origin);
    QTest::mouseMove(selector, QPoint(160, 110) - origin);
    QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(160, 110) - origin);
    QVERIFY(waitUntil([&] { return host->session().inputImages().size() == 1; }));
    // From (40, 30) to (160, 110) is 160 - 40 = 120 wide and 110 - 30 = 80 high.
    QCOMPARE(host->session().inputImages().first().size(), QSize(120, 80));
    QVERIFY(log.contains("✅ Captured image added. Total: 1/4"));
    QVERIFY(waitUntil([&] { return inputs.strip()->layout() == Layout::single; }));

    // The first selector has to be gone before the second click, or the wait after it could find
    // the old one.
    QVERIFY(waitUntil([] { return shownSelector() == nullptr; }));
    QTest::mouseClick(inputs.rows->captureButton(), Qt::LeftButton);
    QVERIFY(waitUntil([] { return shownSelector() != nullptr; }));
    selector = capturewaits::waitForSelector();
    QVERIFY(QTest::qWaitForWindowExposed(selector));
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(10, 10) - origin);
    QTest::mouseMove(selector, QPoint(50, 50) - origin);
    // Pressed in the middle of a drag, with the button still down: the started selection must be
    // thrown away, not captured.
    QTest::keyClick(selector, Qt::Key_Escape);
    QVERIFY(waitUntil([&] { return log.contains("📸 Screen capture cancelled"); }));
    QVERIFY(waitUntil([] { return shownSelector() == nullptr; }));
    QCOMPARE(host->session().inputImages().size(), 1);
    QVERIFY(m_toasts.isEmpty());
  }

  // ---- Image URL

  void typedURL_data() {
    QTest::addColumn<bool>("multiple");
    QTest::addColumn<int>("present");
    // "%1" stands for the test server's image folder, "%2" for a server without TLS under https,
    // "%3" for a closed loopback port, "%4" for a host no resolver finds, "%5" for a server that
    // takes the connection and never answers
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("loads");  // a download starts
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("toasts");
    // Every failure says so; where the user can act on the cause, the toast names it.
    const auto failed = [](const char* cause) {
      return QStringList{QStringLiteral("Failed to load image from URL") +
                         (*cause ? QStringLiteral(": ") + cause : QString())};
    };
    const QStringList notHttps = failed("only https addresses can be loaded");
    QTest::newRow("trimmed") << true << 1 << "  %1photo.png\t" << true << 2 << QStringList{};
    QTest::newRow("single replaces") << false << 1 << "%1photo.png" << true << 1 << QStringList{};
    // A full list does not keep the download from starting: the loading flag still goes up, and
    // the image is turned away with the toast.
    QTest::newRow("full") << true << 4 << "%1photo.png" << true << 4
                          << QStringList{"Maximum 4 images allowed. Remove one first."};
    // The scheme is refused after the loading flag has gone up, so "loads" is true here and for
    // ftp. Text that is no valid address at all, in the last rows, never raises the flag.
    QTest::newRow("file: never read")
        << true << 0 << QUrl::fromLocalFile(m_files.filePath("pick0.png")).toString() << true << 0
        << notHttps;
    QTest::newRow("other scheme") << true << 0 << "ftp://127.0.0.1/photo.png" << true << 0
                                  << notHttps;
    // The server answers the TLS handshake in plain HTTP.
    QTest::newRow("secure connection fails")
        << true << 0 << "%2photo.png" << true << 0 << failed("the secure connection failed");
    QTest::newRow("connection refused")
        << true << 0 << "%3photo.png" << true << 0 << failed("the server could not be reached");
    QTest::newRow("host not found")
        << true << 0 << "%4photo.png" << true << 0 << failed("the address's host was not found");
    QTest::newRow("no answer") << true << 0 << "%5photo.png" << true << 0
                               << failed("the server did not answer in time");
    QTest::newRow("404") << true << 0 << "%1gone.png" << true << 0
                         << failed("the address was not found");
    QTest::newRow("server error") << true << 0 << "%1broken.png" << true << 0 << failed("");
    QTest::newRow("not an image") << true << 0 << "%1page" << true << 0
                                  << failed("the address is not an image");
    QTest::newRow("empty answer") << true << 0 << "%1empty.png" << true << 0
                                  << failed("the address is not an image");
    QTest::newRow("too big to decode")
        << true << 0 << "%1huge.png" << true << 0 << failed("the image is too large");
    // Blank text counts as nothing typed, so there is neither a download nor a toast. Text that is
    // not blank but unusable gets the "not valid" toast.
    QTest::newRow("spaces only") << true << 0 << "  \t " << false << 0 << QStringList{};
    const QStringList notValid = failed("the address is not valid");
    QTest::newRow("not a URL") << true << 0 << "http://a b" << false << 0 << notValid;
    QTest::newRow("a word") << true << 0 << "cat" << false << 0 << notValid;
    QTest::newRow("no scheme") << true << 0 << "photo" << false << 0 << notValid;
    // Parses as a scheme and a path but has no host, so having a scheme is not enough to be
    // accepted.
    QTest::newRow("no host") << true << 0 << "https:photo.png" << false << 0 << notValid;
  }
  // Pastes the text into the field, presses Return and follows the loading flag, the images, the
  // toasts and what is left in the field.
  void typedURL() {
    QFETCH(bool, multiple);
    QFETCH(int, present);
    QFETCH(QString, typed);
    QFETCH(bool, loads);
    QFETCH(int, count);
    QFETCH(QStringList, toasts);
    workspacefixture::ImageServer server(*m_env);
    server.serveImage("photo.png", Qt::blue);
    server.serve("page", "<html><body>Not an image</body></html>", 200, "text/html");
    server.serve("huge.png", testimages::oversizedPng());
    server.serve("broken.png", "<html>Internal error</html>", 500, "text/html");
    server.serve("empty.png", QByteArray());
    NoTlsServer noTls;
    deadservers::SilentServer silent;
    // The servers' addresses are known only now that they are running, so the rows carry
    // placeholders that are filled in here.
    QString text = typed;
    text.replace("%1", server.url(QString()));
    text.replace("%2", noTls.url());
    text.replace("%3", deadservers::closedPortUrl());
    text.replace("%4", deadservers::unknownHostUrl());
    text.replace("%5", silent.url());

    auto host = makeHost(inputModel(multiple, 4));
    // A short time-out for the server that never answers, so that this row ends soon. The other
    // rows keep the normal one.
    if (typed.contains("%5")) host->actions().setURLTimeoutMs(500);
    host->session().setInputImages(solids(present));
    PanelInputs inputs(*host);
    host->show();
    host->activateWindow();
    // A field takes the keyboard focus only in an active window, and the focus checks below rely
    // on that.
    QVERIFY(QTest::qWaitForWindowActive(host.get()));
    QLineEdit* field = inputs.rows->urlField();
    field->setFocus();
    QVERIFY(field->hasFocus());
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    // The session follows the field at once and holds the text as typed, blanks included. Trimming
    // shows first in the button's state and when the address is loaded.
    QCOMPARE(host->session().imageURL(), text);
    QCOMPARE(inputs.rows->addButton()->isEnabled(), !text.trimmed().isEmpty());
    // Created before Return is pressed, as the flag already changes during that key press.
    QSignalSpy loading(&host->actions(), &FloatingInputActions::loadingURLImageChanged);
    QTest::keyClick(field, Qt::Key_Return);
    // Compared without a wait: loading has to start, or be refused, before the key press returns.
    QCOMPARE(host->isLoadingURLImage(), loads);
    // The next keys still go to the field.
    QVERIFY(field->hasFocus());
    if (loads) {
      QVERIFY(waitUntil([&] { return !host->isLoadingURLImage(); }));
      // One change for the start and one for the end; no failure may report the end twice.
      QCOMPARE(loading.count(), 2);
    }
    QVERIFY(field->hasFocus());
    QTest::qWait(20);
    const QList<InputImage> images = host->session().inputImages();
    QCOMPARE(images.size(), count);
    // Tells a real addition from the rows that merely look like one: "full" ends with 4 images but
    // has a toast, and "spaces only" has no toast but also no image.
    const bool added = count > 0 && toasts.isEmpty() && loads;
    if (added) QCOMPARE(images.last().shown().pixelColor(0, 0), QColor(Qt::blue));
    QCOMPARE(toastTexts(m_toasts), toasts);
    // A failure is an error toast; the full list's is the plain one.
    for (const Toast& t : m_toasts)
      QCOMPARE(t.isError, t.message.startsWith(QStringLiteral("Failed to load image from URL")));
    // Success empties the field; a failure or a full list leaves the text.
    QCOMPARE(host->session().imageURL(), added ? QString() : text);
    // The field has to follow the session when the session's text is emptied, not just the other
    // way round.
    QCOMPARE(field->text(), host->session().imageURL());
  }

  // A server that sends one byte a second restarts the transfer time-out with each: the overall
  // deadline ends the download with the panel's failure toast, and the text stays.
  void tricklingServerMeetsTheDeadline() {
    dropfixture::TrickleServer server;
    QVERIFY(server.isListening());
    auto host = makeHost(inputModel(true, 4));
    const QString url = server.url("slow.png").toString();
    host->session().setImageURL(url);
    // Set to 1.5 seconds to keep the test short; the expected log line repeats this value and has
    // to change with it.
    host->actions().setURLDeadlineMs(1500);
    LogCapture log;
    host->actions().loadImageFromURL();
    QVERIFY(host->isLoadingURLImage());
    // Waits up to 15 seconds, far beyond the deadline, so a slow machine does not fail the test.
    QVERIFY(waitUntil([&] { return !host->isLoadingURLImage(); }, 15000));
    // The bare message: this toast names no cause, and the reason is found only in the log.
    QCOMPARE(toastTexts(m_toasts), QStringList{"Failed to load image from URL"});
    QVERIFY(log.contains("❌ Download error: The download did not finish within 1.5 s"));
    QCOMPARE(host->session().imageURL(), url);
    QVERIFY(host->session().inputImages().isEmpty());
  }

  // A typed address can carry a user name, a password or a token in its query. This checks that
  // the log keeps only scheme, host and port, both when the download starts and when it fails.
  void typedURLLogsOnlyTheServer() {
    workspacefixture::ImageServer server(*m_env);
    // The server was given no such file, so the download fails and the failure line gets checked
    // too.
    QUrl url(server.url("gone.png?token=secret"));
    url.setUserInfo("ada:hunter2");
    auto host = makeHost(inputModel(true, 4));
    host->session().setImageURL(url.toString());
    LogCapture log;
    host->actions().loadImageFromURL();
    QVERIFY(waitUntil([&] { return !host->isLoadingURLImage(); }));
    // The one part of the address that may be logged, put together again from the URL so that it
    // matches whatever port the server got.
    const QString server_ = url.scheme() + "://" + url.host() + ":" + QString::number(url.port());
    QCOMPARE(log.startingWith("🌐 "), QStringList{"🌐 Loading image from URL: " + server_});
    QCOMPARE(log.startingWith("❌ ").size(), 1);
    // The credentials must not show up in any captured line, whoever wrote it. The path is checked
    // only in the input's own start and failure lines.
    for (const QString& line : log.lines()) {
      QVERIFY2(!line.contains("secret") && !line.contains("hunter2"), qPrintable(line));
      if (line.startsWith("❌ ") || line.startsWith("🌐 "))
        QVERIFY2(!line.contains("gone.png"), qPrintable(line));
    }
  }

  // The download outlives a rebuild of the row and lands in the session; an address typed
  // meanwhile stays in the field. Two downloads keep the spinner until both have ended.
  void downloadsInFlight() {
    // Holds each request until answerOne() is called, so the test decides when a download ends.
    HoldingServer server;
    const QString url = server.addUrl();
    auto host = makeHost(inputModel(true, 4));
    PanelInputs inputs(*host);
    host->session().setImageURL(url);
    host->actions().loadImageFromURL();
    host->actions().loadImageFromURL();
    // Both requests must have reached the server before anything is changed, or the steps below
    // would not test downloads in flight.
    QVERIFY(waitUntil([&] { return server.waiting.size() == 2; }));
    QCOMPARE(inputs.strip()->layout(), Layout::spinner);
    delete inputs.rows;
    // Stands for the user typing the next address. The download now ending belongs to the old
    // text, so it must not clear the field.
    host->session().setImageURL("https://example.org/next.png");

    server.answerOne(testimages::pngBytes(Qt::green));
    QVERIFY(waitUntil([&] { return host->session().inputImages().size() == 1; }));
    // One of the two requests is still waiting, so the loading flag has to stay up after the first
    // success.
    QVERIFY(host->isLoadingURLImage());
    QCOMPARE(inputs.strip()->layout(), Layout::single);  // no spinner over images
    QCOMPARE(host->session().imageURL(), QString("https://example.org/next.png"));
    // With the list empty again and a download still running, the spinner has to come back by
    // itself.
    host->session().setInputImages({});
    QCOMPARE(inputs.strip()->layout(), Layout::spinner);

    server.answerOne(testimages::pngBytes(Qt::green));
    QVERIFY(waitUntil([&] { return !host->isLoadingURLImage(); }));
    QCOMPARE(host->session().inputImages().size(), 1);
    QVERIFY(m_toasts.isEmpty());
  }

  // A panel closed during a download must not be written to when the answer arrives.
  void downloadAfterThePanelIsGone() {
    HoldingServer server;
    const QString url = server.addUrl();
    auto host = makeHost(inputModel(true, 4));
    host->session().setImageURL(url);
    host->actions().loadImageFromURL();
    // Makes sure the request is really under way; closing the panel earlier would test nothing.
    QVERIFY(waitUntil([&] { return server.waiting.size() == 1; }));
    host.reset();
    LogCapture log;
    // Sent when the host no longer exists. The pause after it gives a late delivery the chance to
    // show itself in the log or the toasts.
    server.answerOne(testimages::pngBytes(Qt::green));
    QTest::qWait(100);
    QCOMPARE(inputLines(log), QStringList{});
    QVERIFY(m_toasts.isEmpty());
  }

  // ---- The strip

  void drops_data() {
    QTest::addColumn<std::optional<qint64>>("maxImages");
    QTest::addColumn<int>("present");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("lines");
    // Without a stated maximum a drop may fill 4 places, so the first four of six images are taken
    // and the total reads 4/4.
    QTest::newRow("no maximum: 4 of 6")
        << std::optional<qint64>() << 0 << 6 << 4 << QStringList{"✅ 4 image(s) added. Total: 4/4"};
    // A limit of 4 with 3 present leaves one place for three dropped images.
    QTest::newRow("one fits") << std::optional<qint64>(4) << 3 << 3 << 4
                              << QStringList{"✅ 1 image(s) added. Total: 4/4"};
    QTest::newRow("limit 1, one present")
        << std::optional<qint64>(1) << 1 << 1 << 1 << QStringList{};
    // Three images against a limit of 2 leave no place. Nothing is removed either, and no line
    // about added images is written.
    QTest::newRow("over the limit already")
        << std::optional<qint64>(2) << 3 << 2 << 3 << QStringList{};
  }
  // Hands the images straight to the strip, without a drag, so that only the counting is tested.
  void drops() {
    QFETCH(std::optional<qint64>, maxImages);
    QFETCH(int, present);
    QFETCH(int, dropped);
    QFETCH(int, count);
    QFETCH(QStringList, lines);
    auto host = makeHost(inputModel(true, maxImages));
    host->session().setInputImages(solids(present, QSize(4, 4)));
    PanelInputs inputs(*host);
    LogCapture log;
    // Present and dropped images both start at red. The check below therefore compares just the
    // part after the present ones: in "one fits" the fourth image must be red, the first of the
    // dropped ones.
    inputs.strip()->addDroppedImages(solids(dropped));
    QCOMPARE(host->session().inputImages().size(), count);
    // The dropped ones follow those already there, in their order.
    if (count > present)
      QCOMPARE(colorsOf(host->session().inputImages().mid(present)),
               colorsOf(solids(count - present)));
    QCOMPARE(log.startingWith("✅ "), lines);
  }

  // A real drop on the strip, and the cue while a drag hovers.
  void dropOnTheStrip() {
    auto host = makeHost(inputModel(true, std::nullopt));
    PanelInputs inputs(*host);
    MultiImageInputView* strip = inputs.strip();
    QCOMPARE(strip->layout(), Layout::prompt);
    // Handed over by pointer, so it has to live through both the entering and the drop.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file("pick2.png")), QUrl::fromLocalFile(file("pick3.png"))});
    QVERIFY(dropfixture::enter(strip->dropView(), &mime));
    QVERIFY(waitUntil([&] { return strip->isDragging(); }));
    QVERIFY(dropfixture::dropOn(strip->dropView(), &mime));
    QVERIFY(waitUntil([&] { return host->session().inputImages().size() == 2; }));
    QVERIFY(waitUntil([&] { return !strip->isDragging(); }));
    // The extra brackets keep the comma in the list from being read as another argument of the
    // macro.
    QCOMPARE(colorsOf(host->session().inputImages()), (QList<QColor>{kColors[2], kColors[3]}));
    QCOMPARE(strip->layout(), Layout::pair);
  }

  // A dropped file over the decoder's budget is refused with the panel's toast; the strip
  // keeps what it had.
  void dropOverTheBudget() {
    auto host = makeHost(inputModel(true, 4));
    PanelInputs inputs(*host);
    LogCapture log;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file("huge.png"))});
    QVERIFY(dropfixture::dropOn(inputs.strip()->dropView(), &mime));
    QVERIFY(waitUntil([&] { return !m_toasts.isEmpty(); }));
    QCOMPARE(toastTexts(m_toasts), QStringList{"Failed to load image from file"});
    // A plain toast, unlike those of a failed address or a failed capture, which are marked as
    // errors.
    QVERIFY(!m_toasts.first().isError);
    QVERIFY(log.contains("❌ No compatible image found"));
    QVERIFY(host->session().inputImages().isEmpty());
  }

  // The strip's tiles are scaled on the thread pool, never while painting: with the pool
  // held the tile paints nothing, however often; once it is free, the picture comes.
  void stripTileIsScaledOffThePaint() {
    auto host = makeHost(inputModel(true, 4));
    PanelInputs inputs(*host);
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
    // A colour of its own, so that finding it in the tile's centre can only mean that the photo
    // was painted.
    const QColor fill(200, 30, 140);
    // Large enough that scaling it while painting would be a real cost.
    QImage photo(4000, 3000, QImage::Format_RGB32);
    photo.fill(fill);
    QImage before;
    {
      // The pool is held until the end of this block, so no scaled copy can be finished while the
      // grabs below are made.
      HeldThreadPool pool;
      host->session().setInputImages({photo});
      QVERIFY(waitUntil([&] { return inputs.strip()->tiles().size() == 1; }));
      // Painting again and again while events are handled shows that the tile does not fall back
      // on scaling the photo itself.
      for (int i = 0; i < 3; ++i) {
        before = inputs.strip()->tiles().first()->grab().toImage();
        QCoreApplication::processEvents();
      }
    }
    QVERIFY(before.pixelColor(before.rect().center()) != fill);
    // The pool is free again. Grabbing anew on each round of the wait shows the first paint that
    // has the scaled copy.
    QVERIFY(waitUntil([&] {
      const QImage now = inputs.strip()->tiles().first()->grab().toImage();
      return now.pixelColor(now.rect().center()) == fill;
    }));
    // Its rounded corners come cut with the copy: drawn through a rounded clip, the picture
    // would have the paint wait for Qt's global pool, over which Qt splits such a draw.
    const std::optional<QImage> shot = grabBesideHeldGlobalPool(*inputs.strip()->tiles().first());
    QVERIFY2(shot, "the paint waited for Qt's pool");
    QCOMPARE(shot->pixelColor(shot->rect().center()), fill);
  }

  // The expected frames in the strip's own coordinates. The last column says whether the content
  // is taller than the strip.
  void layoutsByCount_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("layout");
    QTest::addColumn<QList<QRectF>>("frames");
    QTest::addColumn<int>("removeSize");
    QTest::addColumn<bool>("scrolls");
    // The strip is 181 × 190: half the 390-point panel's row inside its padding.
    const qreal s = 87.5;  // (181 - 2 × 2 - 2) / 2
    QTest::newRow("0") << 0 << int(Layout::prompt) << QList<QRectF>{} << 0 << false;
    QTest::newRow("1") << 1 << int(Layout::single) << QList<QRectF>{QRectF(0, 0, 181, 190)} << 14
                       << false;
    // Two columns with 2 points around and between them: the second starts at 2 + 87.5 + 2 = 91.5,
    // and the height is 190 - 2 × 2 = 186.
    QTest::newRow("2") << 2 << int(Layout::pair)
                       << QList<QRectF>{QRectF(2, 2, s, 186), QRectF(91.5, 2, s, 186)} << 12
                       << false;
    // 94 over two squares, the whole centred in the height.
    QTest::newRow("3") << 3 << int(Layout::trio)
                       << QList<QRectF>{QRectF(2, 3.25, 177, 94), QRectF(2, 99.25, s, s),
                                        QRectF(91.5, 99.25, s, s)}
                       << 11 << false;
    // The second row ends at 91.5 + 87.5 = 179, and with the 2 points below it at 181. That fits
    // into 190, so four images do not scroll.
    QTest::newRow("4") << 4 << int(Layout::grid)
                       << QList<QRectF>{QRectF(2, 2, s, s), QRectF(91.5, 2, s, s),
                                        QRectF(2, 91.5, s, s), QRectF(91.5, 91.5, s, s)}
                       << 11 << false;
    // The third row starts at 91.5 + 87.5 + 2 = 181 and ends at 268.5, below the strip's 190
    // points, so the grid scrolls.
    QTest::newRow("5 scroll") << 5 << int(Layout::grid)
                              << QList<QRectF>{QRectF(2, 2, s, s), QRectF(91.5, 2, s, s),
                                               QRectF(2, 91.5, s, s), QRectF(91.5, 91.5, s, s),
                                               QRectF(2, 181, s, s)}
                              << 11 << true;
  }
  void layoutsByCount() {
    QFETCH(int, count);
    QFETCH(int, layout);
    QFETCH(QList<QRectF>, frames);
    QFETCH(int, removeSize);
    QFETCH(bool, scrolls);
    auto host = makeHost(inputModel(true, 6));
    PanelInputs inputs(*host);
    host->show();
    MultiImageInputView* strip = inputs.strip();
    host->session().setInputImages(solids(count, QSize(40, 40)));
    // Checked first, since the expected frames hold for this size only. The width follows from the
    // host's width and the margins in PanelInputs.
    QCOMPARE(strip->size(), QSize(181, 190));
    QCOMPARE(int(strip->layout()), layout);
    // Checks the calculation on its own, before any widget. For three images: 94 + 2 + 87.5 =
    // 183.5 leaves 6.5 of the 190 points, so the top is at 3.25 and the squares start at 3.25 + 94
    // + 2 = 99.25.
    QCOMPARE(MultiImageInputView::frames(count, QSizeF(strip->size())), frames);
    QCOMPARE(strip->tiles().size(), frames.size());
    // Widgets have whole-number sizes while the frames have halves, so a difference of one point
    // is allowed.
    for (qsizetype i = 0; i < frames.size(); ++i) {
      const QRect tile = strip->tiles()[i]->geometry();
      QVERIFY2(
          qAbs(tile.width() - frames[i].width()) <= 1 &&
              qAbs(tile.height() - frames[i].height()) <= 1,
          qPrintable(QString("tile %1 is %2 x %3").arg(i).arg(tile.width()).arg(tile.height())));
      // Rounding must not push a tile over its parent's edge, where it would be cut off.
      QVERIFY(QRect(QPoint(0, 0), strip->tiles()[i]->parentWidget()->size()).contains(tile));
    }
    for (QAbstractButton* button : strip->removeButtons()) {
      QCOMPARE(button->size(), QSize(removeSize, removeSize));
      QVERIFY(QRect(QPoint(0, 0), button->parentWidget()->size()).contains(button->geometry()));
    }
    QCOMPARE(strip->gridScrollArea() != nullptr, layout == int(Layout::grid));
    if (QScrollArea* scroll = strip->gridScrollArea()) {
      QCOMPARE(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
      // No bar is shown even when the content scrolls, as it would take width from the tiles.
      QCOMPARE(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
      QCOMPARE(scroll->widget()->width(), strip->width());  // never sideways
      QCOMPARE(scroll->widget()->height() > strip->height(), scrolls);
    }
  }

  // Wide and tall pictures keep their shape: the remove button sits on the image itself.
  void removeButtonOnTheImage() {
    auto host = makeHost(inputModel(true, 4));
    PanelInputs inputs(*host);
    host->show();
    host->session().setInputImages({solid(Qt::red, QSize(200, 50))});
    // value() gives null for an empty list, where first() would not, so a missing button fails the
    // next check.
    QAbstractButton* remove = inputs.strip()->removeButtons().value(0);
    QVERIFY(remove);
    // 181 × 45.25 centred in 190: the image's top edge is at 72.
    QCOMPARE(remove->geometry(), QRect(181 - 4 - 14, 72 + 4, 14, 14));
  }

  void remove_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("byButton");
    QTest::addColumn<int>("left");  // the remaining images, as the first `left` of kColors
    QTest::addColumn<QList<QColor>>("after");
    QTest::newRow("the only image, by its button") << 1 << 0 << true << 0 << QList<QColor>{};
    QTest::newRow("middle of three")
        << 3 << 1 << true << 2 << QList<QColor>{kColors[0], kColors[2]};
    QTest::newRow("last of five in the grid")
        << 5 << 4 << true << 4 << QList<QColor>{kColors[0], kColors[1], kColors[2], kColors[3]};
    // Position 2 in a list of two is one past the end, as a late click could give after the list
    // has shrunk. It has to be ignored.
    QTest::newRow("stale position")
        << 2 << 2 << false << 2 << QList<QColor>{kColors[0], kColors[1]};
    QTest::newRow("negative position")
        << 2 << -1 << false << 2 << QList<QColor>{kColors[0], kColors[1]};
  }
  // Removes one image and compares what is left. Positions outside the list have no button to
  // click, so those rows call the strip directly.
  void remove() {
    QFETCH(int, count);
    QFETCH(int, position);
    QFETCH(bool, byButton);
    QFETCH(QList<QColor>, after);
    auto host = makeHost(inputModel(true, 6));
    PanelInputs inputs(*host);
    host->show();
    host->session().setInputImages(solids(count));
    MultiImageInputView* strip = inputs.strip();
    if (byButton)
      strip->removeButtons().at(position)->click();
    else
      strip->removeInputImage(position);
    // Checked without a wait: the session and the tiles both have to be up to date when the call
    // returns.
    QCOMPARE(colorsOf(host->session().inputImages()), after);
    QCOMPARE(strip->tiles().size(), after.size());
    if (after.isEmpty()) QCOMPARE(strip->layout(), Layout::prompt);
  }

  // One to three images drag out as files; in the grid they do not. A press on a draggable
  // image is taken by it and never reaches the window (which could move it).
  void dragOut_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("draggable");
    QTest::newRow("1") << 1 << true;
    QTest::newRow("2") << 2 << true;
    QTest::newRow("3") << 3 << true;
    QTest::newRow("4") << 4 << false;
  }
  // Presses, moves and releases on the last tile and looks at whether a drag was started and with
  // which image.
  void dragOut() {
    QFETCH(int, count);
    QFETCH(bool, draggable);
    auto host = makeHost(inputModel(true, 6));
    PanelInputs inputs(*host);
    host->show();
    host->session().setInputImages(solids(count));
    MultiImageInputView* strip = inputs.strip();
    QList<QColor> dragged;
    // Takes the place of the real drag, which would run its own event loop and hold up the test.
    // It notes the colour of the image it is given.
    strip->setDragStarter(
        [&](QWidget*, const QImage& image) { dragged << image.pixelColor(0, 0); });
    // Counts the mouse presses that get as far as the host. It returns false, so events go on as
    // usual and the count does not change what is tested.
    struct PressProbe : QObject {
      int presses = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) ++presses;
        return false;
      }
    } probe;
    host->installEventFilter(&probe);

    QWidget* tile = strip->tiles().last();
    const QPoint start(tile->width() / 2, tile->height() / 2);
    QTest::mousePress(tile, Qt::LeftButton, {}, start);
    // Two points beyond the distance at which Qt takes a movement for a drag.
    QTest::mouseMove(tile, start + QPoint(QApplication::startDragDistance() + 2, 0));
    QTest::mouseRelease(tile, Qt::LeftButton, {}, start);
    // The last of count images has the colour kColors[count - 1], so this also shows that the tile
    // hands over its own image.
    QCOMPARE(dragged, draggable ? QList<QColor>{kColors[count - 1]} : QList<QColor>{});
    if (draggable) QCOMPARE(probe.presses, 0);
    // A click without moving starts nothing.
    QTest::mouseClick(tile, Qt::LeftButton, {}, start);
    // Still the one drag from before, or none in the grid.
    QCOMPARE(dragged.size(), draggable ? 1 : 0);
  }

  // The drag itself: a PNG copy named for an input image, offered as a file.
  void dragOutWritesAnInputCopy() {
    auto host = makeHost(inputModel(true, 4));
    PanelInputs inputs(*host);
    host->show();
    host->session().setInputImages({solid(Qt::red, QSize(30, 20))});
    QList<QUrl> offered;
    // Runs in place of the drag's event loop. It notes the offered files and answers as if a
    // target had accepted a copy.
    imagefiledrag::setRunnerForTesting([&](QDrag& drag, Qt::DropActions) {
      offered = drag.mimeData()->urls();
      return Qt::CopyAction;
    });
    // Drops the scheduled clean-up, so the offered file is still there to be examined; the test
    // removes it itself at the end.
    imagefiledrag::setCleanupSchedulerForTesting([](int, std::function<void()>) {});
    // Both hooks are global. The guard restores them even if a check below ends the test early.
    const auto restore = qScopeGuard([] {
      imagefiledrag::setRunnerForTesting({});
      imagefiledrag::setCleanupSchedulerForTesting({});
    });
    QWidget* tile = inputs.strip()->tiles().first();
    QTest::mousePress(tile, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(tile, QPoint(60, 20));
    QTest::mouseRelease(tile, Qt::LeftButton, {}, QPoint(60, 20));
    QCOMPARE(offered.size(), 1);
    const QString path = offered.first().toLocalFile();
    // The prefix marks the file as an input, followed by eight upper-case hexadecimal digits.
    QVERIFY2(QRegularExpression("^Pictavo_Input_[0-9A-F]{8}\\.png$")
                 .match(QFileInfo(path).fileName())
                 .hasMatch(),
             qPrintable(path));
    QCOMPARE(QImage(path).size(), QSize(30, 20));
    // The copy exists only for the drag, so it must not land among the user's downloads.
    QVERIFY(!path.startsWith(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)));
    QFile::remove(path);
  }

  // While an image is dragged out: a drop back onto the strip is refused, and the strip keeps
  // the dragged tile until the drag has ended, however the list changes meanwhile.
  void duringADragOut() {
    auto host = makeHost(inputModel(true, 6));
    PanelInputs inputs(*host);
    host->show();
    host->session().setInputImages(solids(2));
    MultiImageInputView* strip = inputs.strip();
    // A guarded pointer, so that a tile deleted too early shows up as null.
    QPointer<QWidget> tile = strip->tiles().first();
    bool dropRefused = false;
    // Called from within the mouse move, so everything in here happens while the drag is still
    // going on.
    strip->setDragStarter([&](QWidget* source, const QImage&) {
      QMimeData mime;
      mime.setUrls({QUrl::fromLocalFile(file("pick0.png"))});
      dropRefused = !dropfixture::enter(strip->dropView(), &mime);
      // Going from two to three images calls for another layout, which would normally replace the
      // tiles.
      host->session().setInputImages(solids(3));
      // Carries out pending deletions now. Otherwise a tile already marked for deletion would
      // still look alive in the next line.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QVERIFY(tile && source == tile);
    });
    QTest::mousePress(tile, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(tile, QPoint(40, 10));
    QTest::mouseRelease(tile, Qt::LeftButton, {}, QPoint(40, 10));
    // Also shows that the drag was started at all, as the flag begins as false.
    QVERIFY(dropRefused);
    // The new layout is due once the drag has ended, and may come a little after the release.
    QVERIFY(waitUntil([&] { return strip->layout() == Layout::trio; }));
    QCOMPARE(strip->tiles().size(), 3);
    QCOMPARE(host->session().inputImages().size(), 3);
  }

  // ---- Looks

  // The input box with 0 to 4 images and the source rows, in light, dark and light again.
  void looks_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("dragHovering");
    // The number is also the row's name, which becomes part of the picture's file name further
    // down.
    for (int n = 0; n <= 4; ++n) QTest::newRow(qPrintable(QString::number(n))) << n << false;
    QTest::newRow("drop") << 0 << true;
  }
  // Takes pictures of the inputs in each theme. The helper compares the states and returns a
  // description of any problem, or an empty text.
  void looks() {
    QFETCH(int, count);
    QFETCH(bool, dragHovering);
    auto& settings = m_env->context().service<SettingsManager>();
    // Theme and palette are set before the widgets are made, so they start out light whatever the
    // desktop uses.
    settings.setAppTheme(AppTheme::light);
    QApplication::setPalette(SettingsManager::lightPalette());
    auto host = makeHost(inputModel(true, 4));
    PanelInputs inputs(*host);
    QList<InputImage> images;
    // Wide, tall, square and very wide, so the tiles have to fit different shapes. There are four
    // entries, so a row cannot ask for more than four images.
    const QList<QSize> shapes = {QSize(300, 200), QSize(120, 240), QSize(200, 200),
                                 QSize(400, 100)};
    for (int i = 0; i < count; ++i) {
      QImage image(shapes[i], QImage::Format_RGB32);
      QPainter painter(&image);
      QLinearGradient gradient(0, 0, image.width(), image.height());
      gradient.setColorAt(0, kColors[i]);
      gradient.setColorAt(1, kColors[(i + 2) % kColors.size()]);
      painter.fillRect(image.rect(), gradient);
      // Ended before the image is copied into the list, as the painter would otherwise still be at
      // work on it.
      painter.end();
      images << image;
    }
    host->session().setInputImages(images);
    // One of the rows also shows the address field filled in; the others show it empty.
    if (count == 2) host->session().setImageURL("https://example.org/cat.png");
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
    // Declared outside the branch, so the data stays valid for as long as the drag hovers.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file("pick0.png"))});
    // The drag enters and never leaves, so the drop cue is still there when the pictures are
    // taken.
    if (dragHovering) {
      QVERIFY(dropfixture::enter(inputs.strip()->dropView(), &mime));
      QVERIFY(waitUntil([&] { return inputs.strip()->isDragging(); }));
    }
    const QString problem = themeshots::lightDarkLight(
        settings, *host,
        QStringLiteral("floating-inputs-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Nothing laid out to fit runs past its row.
    for (QWidget* w : {static_cast<QWidget*>(inputs.rows->chooseButton()),
                       static_cast<QWidget*>(inputs.rows->captureButton()),
                       static_cast<QWidget*>(inputs.rows->addButton())})
      QVERIFY(w->width() >= w->sizeHint().width());
  }
};

// Supplies main() with a QApplication and runs the private slots. The moc output has to be
// included after the class, as a Q_OBJECT class in a source file is not visible anywhere else.
QTEST_MAIN(TestFloatingInputs)
#include "tst_floating_inputs.moc"
