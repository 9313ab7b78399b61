// A 1000-pixel thumbnail from a 2048x2048 JPEG and PNG, beside vipsthumbnail on the same files.
// Both sides read the file and write a JPEG thumbnail.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "GenerationBenchSupport.h"
#include "services/ThumbnailMaker.h"

namespace {
// Paints one synthetic picture, a gradient under 400 random ellipses, which is saved as JPEG and
// as PNG; each file is then reduced by the app's thumbnail maker and by the reference command, and
// the two times are reported together.
QImage photoLike() {
  QImage image(2048, 2048, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 2048, 2048);
  g.setColorAt(0, QColor(20, 80, 160));
  g.setColorAt(1, QColor(230, 180, 40));
  p.fillRect(image.rect(), g);
  // The fixed seed repeats the same sequence of random numbers from one run of the benchmark to
  // the next.
  QRandomGenerator rng(3);
  for (int i = 0; i < 400; ++i) {
    p.setBrush(QColor::fromRgb(rng.generate()));
    p.drawEllipse(QPointF(rng.bounded(2048), rng.bounded(2048)), rng.bounded(120),
                  rng.bounded(120));
  }
  return image;
}
}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QTemporaryDir dir;
  const QImage source = photoLike();
  for (const char* format : {"jpg", "png"}) {
    const QString file = dir.filePath(QStringLiteral("source.") + format);
    // With no format named, Qt chooses the encoder from the file's suffix.
    source.save(file, nullptr, 90);
    const QString ourOut = dir.filePath("ours.jpg");
    // Reading and saving belong inside the timed call because the command does both too; each side
    // writes at quality 85.
    const double ours = medianMs(7, [&] {
      QFile in(file);
      in.open(QIODevice::ReadOnly);
      ThumbnailMaker::thumbnailFromBytes(in.readAll()).save(ourOut, "JPEG", 85);
    });
    const double reference = medianCommandMs(
        7, "vipsthumbnail", {file, "-s", "1000", "-o", dir.filePath("vips.jpg[Q=85]")});
    report(qPrintable(QStringLiteral("thumbnail from 2048x2048 ") + format), ours, reference, 1.5);
  }
  return 0;
}
