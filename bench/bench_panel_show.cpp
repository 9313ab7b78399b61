// The floating panel's first show: from the toggle that builds it to its first paint, beside a
// plain frameless tool window of the same size holding as many stock widgets (labels and push
// buttons) in one layout, in the same run. Needs an X display; without one it runs itself again
// under xvfb-run. Target: within 2x of the plain window.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "GenerationBenchSupport.h"
#include "app/ShellFixture.h"
#include "support/TestEnvironment.h"
#include "views/floating/FloatingPanelController.h"
#include "views/floating/NonClosablePanel.h"
#include "workspace/WorkspaceStore.h"

namespace {

constexpr int kRuns = 15;
constexpr double kAllowedRatio = 2.0;

// Notes the first paint of a window.
class FirstPaint final : public QObject {
 public:
  bool painted = false;

 protected:
  // Returning false passes the event on, so the window still paints; the filter only raises the
  // flag.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

// The filter must be on the window before it is shown, since the loop ends only once a paint has
// been noted. The clock is read before hide(), which keeps the cost of hiding out of the figure.
double paintedAfter(QWidget* window, const QElapsedTimer& clock, FirstPaint& paint) {
  while (!paint.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double ms = double(clock.nsecsElapsed()) / 1e6;
  window->hide();
  return ms;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // The list must not be empty. With 15 runs the index is 15 / 2 = 7, the eighth of the sorted
  // values, so one slow run hardly moves the result.
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  // Checked before any QApplication exists, because creating one on X11 without a display ends the
  // process.
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    QCoreApplication core(argc, argv);
    return rerunUnderXvfb(argc, argv);
  }
  QApplication app(argc, argv);
  TestEnvironment env;
  if (!env.isReady() || !shellfixture::signUp(env)) {
    std::fprintf(stderr, "The local backend did not start.\n");
    return 1;
  }
  WorkspaceStore& workspace = env.context().service<WorkspaceStore>();
  if (!waitUntil([&] { return !workspace.availableModels().isEmpty(); }, 10000)) return 1;
  workspace.setFloatingPanelControllerFactory(FloatingPanelController::factory(env.context()));

  std::vector<double> panelTimes;
  std::vector<double> plainTimes;
  std::vector<double> buildTimes;
  int widgets = 0;
  int buttons = 0;
  for (int run = 0; run < kRuns; ++run) {
    {
      FirstPaint paint;
      QElapsedTimer clock;
      clock.start();
      FloatingPanelControllerHandle* handle = workspace.createFloatingPanelController();
      // The cast relies on the factory set above, which makes the workspace build this controller
      // type.
      auto* controller = static_cast<FloatingPanelController*>(handle);
      // Built ahead of the toggle so that the filter can be installed before the panel shows. The
      // clock keeps running, so the build time is part of the panel's time as well.
      controller->createPanel(0);
      buildTimes.push_back(double(clock.nsecsElapsed()) / 1e6);
      controller->panel()->installEventFilter(&paint);
      controller->toggle();
      panelTimes.push_back(paintedAfter(controller->panel(), clock, paint));
      // Counted after the clock was read, nested children included; the plain window below needs
      // both counts, so the panel goes first in each run.
      widgets = int(controller->panel()->findChildren<QWidget*>().size());
      buttons = int(controller->panel()->findChildren<QAbstractButton*>().size());
      controller->panel()->removeEventFilter(&paint);
      workspace.removeFloatingPanelController(handle);
      // Runs the events queued by the removal here, outside both timings.
      QCoreApplication::processEvents();
    }
    {
      // A fresh flag for each window; declared before the window, it also outlives it.
      FirstPaint paint;
      QElapsedTimer clock;
      clock.start();
      auto window = std::make_unique<QWidget>(
          nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
      auto* layout = new QVBoxLayout(window.get());
      for (int i = 0; i < widgets; ++i) {
        // Buttons are among the counted widgets: with 30 widgets and 12 buttons, this adds 12 push
        // buttons and 18 labels.
        if (i < buttons)
          layout->addWidget(new QPushButton(QStringLiteral("Button"), window.get()));
        else
          layout->addWidget(new QLabel(QStringLiteral("Label"), window.get()));
      }
      window->resize(
          FloatingPanelController::kContentSize.width(),
          FloatingPanelController::kContentSize.height() + NonClosablePanel::kStripHeight);
      window->installEventFilter(&paint);
      // Brought forward as the toggle brings the panel.
      window->show();
      window->raise();
      window->activateWindow();
      plainTimes.push_back(paintedAfter(window.get(), clock, paint));
    }
  }
  const double panel = median(panelTimes);
  const double plain = median(plainTimes);
  const double ratio = panel / plain;
  std::printf("panel first show (toggle to first paint): %.2f ms, %d widgets (%d buttons)\n", panel,
              widgets, buttons);
  // A median of its own, so it may come from another run than the total above.
  std::printf("  of which building the panel and its view: %.2f ms\n", median(buildTimes));
  std::printf("plain tool window, as many stock widgets: %.2f ms\n", plain);
  std::printf("ratio %.2fx (target within %.1fx): %s\n", ratio, kAllowedRatio,
              ratio <= kAllowedRatio ? "ok" : "OVER TARGET");
  // A missed target is only printed; the exit status stays 0.
  return 0;
}
