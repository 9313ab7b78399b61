#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/PrivateTempFolder.h"
#include "services/GenerationFixture.h"
#include "services/HistoryService.h"
#include "support/TestImages.h"
#include "support/XvfbChild.h"
#include "views/common/ZoomableScrollImageView.h"
#include "views/floating/FloatingDraggableImageView.h"
#include "views/floating/FloatingImageArea.h"
#include "views/generate/SingleImageView.h"
#include "views/history/GenerationDetailRules.h"
#include "views/history/GenerationDetailView.h"
#include "views/history/HistoryGenerationCard.h"
#include "workspace/WorkspaceStore.h"

// A picture dragged out of the app lands in another application: a plain Qt program in a
// process of its own on the same X display, which asks for the files on the drop, as every
// X11 target does after the source's QDrag::exec has returned, and reads the file a second
// later still inside the drop. The drag is made by the X server's own input (XTest) from a
// thread of its own, as a hand would. Each source's copy is set to go 100 ms after its drag,
// so a copy removed before the exchange is over is missed by the target. At a scale of 2 both
// programs run scaled on a screen twice as large: the hand moves in the screen's pixels, and the
// receiver lies clear of the app's windows there, so a drag that looked for its target at a
// position scaled the wrong way would end on the app's own window or on none.
namespace {

constexpr int kReadDelayMs = 1000;
constexpr int kCleanupDelayMs = 100;
const QPoint kTarget(1100 + 140, 700 + 140);  // the receiver's window centre, unscaled

// The hand: presses at from, moves far enough for a drag to start, carries it to to and releases
// there (both in the screen's pixels), on a connection of its own. It goes on from the first move once dragging says
// the drag's own loop runs: a hand quicker than a busy machine would have its release taken
// before the drag listens for it, and the drag would wait for a release that never comes.
class Hand {
 public:
  Hand(QPoint from, QPoint to, const std::atomic<bool>& dragging, const std::atomic<bool>& dropped)
      : m_from(from), m_to(to), m_dragging(dragging), m_dropped(dropped) {
    m_thread = std::thread([this] { run(); });
  }
  ~Hand() { m_thread.join(); }

 private:
  void run() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return xcb_disconnect(c);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto send = [&](uint8_t type, uint8_t detail, QPoint at = {}) {
      xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME,
                          type == XCB_MOTION_NOTIFY ? root : XCB_NONE, int16_t(at.x()),
                          int16_t(at.y()), 0);
      xcb_flush(c);
    };
    const auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    send(XCB_MOTION_NOTIFY, 0, m_from);
    pause(200);
    send(XCB_BUTTON_PRESS, 1);
    pause(100);
    // Past the drag distance, then on to the target in steps, then a rest over it.
    for (int step = 1; step <= 40; ++step) {
      send(XCB_MOTION_NOTIFY, 0, m_from + (m_to - m_from) * step / 40);
      pause(step == 1 ? 100 : 25);
      for (int waited = 0; step == 1 && !m_dragging && waited < 20000; waited += 20) pause(20);
    }
    pause(300);
    send(XCB_MOTION_NOTIFY, 0, m_to + QPoint(2, 2));
    pause(300);
    send(XCB_BUTTON_RELEASE, 1);
    // On a loaded machine Qt's drag now and then misses that release and keeps waiting for
    // one, as a hand would find its drag still hanging on the pointer: it clicks again there.
    for (int again = 0; again < 5; ++again) {
      for (int waited = 0; !m_dropped && waited < 3000; waited += 20) pause(20);
      if (m_dropped) break;
      send(XCB_MOTION_NOTIFY, 0, m_to + QPoint(4 + again, 4));
      pause(200);
      send(XCB_BUTTON_PRESS, 1);
      pause(100);
      send(XCB_BUTTON_RELEASE, 1);
    }
    xcb_disconnect(c);
  }

  QPoint m_from;
  QPoint m_to;
  const std::atomic<bool>& m_dragging;
  const std::atomic<bool>& m_dropped;
  std::thread m_thread;
};

