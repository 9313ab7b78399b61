#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "platform/Log.h"
#include "platform/PaintCache.h"
#include "platform/Symbols.h"

namespace {

struct Coverage {
  int covered = 0;    // pixels with any alpha
  int offColour = 0;  // covered pixels whose colour is not the tint
};

Coverage coverage(const QImage& source, const QColor& tint) {
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  Coverage c;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor px = image.pixelColor(x, y);
      if (px.alpha() == 0) continue;
      ++c.covered;
      // Un-premultiplied edges may round by a step or two.
      if (px.alpha() > 64 &&
          (std::abs(px.red() - tint.red()) > 3 || std::abs(px.green() - tint.green()) > 3 ||
           std::abs(px.blue() - tint.blue()) > 3))
        ++c.offColour;
    }
  }
  return c;
}

}  // namespace

class SymbolsTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void everyMappedNameRenders();
  void namesTheAppUses_data();
  void namesTheAppUses();
  void tintIsApplied_data();
  void tintIsApplied();
  void devicePixelRatioScalesThePixels();
  void unknownNameFallsBackAndLogsOnce();
  void iconRendersAtRequestedSizes();
  void appIconsAreEmbedded();
  void cachedShapesPaintAsDrawnInPlace_data();
  void cachedShapesPaintAsDrawnInPlace();
  void cachedShapesStayWithinABudget();
  void linesOfTextNeverPushOutTheSharedShapes();
};

void SymbolsTest::everyMappedNameRenders() {
  const QStringList names = Symbols::names();
  QVERIFY(names.size() > 40);
  for (const QString& name : names) {
    QVERIFY2(QFile::exists(Symbols::resourcePath(name)), qPrintable(name));
    const QPixmap pixmap = Symbols::pixmap(name, QSize(24, 24), Qt::black);
    QCOMPARE(pixmap.size(), QSize(24, 24));
    QVERIFY2(coverage(pixmap.toImage(), Qt::black).covered > 10, qPrintable(name));
  }
}

void SymbolsTest::namesTheAppUses_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("file");
  // A sample across the screens: the model icons, the toolbar, the result actions, the menus.
  QTest::newRow("sparkles") << "sparkles"
                            << "stars.svg";
  QTest::newRow("bolt.fill") << "bolt.fill"
                             << "lightning-fill.svg";
  QTest::newRow("trash") << "trash"
                         << "trash.svg";
  QTest::newRow("photo.on.rectangle") << "photo.on.rectangle"
                                      << "images.svg";
  QTest::newRow("video.fill") << "video.fill"
                              << "camera-video-fill.svg";
  QTest::newRow("waveform") << "waveform"
                            << "soundwave.svg";
  QTest::newRow("text.alignleft") << "text.alignleft"
                                  << "text-left.svg";
  QTest::newRow("wand.and.stars.inverse") << "wand.and.stars.inverse"
                                          << "magic.svg";
  QTest::newRow("cpu") << "cpu"
                       << "cpu.svg";
  QTest::newRow("checkmark") << "checkmark"
                             << "check-lg.svg";
  QTest::newRow("xmark") << "xmark"
                         << "x-lg.svg";
  QTest::newRow("chevron.down") << "chevron.down"
                                << "chevron-down.svg";
  QTest::newRow("square.and.arrow.up") << "square.and.arrow.up"
                                       << "box-arrow-up.svg";
}

void SymbolsTest::namesTheAppUses() {
  QFETCH(QString, name);
  QFETCH(QString, file);
  QVERIFY(Symbols::contains(name));
  QCOMPARE(Symbols::resourcePath(name), QStringLiteral(":/symbols/") + file);
}

void SymbolsTest::tintIsApplied_data() {
  QTest::addColumn<QColor>("color");
  QTest::newRow("red") << QColor(Qt::red);
  QTest::newRow("white") << QColor(Qt::white);
  QTest::newRow("palette blue") << QColor(0x3a, 0x7b, 0xd5);
}

void SymbolsTest::tintIsApplied() {
  QFETCH(QColor, color);
  const QImage image = Symbols::pixmap(QStringLiteral("bolt.fill"), QSize(32, 32), color).toImage();
  const Coverage c = coverage(image, color);
  QVERIFY(c.covered > 50);
  QCOMPARE(c.offColour, 0);
  // The mask keeps its shape: the corners of a lightning bolt stay clear.
  QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
  QCOMPARE(image.pixelColor(31, 31).alpha(), 0);
}

