#include <QPainter>
#include <QTest>
#include <functional>
#include <memory>

#include "ShellFixture.h"
#include "app/ProfileButtonView.h"
#include "services/AuthManager.h"
#include "services/SettingsManager.h"
#include "services/UserService.h"
#include "support/HeldThreadPool.h"
#include "views/common/ViewStyle.h"
#include "views/generate/ModelThumbnailView.h"
#include "views/generate/ResultPreviewView.h"

using MakeWidget = std::function<std::unique_ptr<QWidget>(TestEnvironment&)>;
Q_DECLARE_METATYPE(MakeWidget)

namespace {

// The widget rendered as the screen gets it, at that pixel ratio, over transparency.
QImage rendered(QWidget& widget, qreal ratio) {
  QImage image((QSizeF(widget.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

AIModel modelWithoutThumbnail() {
  AIModel model;
  model.id = QStringLiteral("plain");
  model.name = QStringLiteral("Plain");
  model.provider = QStringLiteral("fal");
  model.type = {QStringLiteral("text-to-image")};
  model.category = QStringLiteral("image");
  return model;
}

}  // namespace

// What the window's first frames paint never waits for Qt's global pool, where Qt splits large
// translucent, gradient and antialiased fills and waits for them: on a busy machine the app's
// workers hold the cores that pool needs. Each is made and painted while the pool is held, and
// still paints; once its picture (made on a worker) is in, it shows, the same as drawn in place.
class FirstFramesTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void paintsBesideHeldGlobalPool_data() {
    QTest::addColumn<MakeWidget>("make");
    QTest::addColumn<qreal>("ratio");
    // A point (in points) the picture covers.
    QTest::addColumn<QPoint>("probe");
    const MakeWidget avatar = [](TestEnvironment& env) -> std::unique_ptr<QWidget> {
      AppContext& ctx = env.context();
      return std::make_unique<ProfileButtonView>(ctx.service<SettingsManager>(),
                                                 ctx.service<UserService>(),
                                                 ctx.service<AuthManager>(), [] {});
    };
    const MakeWidget fallback = [](TestEnvironment&) -> std::unique_ptr<QWidget> {
      return std::make_unique<ModelThumbnailView>(modelWithoutThumbnail(), 60);
    };
    const MakeWidget frame = [](TestEnvironment&) -> std::unique_ptr<QWidget> {
      auto view = std::make_unique<ResultPreviewContainerView>(nullptr, nullptr);
      view->setSide(400);
      view->refresh(nullptr);
      return view;
    };
    QTest::newRow("toolbar avatar") << avatar << 1.0 << QPoint(18, 18);
    QTest::newRow("model thumbnail's fallback") << fallback << 1.0 << QPoint(30, 30);
    QTest::newRow("model thumbnail's fallback, 2x") << fallback << 2.0 << QPoint(30, 30);
    QTest::newRow("result preview's frame") << frame << 1.0 << QPoint(200, 0);
    QTest::newRow("result preview's frame, 2x") << frame << 2.0 << QPoint(0, 200);
  }
  void paintsBesideHeldGlobalPool() {
    QFETCH(MakeWidget, make);
    QFETCH(qreal, ratio);
    QFETCH(QPoint, probe);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QVERIFY(shellfixture::signUp(env));
    std::unique_ptr<QWidget> widget;
    const std::optional<QImage> first = paintBesideHeldGlobalPool([&] {
      widget = make(env);
      return rendered(*widget, ratio);
    });
    QVERIFY2(first, "the first frame waited for Qt's global pool");
    const QPoint pixel = (QPointF(probe) * ratio).toPoint();
    QTRY_VERIFY(qAlpha(rendered(*widget, ratio).pixel(pixel)) > 0);
  }

  // The frame painted from the copies of its small drawing is the frame drawn in place, at
  // sizes whose middle takes whole copies and a part of one.
  void stretchedFrameIsTheFrameDrawnInPlace_data() {
    QTest::addColumn<int>("side");
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("400") << 400 << 1.0;
    QTest::newRow("400, 2x") << 400 << 2.0;
    QTest::newRow("one copy of the middle and a part") << 110 << 1.0;
    QTest::newRow("513, 2x") << 513 << 2.0;
  }
  void stretchedFrameIsTheFrameDrawnInPlace() {
    QFETCH(int, side);
    QFETCH(qreal, ratio);
    ResultPreviewContainerView view(nullptr, nullptr);
    view.setSide(side);
    view.refresh(nullptr);
    // Only the frame: the preview inside it paints nothing where the frame is drawn.
    QImage inPlace((QSizeF(side, side) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    inPlace.setDevicePixelRatio(ratio);
    inPlace.fill(Qt::transparent);
    {
      QPainter painter(&inPlace);
      painter.setRenderHint(QPainter::Antialiasing);
      const QColor primary = viewstyle::primaryText(&view);
      painter.setPen(QPen(viewstyle::withAlpha(primary, 0.1), 1));
      painter.setBrush(viewstyle::withAlpha(primary, 0.03));
      painter.drawRoundedRect(QRectF(0, 0, side, side).adjusted(0.5, 0.5, -0.5, -0.5),
                              ResultPreviewContainerView::kCornerRadius,
                              ResultPreviewContainerView::kCornerRadius);
    }
    QTRY_VERIFY(qAlpha(rendered(view, ratio).pixel(0, int(side * ratio / 2))) > 0);
    const QImage stretched = rendered(view, ratio);
    // The frame's ring and a band across the middle, where the preview inside draws nothing.
    const int ring = int(12 * ratio);
    for (int y = 0; y < stretched.height(); ++y)
      for (int x = 0; x < stretched.width(); ++x) {
        const bool inRing =
            x < ring || y < ring || x >= stretched.width() - ring || y >= stretched.height() - ring;
        if (!inRing) continue;
        QVERIFY2(stretched.pixel(x, y) == inPlace.pixel(x, y),
                 qPrintable(QStringLiteral("pixel %1,%2: %3 %4")
                                .arg(x)
                                .arg(y)
                                .arg(stretched.pixel(x, y), 0, 16)
                                .arg(inPlace.pixel(x, y), 0, 16)));
      }
  }
};

QTEST_MAIN(FirstFramesTest)
#include "tst_firstframes.moc"
