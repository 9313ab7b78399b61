#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include "ThemeShots.h"
#include "ToastTestClock.h"
#include "platform/FileWriter.h"
#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"
#include "services/SettingsManager.h"
#include "support/FileSandbox.h"
#include "support/FileWrites.h"
#include "support/HeldThreadPool.h"
#include "support/TestEnvironment.h"
#include "views/common/BusyIndicator.h"
#include "views/common/CircleIconButton.h"
#include "views/common/ToastController.h"
#include "views/common/ToastView.h"
#include "views/common/ZoomableScrollImageView.h"
#include "views/generate/GenerationImageModal.h"
#include "views/generate/ImageModalNavigation.h"
#include "workspace/ModelSession.h"

namespace nav = imagemodalnavigation;

namespace {

// A picture that differs from every other hue, so the shown one can be told apart.
QImage picture(int hue, QSize size = QSize(640, 480)) {
  QImage image(size, QImage::Format_ARGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, size.width(), size.height());
  gradient.setColorAt(0, QColor::fromHsv(hue % 360, 200, 230));
  gradient.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 160, 120));
  painter.fillRect(image.rect(), gradient);
  painter.setBrush(QColor::fromHsv((hue + 180) % 360, 180, 250));
  painter.drawEllipse(
      QRect(QPoint(0, 0), size / 2).translated(size.width() / 4, size.height() / 4));
  return image;
}

GeneratedImageItem result(int n, bool loaded = true) {
  GeneratedImageItem item;
  item.id = QStringLiteral("result-%1").arg(n);
  if (loaded) item.image = picture(n * 50);
  item.url = QStringLiteral("http://127.0.0.1:1/storage/out/%1.png").arg(n);
  return item;
}

QList<GeneratedImageItem> results(int count) {
  QList<GeneratedImageItem> list;
  for (int i = 0; i < count; ++i) list.append(result(i));
  return list;
}

AIModel model() {
  AIModel m;
  m.id = QStringLiteral("modal-model");
  m.name = QStringLiteral("Modal Model");
  return m;
}

// A session with its results and the main window the modal is opened over.
struct Opened {
  explicit Opened(int count, int start = 0)
      : session(std::make_unique<ModelSession>(model(), SessionType::playground, true)) {
    session->setGeneratedImages(results(count));
    window.resize(1200, 800);
    window.show();
    modal = new GenerationImageModal(session.get(), start, &window);
    modal->open();
  }
  ~Opened() { delete modal.data(); }

  template <typename T>
  T* find(const char* name) const {
    return modal->findChild<T*>(QLatin1String(name));
  }
  bool visible(const char* name) const {
    auto* widget = find<QWidget>(name);
    return widget && widget->isVisibleTo(modal);
  }
  QString counter() const {
    auto* label = find<QLabel>("counter");
    return label->isVisibleTo(modal) ? label->text() : QString();
  }
  // Sends the key to the modal; whether it took it.
  bool press(int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier,
                    key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QApplication::sendEvent(modal, &event);
    return event.isAccepted();
  }
  bool closed() const { return !modal || !modal->isVisible(); }

  std::unique_ptr<ModelSession> session;
  QWidget window;
  QPointer<GenerationImageModal> modal;
};

void pinch(ZoomableScrollImageView& view, qreal delta) {
  const QPointF middle = QRectF(view.viewport()->rect()).center();
  QNativeGestureEvent event(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                            middle, middle, view.viewport()->mapToGlobal(middle), delta, QPointF());
  QApplication::sendEvent(view.viewport(), &event);
}

void ctrlWheel(ZoomableScrollImageView& view, int angle) {
  const QPointF middle = QRectF(view.viewport()->rect()).center();
  QWheelEvent event(middle, view.viewport()->mapToGlobal(middle), QPoint(), QPoint(0, angle),
                    Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view.viewport(), &event);
}

}  // namespace

