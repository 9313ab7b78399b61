#include <QApplication>
#include <QTest>
#include <functional>
#include <memory>

#include "platform/WorkPools.h"
#include "support/HeldThreadPool.h"
#include "support/TestImages.h"
#include "views/common/ZoomableScrollImageView.h"
#include "views/floating/FloatingDraggableImageView.h"
#include "views/generate/SingleImageView.h"
#include "views/history/FittedImageView.h"

namespace {

QImage filled(QSize size, QImage::Format format, Qt::GlobalColor colour) {
  QImage image(size, format);
  image.fill(colour);
  return image;
}

bool isColour(const QImage& shot, Qt::GlobalColor colour) {
  const QColor c = shot.pixelColor(shot.width() / 2, shot.height() / 2);
  const QColor wanted(colour);
  return qAbs(c.red() - wanted.red()) < 8 && qAbs(c.green() - wanted.green()) < 8 &&
         qAbs(c.blue() - wanted.blue()) < 8;
}

// One of the views that show a picture fitted or magnified: the detail's zoomable image, its
// hovered input image, the floating panel's picture with its rounded frame, a result tile with
// its rounded corners.
struct Shown {
  std::unique_ptr<QWidget> widget;
  QWidget* picture = nullptr;  // what paints the picture (the scroll bars are the style's)
  std::function<void(const QImage&)> setImage;
  std::function<void(qreal)> zoom;
};

Shown make(const QString& kind) {
  Shown shown;
  if (kind == QLatin1String("zoom")) {
    auto* view = new ZoomableScrollImageView;
    shown.widget.reset(view);
    shown.picture = view->viewport();
    shown.setImage = [view](const QImage& image) { view->setImage(image); };
    shown.zoom = [view](qreal zoom) { view->setZoomScale(zoom); };
  } else if (kind == QLatin1String("input")) {
    auto* view = new FittedImageView;
    shown.widget.reset(view);
    shown.setImage = [view](const QImage& image) { view->setImage(image); };
  } else if (kind == QLatin1String("tile")) {
    GeneratedImageItem item;
    item.id = QStringLiteral("tile");
    auto* view = new SingleImageView(item, 0, {}, {});
    shown.widget.reset(view);
    shown.setImage = [view](const QImage& image) {
      GeneratedImageItem shownItem;
      shownItem.id = QStringLiteral("tile");
      shownItem.image = image;
      view->setItem(shownItem, 0);
    };
  } else {
    auto* view = new FloatingDraggableImageView;
    view->setCornerRadius(12);
    shown.widget.reset(view);
    shown.setImage = [view](const QImage& image) { view->setImage(image); };
  }
  if (!shown.picture) shown.picture = shown.widget.get();
  shown.widget->resize(600, 450);
  return shown;
}

// Paints until the copies asked for are in.
void settle(QWidget& widget) {
  for (int i = 0; i < 3; ++i) {
    widget.grab();
    platform::WorkPools::shownPool()->waitForDone();
    QCoreApplication::processEvents();
  }
}

}  // namespace