void SymbolsTest::devicePixelRatioScalesThePixels() {
  const QPixmap pixmap = Symbols::pixmap(QStringLiteral("plus"), QSize(16, 16), Qt::black, 2.0);
  QCOMPARE(pixmap.size(), QSize(32, 32));
  QCOMPARE(pixmap.devicePixelRatio(), 2.0);
  // A non-square request keeps the symbol's proportions, centred.
  const QImage wide = Symbols::pixmap(QStringLiteral("plus"), QSize(48, 16), Qt::black).toImage();
  QCOMPARE(wide.pixelColor(2, 8).alpha(), 0);
  QVERIFY(wide.pixelColor(24, 8).alpha() > 0);
}

void SymbolsTest::unknownNameFallsBackAndLogsOnce() {
  pictavo::LogCapture log;
  const QString name = QStringLiteral("no.such.symbol");
  QVERIFY(!Symbols::contains(name));
  const QPixmap first = Symbols::pixmap(name, QSize(20, 20), Qt::black);
  Symbols::pixmap(name, QSize(20, 20), Qt::black);
  QVERIFY(coverage(first.toImage(), Qt::black).covered > 10);
  QCOMPARE(log.startingWith(QStringLiteral("⚠️ Unknown symbol \"no.such.symbol\"")).size(), 1);
  QVERIFY(QFile::exists(Symbols::resourcePath(name)));
}

void SymbolsTest::iconRendersAtRequestedSizes() {
  const QColor green(0, 160, 0);
  const QIcon icon = Symbols::icon(QStringLiteral("gear"), green);
  for (int side : {16, 24, 64}) {
    const QPixmap pixmap = icon.pixmap(QSize(side, side));
    QCOMPARE(pixmap.size(), QSize(side, side));
    const Coverage c = coverage(pixmap.toImage(), green);
    QVERIFY(c.covered > side);
    QCOMPARE(c.offColour, 0);
  }
  // The disabled look is the same colour, fainter.
  const QImage normal = icon.pixmap(QSize(32, 32)).toImage();
  const QImage disabled = icon.pixmap(QSize(32, 32), QIcon::Disabled).toImage();
  int maxNormal = 0, maxDisabled = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      maxNormal = std::max(maxNormal, normal.pixelColor(x, y).alpha());
      maxDisabled = std::max(maxDisabled, disabled.pixelColor(x, y).alpha());
    }
  QVERIFY(maxDisabled > 0 && maxDisabled < maxNormal);
}

void SymbolsTest::appIconsAreEmbedded() {
  for (const char* path : {":/icons/pictavo.svg", ":/icons/pictavo-tray.svg"}) {
    const QIcon icon{QString::fromLatin1(path)};
    const QImage image = icon.pixmap(QSize(64, 64)).toImage();
    QVERIFY2(!image.isNull(), path);
    QVERIFY2(coverage(image, Qt::black).covered > 200, path);
  }
}

// A shape painted through the cache lands on the same pixels as drawn in place, wherever the
// painter stands: on the grid, translated, off the grid, faded, at a pixel ratio of two.
void SymbolsTest::cachedShapesPaintAsDrawnInPlace_data() {
  QTest::addColumn<QRectF>("rect");
  QTest::addColumn<QPointF>("translation");
  QTest::addColumn<qreal>("opacity");
  QTest::addColumn<qreal>("ratio");
  QTest::newRow("on the grid") << QRectF(4, 6, 40, 24) << QPointF() << 1.0 << 1.0;
  QTest::newRow("translated") << QRectF(4, 6, 40, 24) << QPointF(7, 3) << 1.0 << 1.0;
  QTest::newRow("rect off the grid") << QRectF(4.5, 6, 40, 24) << QPointF() << 1.0 << 1.0;
  QTest::newRow("translated off the grid") << QRectF(4, 6, 40, 24) << QPointF(0.5, 0) << 1.0 << 1.0;
  QTest::newRow("faded") << QRectF(4, 6, 40, 24) << QPointF() << 0.5 << 1.0;
  QTest::newRow("pixel ratio two") << QRectF(4, 6, 40, 24) << QPointF(2, 2) << 1.0 << 2.0;
}