class TestImageModal : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QVERIFY2(m_env.isReady(), qPrintable(m_env.errorText()));
    m_shotFolder = QDir::tempPath();
    m_sandbox = std::make_unique<FileSandbox>();
    QVERIFY(m_sandbox->isValid());
    QStandardPaths::setTestModeEnabled(true);
    QCOMPARE(platform::downloadsFolder(), m_sandbox->downloads());
    QApplication::setPalette(SettingsManager::lightPalette());
  }
  void init() { m_sandbox->emptyDownloads(); }
  void cleanup() { platform::PrivateTempFolder::shared().clear(); }

  // Zoom buttons move by 0.25 and stop at the ends of 1.0 to 3.0; stepping never wraps; the
  // counter shows only for two or more results and an index inside the list.
  void navigationRules_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<qreal>("zoom");
    QTest::addColumn<qreal>("expectedZoom");
    QTest::newRow("in 1.0") << "in" << 1.0 << 1.25;
    QTest::newRow("in 2.9 clamps") << "in" << 2.9 << 3.0;
    QTest::newRow("in at 3.0") << "in" << 3.0 << 3.0;
    QTest::newRow("out 1.1 clamps") << "out" << 1.1 << 1.0;
    QTest::newRow("out at 1.0") << "out" << 1.0 << 1.0;
    QTest::newRow("out 3.0") << "out" << 3.0 << 2.75;
  }
  void navigationRules() {
    QFETCH(QString, rule);
    QFETCH(qreal, zoom);
    QFETCH(qreal, expectedZoom);
    const qreal got = rule == QLatin1String("in") ? nav::zoomedIn(zoom) : nav::zoomedOut(zoom);
    QCOMPARE(got, expectedZoom);
  }

  void stepping_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("previous");  // -1: none
    QTest::addColumn<int>("next");
    QTest::addColumn<QString>("counter");
    QTest::newRow("first of three") << 0 << 3 << -1 << 1 << "1 of 3";
    QTest::newRow("middle") << 1 << 3 << 0 << 2 << "2 of 3";
    QTest::newRow("last of three, no wrap") << 2 << 3 << 1 << -1 << "3 of 3";
    QTest::newRow("single result") << 0 << 1 << -1 << -1 << "";
    QTest::newRow("empty list") << 0 << 0 << -1 << -1 << "";
    QTest::newRow("past a shrunk list") << 4 << 2 << 1 << -1 << "";
    QTest::newRow("past a list of one") << 3 << 1 << 0 << -1 << "";
    QTest::newRow("negative start") << -1 << 3 << -1 << -1 << "";
  }
  void stepping() {
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(int, previous);
    QFETCH(int, next);
    QFETCH(QString, counter);
    QCOMPARE(nav::previousIndex(index, count).value_or(-1), previous);
    QCOMPARE(nav::nextIndex(index, count).value_or(-1), next);
    QCOMPARE(nav::counterText(index, count), counter);
  }

  // The owner's zoom value and the view's magnification follow each other with 0.01 of
  // tolerance both ways, held inside 1.0 to 3.0; a user's change is reported after the call.
  void zoomableView_data() {
    QTest::addColumn<qreal>("start");
    QTest::addColumn<QString>("action");
    QTest::addColumn<qreal>("amount");
    QTest::addColumn<qreal>("magnification");
    QTest::addColumn<qreal>("reported");  // 0: nothing reported
    QTest::newRow("owner within tolerance") << 1.0 << "set" << 1.005 << 1.0 << 0.0;
    QTest::newRow("owner beyond tolerance, not echoed") << 1.0 << "set" << 1.5 << 1.5 << 0.0;
    QTest::newRow("owner above the range") << 1.0 << "set" << 5.0 << 3.0 << 3.0;
    QTest::newRow("owner below the range") << 2.0 << "set" << 0.2 << 1.0 << 1.0;
    QTest::newRow("pinch to 2.0") << 1.0 << "pinch" << 1.0 << 2.0 << 2.0;
    QTest::newRow("pinch within tolerance") << 1.0 << "pinch" << 0.005 << 1.005 << 0.0;
    QTest::newRow("pinch past 3.0") << 2.0 << "pinch" << 2.0 << 3.0 << 3.0;
    QTest::newRow("pinch below 1.0") << 1.5 << "pinch" << -0.9 << 1.0 << 1.0;
    QTest::newRow("ctrl wheel in")
        << 1.0 << "wheel" << 120.0 << 1.0 * std::pow(1.0015, 120) << 1.0 * std::pow(1.0015, 120);
    QTest::newRow("ctrl wheel out at 1.0") << 1.0 << "wheel" << -120.0 << 1.0 << 0.0;
    QTest::newRow("new image") << 2.0 << "image" << 0.0 << 1.0 << 1.0;
  }
  void zoomableView() {
    QFETCH(qreal, start);
    QFETCH(QString, action);
    QFETCH(qreal, amount);
    QFETCH(qreal, magnification);
    QFETCH(qreal, reported);
    ZoomableScrollImageView view;
    view.resize(600, 400);
    view.setImage(picture(10));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setZoomScale(start);
    QCoreApplication::processEvents();
    QCOMPARE(view.magnification(), start);
    QSignalSpy spy(&view, &ZoomableScrollImageView::zoomScaleChanged);
    if (action == QLatin1String("set")) view.setZoomScale(amount);
    if (action == QLatin1String("pinch")) pinch(view, amount);
    if (action == QLatin1String("wheel")) ctrlWheel(view, int(amount));
    if (action == QLatin1String("image")) view.setImage(picture(200));
    QVERIFY(qAbs(view.magnification() - magnification) < 1e-9);
    QCOMPARE(spy.count(), 0);  // never inside the call that changed it
    QCoreApplication::processEvents();
    if (reported == 0) {
      QCOMPARE(spy.count(), 0);
    } else {
      QCOMPARE(spy.count(), 1);
      QVERIFY(qAbs(spy.first().first().toReal() - reported) < 1e-9);
      QVERIFY(qAbs(view.zoomScale() - reported) < 1e-9);
    }
  }

  // Magnifying keeps the middle of the visible area in the middle; an unmagnified image fits
  // the view whole, centred, without scroll bars.
  void zoomableViewCentres() {
    ZoomableScrollImageView view;
    view.resize(600, 400);
    view.setImage(picture(10, QSize(800, 400)));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.imageRect(), QRectF(0, 50, 600, 300));
    QVERIFY(!view.horizontalScrollBar()->isVisible());
    view.setZoomScale(2.0);
    QCOMPARE(view.widget()->size(), QSize(1200, 800));
    const QRect visible = view.viewport()->rect();
    const QPointF middle(view.horizontalScrollBar()->value() + visible.width() / 2.0,
                         view.verticalScrollBar()->value() + visible.height() / 2.0);
    QVERIFY2(qAbs(middle.x() - 600) <= 1 && qAbs(middle.y() - 400) <= 1,
             qPrintable(QStringLiteral("%1,%2").arg(middle.x()).arg(middle.y())));
  }

  // Magnified both ways, the view shows both bars; where they meet, what lies behind the view
  // shows, as it does under their grooves, never a square of the style's own.
  void scrollBarCornerIsClear() {
    struct Backdrop : QWidget {
      void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::magenta); }
    } backdrop;
    backdrop.resize(600, 400);
    auto* view = new ZoomableScrollImageView(&backdrop);
    view->resize(backdrop.size());
    view->setImage(picture(10, QSize(800, 400)));
    backdrop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
    view->setZoomScale(3.0);
    QVERIFY(waitUntil([&] {
      return view->horizontalScrollBar()->isVisible() && view->verticalScrollBar()->isVisible();
    }));
    // The square below the vertical bar and beside the horizontal one, in the view's corner.
    const QSize square(view->verticalScrollBar()->width(), view->horizontalScrollBar()->height());
    const QRect bars(QPoint(view->width() - square.width(), view->height() - square.height()),
                     square);
    const QImage shot = backdrop.grab().toImage();
    QCOMPARE(shot.pixelColor(bars.center()), QColor(Qt::magenta));
  }

  // A photo is scaled on a worker, never in the paint: while the pool is held, the view draws
  // nothing of a photo larger than its place (it shows as an empty view does), and the smooth
  // copy (1-point stripes averaged to grey) follows once the pool runs; a zoom step meanwhile
  // shows the copy it has, enlarged.
  void zoomCanvasIsScaledOffThePaint() {
    QImage stripes(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(stripes.scanLine(y));
      for (int x = 0; x < stripes.width(); ++x)
        line[x] = (x % 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    }
    const auto centre = [](ZoomableScrollImageView& view) {
      const QImage shot = view.viewport()->grab().toImage();
      return shot.pixelColor(shot.rect().center());
    };
    const auto grey = [](const QColor& c) { return c.red() > 60 && c.red() < 200; };
    ZoomableScrollImageView view;
    view.resize(600, 450);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QColor empty = centre(view);
    HeldThreadPool pool;
    view.setImage(stripes);
    const QColor meanwhile = centre(view);
    QCOMPARE(meanwhile, empty);
    pool.release();
    QVERIFY(waitUntil([&] { return grey(centre(view)); }));

    HeldThreadPool again;
    view.setZoomScale(2.0);
    QVERIFY(grey(centre(view)));
    again.release();
    QVERIFY(waitUntil([&] { return grey(centre(view)); }));
  }

  // A press on the image that moves far enough starts a drag; one beside the image does not.
  void dragStartsOnTheImage_data() {
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<bool>("starts");
    QTest::newRow("on the image") << QPoint(300, 200) << true;
    QTest::newRow("beside the image") << QPoint(300, 20) << false;
  }
  void dragStartsOnTheImage() {
    QFETCH(QPoint, press);
    QFETCH(bool, starts);
    ZoomableScrollImageView view;
    view.resize(600, 400);
    view.setImage(picture(10, QSize(800, 400)));  // fills 0,50 to 600,350
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy spy(&view, &ZoomableScrollImageView::imageDragStarted);
    QWidget* canvas = view.widget();
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, press);
    QMouseEvent move(QEvent::MouseMove, QPointF(press + QPoint(30, 0)), QPointF(), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, press + QPoint(30, 0));
    QCOMPARE(spy.count(), starts ? 1 : 0);
  }

  // The modal's key table: Space and Escape close, the arrows step without wrapping and are
  // taken also where nothing moves; every other key passes on.
  void keys_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("closes");
    QTest::newRow("space closes") << 3 << 1 << int(Qt::Key_Space) << true << 1 << true;
    QTest::newRow("escape closes") << 3 << 1 << int(Qt::Key_Escape) << true << 1 << true;
    QTest::newRow("right steps") << 3 << 0 << int(Qt::Key_Right) << true << 1 << false;
    QTest::newRow("right at the last") << 3 << 2 << int(Qt::Key_Right) << true << 2 << false;
    QTest::newRow("left steps") << 3 << 2 << int(Qt::Key_Left) << true << 1 << false;
    QTest::newRow("left at the first") << 3 << 0 << int(Qt::Key_Left) << true << 0 << false;
    QTest::newRow("right, one result") << 1 << 0 << int(Qt::Key_Right) << true << 0 << false;
    QTest::newRow("left, one result") << 1 << 0 << int(Qt::Key_Left) << true << 0 << false;
    QTest::newRow("letter passes on") << 3 << 1 << int(Qt::Key_A) << false << 1 << false;
    QTest::newRow("return passes on") << 3 << 1 << int(Qt::Key_Return) << false << 1 << false;
    QTest::newRow("up passes on") << 3 << 1 << int(Qt::Key_Up) << false << 1 << false;
  }
  void keys() {
    QFETCH(int, count);
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(bool, accepted);
    QFETCH(int, index);
    QFETCH(bool, closes);
    pictavo::LogCapture log;
    Opened o(count, start);
    QCOMPARE(o.press(key), accepted);
    if (closes) {
      QVERIFY(o.closed());
    } else {
      QVERIFY(!o.closed());
      QCOMPARE(o.modal->currentIndex(), index);
    }
    QCOMPARE(log.contains(QStringLiteral("⌨️ Space: Closing image preview")),
             key == Qt::Key_Space);
  }

  // A step shows the next image unzoomed; the arrows show only where a step is possible.
  void arrowsAndZoomReset() {
    Opened o(3, 0);
    auto* view = o.find<ZoomableScrollImageView>("imageView");
    QVERIFY(!o.visible("previousButton"));
    QVERIFY(o.visible("nextButton"));
    QCOMPARE(o.counter(), QStringLiteral("1 of 3"));
    o.modal->setZoomScale(3.0);
    QCOMPARE(view->magnification(), 3.0);
    o.find<CircleIconButton>("nextButton")->click();
    QCOMPARE(o.modal->currentIndex(), 1);
    QCOMPARE(o.modal->zoomScale(), 1.0);
    QCOMPARE(view->magnification(), 1.0);
    QCOMPARE(view->image(), *o.session->generatedImages().at(1).image);
    QVERIFY(o.visible("previousButton"));
    QCOMPARE(o.counter(), QStringLiteral("2 of 3"));
    o.find<CircleIconButton>("nextButton")->click();
    QVERIFY(!o.visible("nextButton"));
    QCOMPARE(o.counter(), QStringLiteral("3 of 3"));

    Opened single(1, 0);
    QVERIFY(!single.visible("previousButton"));
    QVERIFY(!single.visible("nextButton"));
    QCOMPARE(single.counter(), QString());
  }

  // The zoom buttons step by 0.25 inside 1.0 to 3.0; the slider follows, and drives the view.
  void zoomControl_data() {
    QTest::addColumn<qreal>("start");
    QTest::addColumn<QString>("button");
    QTest::addColumn<qreal>("expected");
    QTest::newRow("in from 2.9") << 2.9 << "zoomInButton" << 3.0;
    QTest::newRow("in from 1.0") << 1.0 << "zoomInButton" << 1.25;
    QTest::newRow("out from 1.1") << 1.1 << "zoomOutButton" << 1.0;
    QTest::newRow("out at 1.0") << 1.0 << "zoomOutButton" << 1.0;
  }
  void zoomControl() {
    QFETCH(qreal, start);
    QFETCH(QString, button);
    QFETCH(qreal, expected);
    Opened o(2);
    auto* view = o.find<ZoomableScrollImageView>("imageView");
    auto* slider = o.find<QSlider>("zoomSlider");
    o.modal->setZoomScale(start);
    o.modal->findChild<CircleIconButton*>(button)->click();
    QCOMPARE(o.modal->zoomScale(), expected);
    QCOMPARE(view->magnification(), expected);
    QCOMPARE(slider->value(), qRound((expected - 1.0) / 2.0 * slider->maximum()));
    slider->setValue(slider->maximum() / 2);
    QCOMPARE(o.modal->zoomScale(), 2.0);
    QCOMPARE(view->magnification(), 2.0);
  }

  // A pinch on the image reaches the modal's zoom value and its slider.
  void pinchReachesTheSlider() {
    Opened o(2);
    auto* view = o.find<ZoomableScrollImageView>("imageView");
    pinch(*view, 1.0);
    QVERIFY(waitUntil([&] { return o.modal->zoomScale() == 2.0; }));
    auto* slider = o.find<QSlider>("zoomSlider");
    QCOMPARE(slider->value(), slider->maximum() / 2);
  }

  // The modal reads the results live: a list that shrinks under it shows the spinner and no
  // counter past the count; Left then comes back to the last result; a result that loads
  // later replaces the spinner.
  void shrinkingList() {
    Opened o(5, 4);
    QCOMPARE(o.counter(), QStringLiteral("5 of 5"));
    o.session->setGeneratedImages(results(2));
    QVERIFY(!o.modal->isShowingImage());
    QVERIFY(o.visible("spinner"));
    QVERIFY(!o.visible("imageView"));
    QCOMPARE(o.counter(), QString());
    QVERIFY(!o.visible("previousButton"));
    QVERIFY(!o.visible("nextButton"));
    o.modal->shareImage();
    QVERIFY(o.press(Qt::Key_Right));
    QCOMPARE(o.modal->currentIndex(), 4);
    QVERIFY(o.press(Qt::Key_Left));
    QCOMPARE(o.modal->currentIndex(), 1);
    QVERIFY(o.modal->isShowingImage());
    QCOMPARE(o.counter(), QStringLiteral("2 of 2"));

    o.session->setGeneratedImages({});
    QVERIFY(o.visible("spinner"));
    QCOMPARE(o.counter(), QString());
    QVERIFY(o.press(Qt::Key_Left));
    QCOMPARE(o.modal->currentIndex(), 1);  // nothing to step to

    auto pending = results(2);
    pending[1].image.reset();
    o.session->setGeneratedImages(pending);
    QVERIFY(o.visible("spinner"));
    QCOMPARE(o.counter(), QStringLiteral("2 of 2"));
    pending[1].image = picture(99);
    o.session->setGeneratedImages(pending);
    QVERIFY(o.modal->isShowingImage());
    QCOMPARE(o.find<ZoomableScrollImageView>("imageView")->image(), *pending[1].image);
  }

  // A session destroyed while the modal is open closes it; nothing reads the session after.
  void destroyedSession() {
    Opened o(3, 1);
    o.session.reset();
    QVERIFY(o.closed());
    QVERIFY(waitUntil([&] { return o.modal.isNull(); }));
  }

  // A result without an image, or without a URL, is not downloaded.
  void downloadWithoutImage() {
    pictavo::LogCapture log;
    auto items = results(2);
    items[0].image.reset();
    items[1].url.reset();
    Opened o(0);
    o.session->setGeneratedImages(items);
    o.modal->downloadImage();
    waitForFileWrites();
    QVERIFY(o.press(Qt::Key_Right));
    o.modal->downloadImage();
    waitForFileWrites();
    QCOMPARE(log.startingWith(QStringLiteral("❌ No image available to download")).size(), 2);
  }

  // Each drag writes a PNG copy of the shown image into the run's private folder; past ten the
  // oldest goes, and closing the modal removes the rest.
  void dragCopiesRing() {
    Opened o(3, 1);
    QStringList written;
    for (int i = 0; i < 11; ++i) {
      std::unique_ptr<QMimeData> mime(o.modal->dragItemProvider());
      QCOMPARE(mime->urls().size(), 1);
      const QString path = mime->urls().first().toLocalFile();
      written.append(path);
      const QFileInfo info(path);
      QVERIFY2(info.fileName().startsWith(QLatin1String("Pictavo_DragDrop_")), qPrintable(path));
      QCOMPARE(info.fileName().size(), QStringLiteral("Pictavo_DragDrop_12345678.png").size());
      QCOMPARE(info.absolutePath(),
               QDir(platform::PrivateTempFolder::shared().path()).absolutePath());
      QCOMPARE(QImage(path).convertToFormat(QImage::Format_ARGB32),
               o.session->generatedImages().at(1).image->convertToFormat(QImage::Format_ARGB32));
    }
    QCOMPARE(written.size(), 11);
    QCOMPARE(QSet<QString>(written.begin(), written.end()).size(), 11);
    QVERIFY(!QFileInfo::exists(written.first()));
    QCOMPARE(o.modal->tempFileURLs(), written.mid(1));
    for (const QString& path : written.mid(1)) QVERIFY(QFileInfo::exists(path));
    QVERIFY(FileSandbox::entries(m_sandbox->downloads()).isEmpty());

    QVERIFY(o.press(Qt::Key_Escape));
    for (const QString& path : written) QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
  }

  // A drag with nothing shown carries nothing and writes nothing.
  void dragWithoutImage() {
    auto items = results(1);
    items[0].image.reset();
    Opened o(0);
    o.session->setGeneratedImages(items);
    std::unique_ptr<QMimeData> mime(o.modal->dragItemProvider());
    QVERIFY(!mime->hasUrls());
    QVERIFY(o.modal->tempFileURLs().isEmpty());
  }

  // Download saves the shown image into Downloads off the main thread and, once the file is
  // there, shows "Downloaded" with Show in Folder for 1.7 s; a second download in the same second
  // keeps both files and restarts the time.
  void downloadWithToast() {
    pictavo::LogCapture log;
    ToastTestClock clock;  // outlives the modal, whose toast holds one of its timers
    Opened o(3, 2);
    clock.drive(o.modal->toast());
    {
      // Written and synced on the file pool: until it is done there is no file and no toast,
      // and the window goes on.
      HeldThreadPool held(platform::fileWritePool());
      o.modal->downloadImage();
      QCoreApplication::processEvents();
      QVERIFY(FileSandbox::entries(m_sandbox->downloads()).isEmpty());
      QVERIFY(!o.modal->toast().isShowing());
    }
    waitForFileWrites();
    const QStringList files = FileSandbox::entries(m_sandbox->downloads());
    QCOMPARE(files.size(), 1);
    QVERIFY2(files.first().startsWith(QLatin1String("Pictavo_")) &&
                 files.first().endsWith(QLatin1String(".png")),
             qPrintable(files.first()));
    const QString path = QDir(m_sandbox->downloads()).filePath(files.first());
    QCOMPARE(QImage(path).convertToFormat(QImage::Format_ARGB32),
             o.session->generatedImages().at(2).image->convertToFormat(QImage::Format_ARGB32));
    QVERIFY(log.contains(QStringLiteral("✅ Generation modal image downloaded: ~/Downloads/") +
                         files.first()));
    ToastController& toast = o.modal->toast();
    QCOMPARE(toast.timing(), ToastController::Timing::Fixed);
    QVERIFY(toast.isShowing());
    QCOMPARE(toast.message(), QStringLiteral("Downloaded"));
    QCOMPARE(toast.downloadedFilePath().value_or(QString()), path);
    QVERIFY(toast.offersShowInFolder());
    QVERIFY(!toast.isError());

    clock.advance(ToastTestClock::ms(1000));
    o.modal->downloadImage();
    waitForFileWrites();
    QCOMPARE(FileSandbox::entries(m_sandbox->downloads()).size(), 2);
    QVERIFY(toast.downloadedFilePath() != path);
    clock.advance(ToastTestClock::ms(1699));
    QVERIFY(toast.isShowing());
    clock.advance(ToastTestClock::ms(1));
    QVERIFY(!toast.isShowing());
  }

  // Share opens the share menu for the shown image; with nothing shown it opens nothing.
  void share() {
    Opened o(2, 0);
    o.modal->shareImage();
    auto* menu = o.modal->findChild<QMenu*>();
    QVERIFY(menu);
    QVERIFY(waitUntil([&] { return menu->isVisible(); }));
    menu->close();
    QVERIFY(waitUntil([&] { return !o.modal->findChild<QMenu*>(); }));

    o.session->setGeneratedImages({});
    o.modal->shareImage();
    QVERIFY(!o.modal->findChild<QMenu*>());
  }

  // The modal with three results in light and dark, the theme switched while it is open, and
  // a zoomed second result with the toast up.
  void screenshots() {
    auto& settings = m_env.context().service<SettingsManager>();
    // The shots go where the other screens' shots are, not into the sandbox that goes at exit.
    const QByteArray sandboxTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(m_shotFolder));
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", sandboxTemp); });
    ToastTestClock clock;
    Opened o(3, 1);
    QVERIFY(QTest::qWaitForWindowExposed(o.modal));
    const QString fault =
        themeshots::lightDarkLight(settings, *o.modal, QStringLiteral("pictavo-image-modal"));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    clock.drive(o.modal->toast());
    o.modal->setZoomScale(1.6);
    o.modal->downloadImage();
    waitForFileWrites();
    QVERIFY(o.modal->toast().isShowing());
    auto* toast = o.find<ToastView>("toast");
    QVERIFY(toast);
    // The shots wait for stillness, which a toast about to move in already has.
    QVERIFY(waitUntil([&] { return toast->presence() == 1.0; }));
    QCOMPARE(toast->geometry(), toast->restingGeometry());
    themeshots::settledShot(*o.modal, QStringLiteral("pictavo-image-modal-toast-light.png"));
    QVERIFY(themeshots::switchTheme(settings, *o.modal, true));
    themeshots::settledShot(*o.modal, QStringLiteral("pictavo-image-modal-toast-dark.png"));
    QVERIFY(themeshots::switchTheme(settings, *o.modal, false));
  }

 private:
  TestEnvironment m_env;
  std::unique_ptr<FileSandbox> m_sandbox;
  QString m_shotFolder;
};

QTEST_MAIN(TestImageModal)
#include "tst_imagemodal.moc"
