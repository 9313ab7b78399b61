// The generate screen's input column: building it for each seed model, and one session switching
// through all of them (the column rebuilding), beside building the same kinds and numbers of
// plain Qt widgets in one layout, the two builds alternated run by run. Target: within 2x of the
// plain build.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "CatalogBenchSupport.h"
#include "GenerationBenchSupport.h"
#include "models/ModelService.h"
#include "support/TestEnvironment.h"
#include "views/generate/ImageThumbnailView.h"
#include "views/generate/InputPanelContent.h"
#include "workspace/GlobalDropdownOverlay.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

namespace {

constexpr int kRuns = 30;
constexpr double kAllowedRatio = 2.0;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// How many widgets of each plain kind a built column holds.
struct Kinds {
  int labels = 0, texts = 0, combos = 0, lines = 0, sliders = 0, menus = 0, buttons = 0, images = 0;
};

Kinds countKinds(const QWidget& column) {
  Kinds k;
  k.labels = int(column.findChildren<QLabel*>().size());
  k.texts = int(column.findChildren<QPlainTextEdit*>().size());
  k.combos = int(column.findChildren<QComboBox*>().size());
  k.lines = int(column.findChildren<QLineEdit*>().size());
  k.sliders = int(column.findChildren<QSlider*>().size());
  // Input image thumbnails: plainly, a label showing a picture of the same size.
  k.images = int(column.findChildren<ImageThumbnailView*>().size());
  for (const QAbstractButton* b : column.findChildren<QAbstractButton*>())
    ++(qobject_cast<const QToolButton*>(b) ? k.menus : k.buttons);
  return k;
}

// A window as wide as the generate screen's column, shown and laid out, as the screen would.
std::unique_ptr<QWidget> window() {
  auto w = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(w.get());
  layout->setContentsMargins(0, 0, 0, 0);
  new GlobalDropdownOverlay(w.get());
  w->resize(530, 900);
  return w;
}

void showAndSettle(QWidget& w) {
  w.show();
  QCoreApplication::processEvents();
}

void buildPlain(const Kinds& k) {
  auto w = window();
  auto* layout = static_cast<QVBoxLayout*>(w->layout());
  for (int i = 0; i < k.labels; ++i) layout->addWidget(new QLabel(QStringLiteral("Label")));
  for (int i = 0; i < k.texts; ++i) layout->addWidget(new QPlainTextEdit);
  for (int i = 0; i < k.combos; ++i) {
    auto* c = new QComboBox;
    c->addItems({QStringLiteral("1:1"), QStringLiteral("16:9"), QStringLiteral("9:16")});
    layout->addWidget(c);
  }
  for (int i = 0; i < k.lines; ++i) layout->addWidget(new QLineEdit);
  for (int i = 0; i < k.sliders; ++i) layout->addWidget(new QSlider(Qt::Horizontal));
  for (int i = 0; i < k.menus; ++i) {
    auto* b = new QToolButton;
    auto* menu = new QMenu(b);
    menu->addAction(QStringLiteral("One"));
    menu->addAction(QStringLiteral("Two"));
    b->setMenu(menu);
    layout->addWidget(b);
  }
  for (int i = 0; i < k.buttons; ++i) layout->addWidget(new QPushButton(QStringLiteral("Button")));
  for (int i = 0; i < k.images; ++i) {
    static const QPixmap picture = [] {
      QPixmap p(100, 100);
      p.fill(Qt::darkGreen);
      return p;
    }();
    auto* label = new QLabel;
    label->setPixmap(picture);
    layout->addWidget(label);
  }
  showAndSettle(*w);
}

void buildColumn(WorkspaceStore& store) {
  auto w = window();
  w->layout()->addWidget(
      new InputPanelContent(store.activeSession(), InputPanelContent::Actions{}));
  showAndSettle(*w);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TestEnvironment env;
  if (!catalogReady(env)) return 1;
  const QList<AIModel> models = ModelService::shared().models();

  std::printf("%d runs each, medians; target: column within %.0fx of the plain build\n", kRuns,
              kAllowedRatio);
  std::vector<double> plainMedians;
  for (const AIModel& model : models) {
    WorkspaceStore store(env.context(), model);
    Kinds kinds;
    {
      InputPanelContent probe(store.activeSession(), InputPanelContent::Actions{});
      kinds = countKinds(probe);
    }
    // Warm both paths once, so neither pays for first-use costs (fonts, styles) alone.
    buildColumn(store);
    buildPlain(kinds);
    // Alternated run by run, so that a busy machine slows both alike.
    std::vector<double> columns, plains, ratios;
    for (int run = 0; run < kRuns; ++run) {
      columns.push_back(medianMs(1, [&] { buildColumn(store); }));
      plains.push_back(medianMs(1, [&] { buildPlain(kinds); }));
      ratios.push_back(columns.back() / plains.back());
    }
    const double column = median(columns);
    const double plain = median(plains);
    plainMedians.push_back(plain);
    std::printf(
        "  %-18s labels %2d, text %d, combo %d, line %d, slider %2d, menu %2d, button %2d, "
        "image %d\n",
        qPrintable(model.id), kinds.labels, kinds.texts, kinds.combos, kinds.lines, kinds.sliders,
        kinds.menus, kinds.buttons, kinds.images);
    report(qPrintable(QStringLiteral("build column: %1").arg(model.id)), column, plain,
           kAllowedRatio);
    std::printf("  %-42s median of the %d pairs' ratios %.2f\n", "", kRuns, median(ratios));
  }

  // One session through every model in turn; each step is one model change and its rebuild.
  WorkspaceStore store(env.context(), models.first());
  auto w = window();
  w->layout()->addWidget(
      new InputPanelContent(store.activeSession(), InputPanelContent::Actions{}));
  showAndSettle(*w);
  ModelSession* session = store.activeSession();
  qsizetype next = 1;
  const double switchMs = medianMs(kRuns * int(models.size()), [&] {
    session->setModel(models[next]);
    QCoreApplication::processEvents();
    // What the application's event loop does after each turn: the old column, handed to
    // deleteLater, goes now. Without a running loop it would never go, and the posted-event
    // queue every later post scans would grow with each switch.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    next = (next + 1) % models.size();
  });
  std::sort(plainMedians.begin(), plainMedians.end());
  report("switch model (rebuild) vs median plain build", switchMs,
         plainMedians[plainMedians.size() / 2], kAllowedRatio);
  return 0;
}
