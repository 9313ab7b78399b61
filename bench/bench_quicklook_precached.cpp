// Quick Look from the floating panel's result preview: Space on a pre-cached 2048 x 2048 result to
// the preview window's first paint of it, beside the preview window opening that same file
// directly, alternated in one run. Target: within 1.2x of the direct open.
#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "GenerationBenchSupport.h"
#include "platform/PreviewPanel.h"
#include "support/TestEnvironment.h"
#include "views/floating/FloatingPreviewView.h"
#include "views/floating/FloatingScreenQuickLook.h"
#include "views/floating/QuickLookCoordinator.h"
#include "views/floating/QuickLookCopyStore.h"

namespace {

constexpr int kRuns = 15;
constexpr double kAllowedRatio = 1.2;

// A picture with detail everywhere, so decoding it costs what a real result costs.
QImage result() {
  QImage image(2048, 2048, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      line[x] = qRgb(x * 7 ^ y, (x + y * 3) & 255, x ^ (y * 5));
  }
  return image;
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// From start() to the window's first paint of a newly decoded file, in ms; -1 on none.
double untilShown(platform::PreviewPanel& panel, const std::function<void()>& start) {
  QSignalSpy shown(&panel, &platform::PreviewPanel::imageShown);
  QElapsedTimer timer;
  timer.start();
  start();
  if (shown.isEmpty() && !shown.wait(10000)) return -1;
  return timer.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TestEnvironment env;
  if (!env.isReady()) return std::printf("no environment: %s\n", qPrintable(env.errorText())), 1;

  QWidget window;
  window.resize(390, 550);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  int index = 0;
  FloatingPreviewView::Content content;
  content.images = {result()};
  content.imageUrls = {QString()};
  content.imageData = {QByteArray()};
  content.prompt = QStringLiteral("benchmark");
  window.show();
  if (!QTest::qWaitForWindowActive(&window))
    return std::printf("the panel never became active\n"), 1;
  // Shown in a panel that has the focus, as when the user opens it from the output.
  auto* preview = new FloatingPreviewView(
      env.context(), content, [&] { return index; }, [&](int i) { index = i; }, {}, {}, &window);
  column->addWidget(preview);
  preview->show();
  QTest::qWait(0);
  if (!waitUntil([&] { return preview->quickLook().copies().cachedCount() == 1; }, 30000))
    return std::printf("the pre-cache never finished\n"), 1;
  const QString file = *preview->quickLook().copies().cachedCopy(0);

  // The window keeps a file it shows already: a tiny one in between makes each open decode anew.
  QTemporaryDir scratch;
  const QString tiny = scratch.filePath(QStringLiteral("tiny.png"));
  QImage(1, 1, QImage::Format_RGB32).save(tiny);
  const auto showTinyAndClose = [&](platform::PreviewPanel& panel) {
    QuickLookCoordinator reset(tiny);
    untilShown(panel, [&] { reset.showPanel(); });
    panel.closePanel();
    waitUntil([&] {
      window.activateWindow();
      return QGuiApplication::focusWindow() == window.windowHandle();
    });
  };

  std::vector<double> space, direct;
  // Made ahead, so both sides find it: the first Space would otherwise pay for making it.
  platform::PreviewPanel* panel = platform::PreviewPanel::shared();
  for (int run = 0; run < kRuns; ++run) {
    const double viaSpace =
        untilShown(*panel, [&] { QTest::keyClick(window.windowHandle(), Qt::Key_Space); });
    if (viaSpace < 0) return std::printf("Space showed nothing\n"), 1;
    space.push_back(viaSpace);
    // The panel back in front of the preview, as after the user came back to it.
    showTinyAndClose(*panel);

    QuickLookCoordinator coordinator(file);
    const double opened = untilShown(*panel, [&] { coordinator.showPanel(); });
    if (opened < 0) return std::printf("the direct open showed nothing\n"), 1;
    direct.push_back(opened);
    showTinyAndClose(*panel);
  }
  std::printf("%d alternated runs, medians; 2048x2048 result, pre-cached copy %s\n", kRuns,
              qPrintable(QFileInfo(file).fileName()));
  report("Space to the first paint vs direct open", median(space), median(direct), kAllowedRatio);
  return 0;
}