class TestFittedPictures : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QVERIFY2(qApp->devicePixelRatio() == 2, "run at QT_SCALE_FACTOR=2"); }

  // Qt splits a smooth scale, a conversion and a draw through a rounded clip of a large picture
  // over its global pool and has the paint wait there, where the app's workers keep it waiting
  // on a busy machine. With that pool held, each view still paints at once: opening a picture,
  // zooming in or back out and moving to another one before the copy for the new size is in.
  // Meanwhile it shows only a copy no larger than its place, enlarged (shown), or nothing of a
  // picture larger than its place; the copy follows.
  void paintsWithoutQtsPool_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QImage>("image");
    QTest::addColumn<bool>("shown");
    const QImage photo = filled(QSize(2400, 1800), QImage::Format_RGB32, Qt::red);
    const QImage alpha = filled(QSize(2400, 1800), QImage::Format_ARGB32, Qt::red);
    const QImage small = filled(QSize(500, 375), QImage::Format_RGB32, Qt::red);
    const QImage deep = filled(QSize(2400, 1800), QImage::Format_RGB888, Qt::red);
    QTest::newRow("detail: a photo larger than its place, opened") << "zoom"
                                                                   << "open" << photo << false;
    QTest::newRow("detail: a picture with alpha, opened") << "zoom"
                                                          << "open" << alpha << false;
    QTest::newRow("detail: a picture smaller than its place, opened") << "zoom"
                                                                      << "open" << small << true;
    QTest::newRow("detail: zoomed in") << "zoom"
                                       << "in" << photo << true;
    QTest::newRow("detail: zoomed back out") << "zoom"
                                             << "out" << photo << true;
    QTest::newRow("detail: the next picture") << "zoom"
                                              << "next" << photo << false;
    QTest::newRow("hovered input: a 24-bit picture") << "input"
                                                     << "open" << deep << false;
    QTest::newRow("hovered input: the next picture") << "input"
                                                     << "next" << alpha << false;
    QTest::newRow("floating panel: a picture in its rounded frame") << "floating"
                                                                    << "open" << photo << false;
    QTest::newRow("floating panel: resized") << "floating"
                                             << "resize" << alpha << true;
    QTest::newRow("result tile: a photo in its rounded corners") << "tile"
                                                                 << "open" << photo << false;
    QTest::newRow("result tile: resized") << "tile"
                                          << "resize" << photo << true;
  }
  void paintsWithoutQtsPool() {
    QFETCH(QString, kind);
    QFETCH(QString, action);
    QFETCH(QImage, image);
    QFETCH(bool, shown);
    Shown view = make(kind);
    view.widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.widget.get()));
    Qt::GlobalColor colour = Qt::red;
    if (action != QLatin1String("open")) {
      view.setImage(image);
      settle(*view.picture);
      if (action == QLatin1String("out")) {
        view.zoom(2.0);
        settle(*view.picture);
      }
      QVERIFY(isColour(view.picture->grab().toImage(), Qt::red));
    }

    HeldThreadPool pictures(platform::WorkPools::shownPool());  // the copies asked from here wait
    if (action == QLatin1String("open")) view.setImage(image);
    if (action == QLatin1String("in")) view.zoom(2.0);
    if (action == QLatin1String("out")) view.zoom(1.5);
    if (action == QLatin1String("resize")) view.widget->resize(700, 520);
    if (action == QLatin1String("next")) {
      colour = Qt::blue;
      QImage next = image.copy();
      next.fill(colour);
      view.setImage(next);
    }
    const std::optional<QImage> shot = grabBesideHeldGlobalPool(*view.picture);
    QVERIFY2(shot, "the paint waited for Qt's pool");
    QCOMPARE(isColour(*shot, colour), shown);
    pictures.release();
    // Under load the lowered worker may take a while.
    QVERIFY(
        QTest::qWaitFor([&] { return isColour(view.picture->grab().toImage(), colour); }, 30000));
  }

  // A view that has its place before it shows (a detail shown again, laid out while hidden)
  // asks for the copy of the size it shows as the picture is set: by its first paint the copy
  // is in, and that paint draws the picture smoothly scaled, never a stand-in enlarged by nearest
  // pixels (a picture smaller than its place, at twice the pixels) nor nothing (a larger one).
  void aViewWithItsPlacePaintsTheCopyFirst_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("picture");
    QTest::newRow("detail: smaller than its place") << "zoom" << QSize(501, 301);
    QTest::newRow("detail: larger than its place") << "zoom" << QSize(2001, 1201);
    QTest::newRow("hovered input: smaller than its place") << "input" << QSize(501, 301);
    QTest::newRow("hovered input: larger than its place") << "input" << QSize(2001, 1201);
  }
  void aViewWithItsPlacePaintsTheCopyFirst() {
    QFETCH(QString, kind);
    QFETCH(QSize, picture);
    Shown view = make(kind);
    view.widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.widget.get()));
    view.widget->hide();
    view.setImage(testimages::columns(picture));
    platform::WorkPools::shownPool()->waitForDone();
    QCoreApplication::processEvents();
    HeldThreadPool pictures(platform::WorkPools::shownPool());  // nothing more is made from here
    view.widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.widget.get()));
    QVERIFY(testimages::showsSmoothColumns(view.picture->grab().toImage()));
  }

  // The grids' look-ahead holds every thread of the picture pool (a long scroll on a busy
  // machine): the copy of a picture a view shows is made all the same, on the threads of shown
  // work, not after that work.
  void copiesComeWhileThePicturePoolIsBusy_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("detail") << "zoom";
    QTest::newRow("hovered input") << "input";
    QTest::newRow("floating panel") << "floating";
    QTest::newRow("result tile") << "tile";
  }
  void copiesComeWhileThePicturePoolIsBusy() {
    QFETCH(QString, kind);
    Shown view = make(kind);
    view.widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.widget.get()));
    const HeldThreadPool lookAhead;
    view.setImage(filled(QSize(2400, 1800), QImage::Format_RGB32, Qt::green));
    QVERIFY(QTest::qWaitFor([&] { return isColour(view.picture->grab().toImage(), Qt::green); },
                            20000));
  }
};

int main(int argc, char** argv) {
  // Where the window froze: at twice the pixels, every picture is four times the work.
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  TestFittedPictures test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_fittedpictures.moc"