void removeSoon(int, std::function<void()> removal) {
  QTimer::singleShot(kCleanupDelayMs, qApp, std::move(removal));
}

// The signed-in user's history with one generation, its detail open over a window.
struct DetailSource : GenerationFixture {
  std::unique_ptr<WorkspaceStore> workspace;
  QPointer<GenerationDetailView> dialog;
  ~DetailSource() { delete dialog.data(); }

  // The picture the detail shows, null when it could not be set up.
  QImage open(QWidget* window) {
    if (!setUp(10000)) return {};
    workspace = std::make_unique<WorkspaceStore>(env.context());
    HistoryService::shared().startListening(uid);
    if (!waitUntil([&] {
          for (const AIModel& m : workspace->availableModels())
            if (m.id == "lumen-flash") return true;
          return false;
        }))
      return {};
    const QString id = generateListed("lumen-flash", "a red fox",
                                      {{"num_images", 1}, {"aspect_ratio", "1:1"}}, {}, window);
    if (id.isEmpty()) return {};
    const auto index = generationdetail::indexOf(HistoryService::shared().generations(), id);
    bool loaded = false;
    HistoryService::shared().loadImagesOnDemand(HistoryService::shared().generations()[*index],
                                                [&] { loaded = true; });
    if (!waitUntil([&] { return loaded; }, 10000)) return {};
    dialog = new GenerationDetailView(*workspace, id, window);
    dialog->setCleanupScheduler(removeSoon);
    dialog->open();
    // Clear of the other program's window (no window manager places it).
    dialog->move(0, 0);
    if (!QTest::qWaitForWindowExposed(dialog)) return {};
    const auto images = HistoryService::shared().loadedImages().value(id);
    return images.isEmpty() ? QImage() : images.first();
  }
  QWidget* imageView() const {
    return dialog->findChild<ZoomableScrollImageView*>(QStringLiteral("imageView"));
  }
};

// The History card, its drag of a picture reachable from the stand-in for its grid.
struct Card : HistoryGenerationCard {
  using HistoryGenerationCard::dragOut;
  using HistoryGenerationCard::HistoryGenerationCard;
};

// A stand-in for the History grid: a press and a move past the drag distance hand the card's
// picture to the card's drag, as the grid's own handling does.
class CardGrid : public QWidget {
 public:
  CardGrid(Card& card, GeneratedImageItem item) : m_card(card), m_item(item) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override { m_press = event->position(); }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!m_press || (event->position() - *m_press).manhattanLength() <= 5) return;
    m_press.reset();
    m_card.dragOut(m_item, this);
  }

 private:
  Card& m_card;
  GeneratedImageItem m_item;
  std::optional<QPointF> m_press;
};

}  // namespace

class DragOutTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void cleanup() {
    SingleImageView::setDragCleanupDelayMs(SingleImageView::kDefaultDragCleanupDelayMs);
    imagefiledrag::setCleanupSchedulerForTesting({});
  }

  // Every source of a drag out, at 1x and 2x: the file reaches the other application whole.
  void aDropInAnotherProcessGetsTheFile_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("scale");
    for (const int scale : {1, 2})
      for (const char* source :
           {"result tile", "History card", "History detail", "floating tile", "floating detail"})
        QTest::newRow(qPrintable(QString::fromLatin1(source) +
                                 (scale == 1 ? QString() : QStringLiteral(" at %1x").arg(scale))))
            << QString::fromLatin1(source) << scale;
  }
  void aDropInAnotherProcessGetsTheFile() {
    QFETCH(QString, source);
    QFETCH(int, scale);
    XVFB_CHILD_AT_SCALE_OR_RETURN("PICTAVO_DRAG_OUT_CHILD", "aDropInAnotherProcessGetsTheFile",
                                  scale);
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    QTemporaryDir out;
    const QString received = out.filePath("received");
    QProcess receiver;
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    receiver.start(QStringLiteral(PICTAVO_DESKTOP_RECEIVER),
                   {"drop", received, QString::number(kReadDelayMs)});
    QByteArray said;
    QVERIFY(QTest::qWaitFor([&] { return (said += receiver.readAll()).contains("ready"); }, 20000));

    QWidget window;
    window.setGeometry(40, 40, 520, 520);
    auto* layout = new QVBoxLayout(&window);
    const QImage photo = testimages::photo(QSize(360, 300));
    QImage expected = photo;
    QWidget* grip = nullptr;  // where the hand takes the picture
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<Card> card;
    std::unique_ptr<DetailSource> detail;
    GeneratedImageItem item{QStringLiteral("gen-1"), photo, QStringLiteral("https://x/1.png")};
    if (source == "result tile") {
      SingleImageView::setDragCleanupDelayMs(kCleanupDelayMs);
      grip = new SingleImageView(item, 0, {}, {}, &window);
    } else if (source == "History card") {
      env = std::make_unique<TestEnvironment>();
      QVERIFY(env->isReady());
      card = std::make_unique<Card>(HistoryService::shared());
      card->setCleanupScheduler(removeSoon);
      grip = new CardGrid(*card, item);
    } else if (source == "floating tile") {
      imagefiledrag::setCleanupSchedulerForTesting(removeSoon);
      auto* tile = new FloatingDraggableImageView(&window);
      tile->setImage(photo, testimages::encoded(photo));
      grip = tile;
    } else if (source == "floating detail") {
      imagefiledrag::setCleanupSchedulerForTesting(removeSoon);
      auto* area = new FloatingImageArea(&window);
      FloatingImageArea::Content content;
      content.image = photo;
      content.imageData = testimages::encoded(photo, "JPEG");
      content.counter = QStringLiteral("1/1");
      area->setContent(content);
      // The JPEG's bytes go out as they are.
      expected = QImage::fromData(content.imageData);
      grip = area->imageView();
      layout->addWidget(area);
    }
    if (grip && !grip->parentWidget()) grip->setParent(&window);
    if (grip && source != "floating detail") layout->addWidget(grip);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.devicePixelRatio(), qreal(scale));
    if (source == "History detail") {
      detail = std::make_unique<DetailSource>();
      expected = detail->open(&window);
      QVERIFY(!expected.isNull());
      grip = detail->imageView();
    }
    QVERIFY(grip);
    QTest::qWait(200);  // settled where it is drawn

    // A timer only runs once the drag's own loop does (the drag holds the main thread until
    // then), which by then listens to the pointer: its copy seen from there says so.
    const QString folder = platform::PrivateTempFolder::shared().path();
    std::atomic<bool> dragging = false;
    std::atomic<bool> dropped = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
      if (!QDir(folder).entryList({"Pictavo_*"}, QDir::Files).isEmpty()) dragging = true;
      if ((said += receiver.readAll()).contains("urls ")) dropped = true;
    });
    watch.start(10);
    {
      Hand hand(grip->mapToGlobal(grip->rect().center()) * scale, kTarget * scale, dragging,
                dropped);
      const bool ended =
          QTest::qWaitFor([&] { return receiver.state() == QProcess::NotRunning; }, 30000);
      said += receiver.readAll();
      QVERIFY2(ended, said.constData());
    }
    QVERIFY2(said.contains("urls 1\n"), said.constData());
    QVERIFY2(said.contains("read "), said.constData());
    const QImage got(received);
    QCOMPARE(got.size(), expected.size());
    QCOMPARE(got.convertToFormat(QImage::Format_RGB32),
             expected.convertToFormat(QImage::Format_RGB32));
    // Qt let go of the drag once the target was done, and then the copy went.
    QVERIFY(QTest::qWaitFor(
        [&] { return QDir(folder).entryList({"Pictavo_*"}, QDir::Files).isEmpty(); }, 5000));
  }
};

QTEST_MAIN(DragOutTest)
#include "tst_dragout.moc"
