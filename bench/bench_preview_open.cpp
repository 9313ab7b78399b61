// The preview window opening a 4096 x 4096 PNG copy: from the coordinator's showPanel to the
// window's first paint of the picture, beside a bare QImageReader decode of the same file in the
// same run. Target: within 1.3x.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/PreviewPanel.h"
#include "support/TestEnvironment.h"
#include "views/floating/QuickLookCoordinator.h"

namespace {

constexpr int kRuns = 9;
constexpr int kSide = 4096;
constexpr double kAllowedRatio = 1.3;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A picture that compresses like a rendered image rather than a flat fill.
QImage benchPicture() {
  QImage image(kSide, kSide, QImage::Format_RGB32);
  for (int y = 0; y < kSide; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kSide; ++x)
      line[x] = qRgb((x * 7 + y) & 0xff, (y * 5 + (x ^ y)) & 0xff, ((x * y) >> 6) & 0xff);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  const QImage picture = benchPicture();
  // Two copies, so every open decodes a file the window does not show yet.
  const QStringList files{dir.filePath(QStringLiteral("Pictavo_FloatingPanel_BENCH001.png")),
                          dir.filePath(QStringLiteral("Pictavo_FloatingPanel_BENCH002.png"))};
  for (const QString& file : files) {
    if (!picture.save(file, "PNG")) {
      std::printf("could not write %s\n", qPrintable(file));
      return 1;
    }
  }
  std::printf("file: %lld bytes\n", static_cast<long long>(QFile(files[0]).size()));

  std::vector<double> bare, preview;
  for (int run = 0; run < kRuns; ++run) {
    const QString file = files[run % 2];
    QElapsedTimer timer;
    timer.start();
    QImageReader reader(file);
    const QImage decoded = reader.read();
    bare.push_back(double(timer.nsecsElapsed()) / 1e6);
    if (decoded.isNull()) {
      std::printf("bare decode failed\n");
      return 1;
    }

    platform::PreviewPanel* panel = platform::PreviewPanel::shared();
    bool shown = false;
    const auto connection = QObject::connect(panel, &platform::PreviewPanel::imageShown, panel,
                                             [&](const QString& path) { shown = path == file; });
    QuickLookCoordinator coordinator(file);
    timer.restart();
    coordinator.showPanel();
    if (!waitUntil([&] { return shown; }, 30000)) {
      std::printf("run %d: the window never painted the file\n", run);
      return 1;
    }
    preview.push_back(double(timer.nsecsElapsed()) / 1e6);
    QObject::disconnect(connection);
    panel->closePanel();
  }
  const double ours = median(preview);
  const double reference = median(bare);
  const double ratio = ours / reference;
  std::printf("bare QImageReader decode: %.1f ms (median of %d)\n", reference, kRuns);
  std::printf("preview window to first paint: %.1f ms (median of %d)\n", ours, kRuns);
  std::printf("ratio: %.2fx (target within %.1fx): %s\n", ratio, kAllowedRatio,
              ratio <= kAllowedRatio ? "ok" : "OVER TARGET");
  return 0;
}