void SymbolsTest::cachedShapesPaintAsDrawnInPlace() {
  QFETCH(QRectF, rect);
  QFETCH(QPointF, translation);
  QFETCH(qreal, opacity);
  QFETCH(qreal, ratio);
  const auto shape = [](QPainter& p, const QRectF& area) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 90, 200), 1));
    p.setBrush(QColor(250, 120, 30, 160));
    p.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  };
  const auto paintWith = [&](bool cached) {
    QImage image(QSize(64, 40) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter p(&image);
    p.translate(translation);
    p.setOpacity(opacity);
    if (cached) {
      // Twice: the second paint comes from the cache.
      QImage scratch = image;
      QPainter first(&scratch);
      paintcache::paint(first, rect, QStringLiteral("test-shape"), shape);
      paintcache::paint(p, rect, QStringLiteral("test-shape"), shape);
    } else {
      p.save();
      p.translate(rect.topLeft());
      shape(p, QRectF(QPointF(), rect.size()));
      p.restore();
    }
    p.end();
    return image;
  };
  // Compositing the shape as one picture may round a channel differently by a step.
  const QImage cached = paintWith(true).convertToFormat(QImage::Format_ARGB32);
  const QImage direct = paintWith(false).convertToFormat(QImage::Format_ARGB32);
  QCOMPARE(cached.size(), direct.size());
  int worst = 0;
  for (int y = 0; y < cached.height(); ++y)
    for (int x = 0; x < cached.width(); ++x) {
      const QRgb a = cached.pixel(x, y), b = direct.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                        std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
    }
  QVERIFY2(worst <= 2, qPrintable(QStringLiteral("a channel differs by %1").arg(worst)));
}

void SymbolsTest::cachedShapesStayWithinABudget() {
  QImage canvas(512, 512, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&canvas);
  int draws = 0;
  const auto shape = [&draws](QPainter& painter, const QRectF& area) {
    ++draws;
    painter.fillRect(area, QColor(40, 120, 200));
  };
  const QRectF whole(0, 0, 512, 512);  // 1 MB a pixmap
  const auto paintKey = [&](const QString& key) {
    const int before = draws;
    paintcache::paint(p, whole, key, shape);
    return draws > before;  // drawn rather than copied
  };
  QVERIFY(paintKey(QStringLiteral("budget-first")));
  QVERIFY(!paintKey(QStringLiteral("budget-first")));
  // Far more distinct pictures than the budget holds: the least recently used go.
  for (int i = 0; i < 40; ++i) QVERIFY(paintKey(QStringLiteral("budget-%1").arg(i)));
  QVERIFY(!paintKey(QStringLiteral("budget-39")));
  QVERIFY(paintKey(QStringLiteral("budget-first")));
  QVERIFY(paintKey(QStringLiteral("budget-0")));
}

// A scroll through a history paints a new line of outside text at every card, while the shapes
// the cards share (large at a pixel ratio of 2) are not painted at all (cards still loading, cards
// drawn from their faces): however many lines came meanwhile, the shapes are still kept when the
// next card needs them, and only the lines seen longest ago go.
void SymbolsTest::linesOfTextNeverPushOutTheSharedShapes() {
  QImage canvas(QSize(700, 700) * 2, QImage::Format_ARGB32_Premultiplied);
  canvas.setDevicePixelRatio(2);
  QPainter p(&canvas);
  int shapeDraws = 0, lineDraws = 0;
  const auto shape = [&shapeDraws](QPainter& painter, const QRectF& area) {
    ++shapeDraws;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(40, 120, 200, 30));
    painter.drawRoundedRect(area, 8, 8);
  };
  const auto line = [&lineDraws](QPainter& painter, const QRectF& area) {
    ++lineDraws;
    painter.fillRect(area, QColor(20, 20, 20, 200));
  };
  const QRectF card(0, 0, 346, 346);  // about 2 MB a pixmap at this ratio
  const QRectF caption(0, 356, 346, 18);
  const auto paintLine = [&](int n) {
    paintcache::paintText(p, caption, QStringLiteral("card-caption/%1").arg(n), line);
  };
  paintcache::paint(p, card, QStringLiteral("shared-card-fill"), shape);
  for (int n = 0; n < 300; ++n) paintLine(n);
  QCOMPARE(lineDraws, 300);
  paintcache::paint(p, card, QStringLiteral("shared-card-fill"), shape);
  QCOMPARE(shapeDraws, 1);
  paintLine(299);
  QCOMPARE(lineDraws, 300);
  paintLine(0);
  QCOMPARE(lineDraws, 301);
}

QTEST_MAIN(SymbolsTest)
#include "tst_symbols.moc"
