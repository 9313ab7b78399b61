/*
 * Shows one past generation and steps through its variations and on into its neighbours. The
 * position lives in m_nav and the pictures in HistoryService's maps, so the view keeps no images
 * of its own: a step, a hover or a service signal ends in refresh(), which reads both afresh and
 * fills the widgets. A step into another generation passes through enterGeneration() first, which
 * starts that generation's load before the redraw. The maps fill in late and one by one, so
 * lookups go by generation id and must cope with a missing id, a missing entry or a list that is
 * too short.
 */
#include "views/floating/FloatingHistoryDetailView.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "context/AppContext.h"
#include "platform/Log.h"
#include "platform/ShareMenu.h"
#include "services/HistoryService.h"
#include "views/common/CircleIconButton.h"
#include "views/common/ResultImageFiles.h"
#include "views/common/ToastController.h"
#include "views/common/ToastView.h"
#include "views/common/ViewStyle.h"
#include "views/floating/FloatingDetailStyle.h"
#include "views/floating/FloatingImageArea.h"
#include "views/floating/FloatingKeyCapture.h"
#include "views/floating/FloatingScreenHeader.h"
#include "views/floating/FloatingScreenQuickLook.h"
#include "views/floating/FloatingThumbnailStrip.h"
#include "views/history/GenerationDetailRules.h"
#include "views/history/HairlineDivider.h"
#include "views/history/SelectablePromptText.h"

using pictavo::logLine;

namespace {

constexpr int kToastTop = 40;

}  // namespace

// m_nav is seeded from m_history's list, so m_history must be initialised first. The order of the
// member declarations in the header decides that, not the order written here.
FloatingHistoryDetailView::FloatingHistoryDetailView(AppContext& ctx,
                                                     const GenerationItem& generation,
                                                     Actions actions, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_history(ctx.service<HistoryService>()),
      m_actions(std::move(actions)),
      m_nav(generation, m_history.generations()),
      m_keys(new FloatingKeyCapture(
          {Qt::Key_Left, Qt::Key_Right, Qt::Key_Space}, [this](int key) { handleKey(key); }, this)),
      m_quickLook(new FloatingScreenQuickLook(
          FloatingScreenQuickLook::LogStyle::detail, [this] { navigateBackward(); },
          [this] { navigateForward(); }, this)),
      m_toast(new ToastController(ToastController::Timing::Fixed, this)) {
  setObjectName(QStringLiteral("floatingHistoryDetail"));
  const floatingdetail::Page page = floatingdetail::buildPage(this, 10);
  QWidget* content = page.content;
  QVBoxLayout* column = page.column;
  m_header = page.header;
  m_imageArea = page.imageArea;
  // Needs m_header, so it runs only after the page has been built.
  buildHeader();
  connect(m_imageArea, &FloatingImageArea::backwardClicked, this,
          &FloatingHistoryDetailView::navigateBackward);
  connect(m_imageArea, &FloatingImageArea::forwardClicked, this,
          &FloatingHistoryDetailView::navigateForward);
  connect(m_imageArea, &FloatingImageArea::imageClicked, this,
          &FloatingHistoryDetailView::openQuickLook);

  m_variations = new FloatingThumbnailStrip(FloatingThumbnailStrip::Mode::select,
                                            QStringLiteral("Variations"), content);
  m_variations->setObjectName(QStringLiteral("variationsStrip"));
  connect(m_variations, &FloatingThumbnailStrip::clicked, this,
          &FloatingHistoryDetailView::setCurrentImageIndex);
  column->addWidget(m_variations);
  m_inputs = new FloatingThumbnailStrip(FloatingThumbnailStrip::Mode::hover, QString(), content);
  m_inputs->setObjectName(QStringLiteral("inputsStrip"));
  // A negative index from the strip means that no input is hovered any more; it becomes nullopt,
  // and refresh() then leaves the input picture out.
  connect(m_inputs, &FloatingThumbnailStrip::hovered, this, [this](int index) {
    setHoveredInputImageIndex(index < 0 ? std::nullopt : std::optional<int>(index));
  });
  column->addWidget(m_inputs);

  m_details = new QWidget(content);
  m_details->setObjectName(QStringLiteral("details"));
  m_detailsLayout = new QVBoxLayout(m_details);
  m_detailsLayout->setContentsMargins(10, 0, 10, 12);
  m_detailsLayout->setSpacing(8);
  column->addWidget(m_details);
  // Takes up the spare height, so the blocks above stay together at the top.
  column->addStretch(1);

  // The panel's own toast, as the panel shows it.
  auto* toastView = new ToastView(*m_toast, this);
  toastView->setLook(ToastView::Look::Panel);
  toastView->setTopPadding(kToastTop);

  connect(&m_history, &HistoryService::generationsChanged, this,
          &FloatingHistoryDetailView::followList);
  // The three signals share one signature, which lets a single braced list hold their pointers.
  for (auto signal : {&HistoryService::loadedImagesChanged, &HistoryService::loadedImageDataChanged,
                      &HistoryService::loadedInputImagesChanged})
    connect(&m_history, signal, this, &FloatingHistoryDetailView::refresh);
  // The signal names one generation, so the others are dropped here; a shown generation without an
  // id matches none. The flag is read from the service each time, so it turns back to false when
  // another load of the same generation starts.
  connect(&m_history, &HistoryService::imagesOnDemandChanged, this, [this](const QString& id) {
    if (id != currentGeneration().id) return;
    m_loadEnded = !m_history.isLoadingImagesOnDemand(id);
    refresh();
  });
  // The first fill: the connections above only report later changes.
  showImagesOfCurrent();
  refresh();
}

// Names at most one id to the service, and an empty set when the generation has none, so the one
// left behind is not named again. m_loadEnded belonged to that one too: left true, it would make
// refresh() show the failure text before the new load has had its turn.
void FloatingHistoryDetailView::showImagesOfCurrent() {
  m_loadEnded = false;
  const std::optional<QString>& id = currentGeneration().id;
  m_history.setImagesShown(this, id ? QSet<QString>{*id} : QSet<QString>());
}

FloatingHistoryDetailView::~FloatingHistoryDetailView() = default;

void FloatingHistoryDetailView::buildHeader() {
  FloatingScreenHeader* header = m_header;
  connect(header->backButton(), &QAbstractButton::clicked, this, [this] {
    // Calling an empty std::function throws, so a callback the owner left out is tested for first.
    if (m_actions.onBack) m_actions.onBack();
  });
  // Captures by reference, which holds because the helper runs only inside this method; the
  // connection keeps the member pointer, not the helper.
  const auto add = [&](const char* symbol, const char* tip, const char* name,
                       void (FloatingHistoryDetailView::*action)()) {
    connect(header->addButton(QLatin1String(symbol), QLatin1String(tip), QLatin1String(name)),
            &QAbstractButton::clicked, this, action);
  };
  add("square.and.arrow.up", "Share", "shareButton", &FloatingHistoryDetailView::share);
  add("link", "Copy URL", "copyURLButton", &FloatingHistoryDetailView::copyURL);
  add("arrow.down.circle", "Download", "downloadButton", &FloatingHistoryDetailView::download);
  add("arrow.uturn.backward.circle", "Restore", "restoreButton",
      &FloatingHistoryDetailView::restore);
}

// ---- what is shown ----

std::optional<QString> FloatingHistoryDetailView::lastViewedGenerationId() const {
  return m_nav.lastViewedGenerationId();
}

const GenerationItem& FloatingHistoryDetailView::currentGeneration() const {
  return m_nav.currentGeneration();
}

std::optional<int> FloatingHistoryDetailView::currentGenerationIndex() const {
  return m_nav.currentGenerationIndex();
}

int FloatingHistoryDetailView::currentImageIndex() const { return m_nav.currentImageIndex(); }

// Looked up anew on each call, so the answer can change once a load comes in. It can be empty:
// test it, or read it with value(), before indexing.
QList<QImage> FloatingHistoryDetailView::currentImages() const {
  return m_nav.currentImages(m_history.loadedImages());
}

// The position to draw, worked out from the number of images in hand, while currentImageIndex()
// takes no account of that number. Callers index the images with it, so it must stay below any
// count above zero.
int FloatingHistoryDetailView::displayedImageIndex() const {
  return m_nav.displayedImageIndex(int(currentImages().size()));
}

bool FloatingHistoryDetailView::canGoBackward() const { return m_nav.canGoBackward(); }

bool FloatingHistoryDetailView::canGoForward() const {
  return m_nav.canGoForward(int(currentImages().size()), int(m_history.generations().size()));
}

QByteArray FloatingHistoryDetailView::currentImageData() const {
  const GenerationItem& g = currentGeneration();
  if (!g.id) {
    logLine(QStringLiteral("❌ History Details: No generation ID"));
    return {};
  }
  const auto& cache = m_history.loadedImageData();
  const auto entry = cache.constFind(*g.id);
  if (entry == cache.constEnd()) {
    logLine(QStringLiteral("❌ History Details: No imageData for %1 - cache has %2 entries")
                .arg(*g.id, QString::number(cache.size())));
    return {};
  }
  const int index = displayedImageIndex();
  // Images and bytes sit in separate maps, so an index that fits one need not fit the other. With
  // three images but only two byte arrays, index 2 fails here (2 >= 2) and the caller gets empty
  // bytes.
  if (index >= entry->size()) {
    logLine(QStringLiteral("❌ History Details: Index %1 out of bounds (array has %2)")
                .arg(index)
                .arg(entry->size()));
    return {};
  }
  logLine(QStringLiteral("✅ History Details: Using cached imageData for index %1").arg(index));
  return entry->at(index);
}

std::optional<QString> FloatingHistoryDetailView::shownUrl() const {
  const GenerationItem& g = currentGeneration();
  const int index = displayedImageIndex();
  // Once the images are in, each has its own URL (a failed download leaves a gap, never a
  // neighbour's URL); before, the listed outputs.
  if (g.id && m_history.loadedImageUrls().contains(*g.id)) {
    // From here this list alone decides, with no fall back to the listed outputs. For index 1 of
    // three URLs whose second is empty the answer is nullopt: Copy URL then does nothing, and a
    // download goes on without a URL.
    const QStringList urls = m_history.loadedImageUrls().value(*g.id);
    if (index < urls.size() && !urls[index].isEmpty()) return urls[index];
    return std::nullopt;
  }
  if (index < g.outputImageUrls.size()) return g.outputImageUrls[index];
  return std::nullopt;
}

// Runs on every change of the history list and lets the navigator find its generation again.
// m_leaving keeps a second change from queueing Back twice or redrawing a view that is on its way
// out.
void FloatingHistoryDetailView::followList() {
  if (m_leaving) return;
  if (m_nav.followList(m_history.generations()) == FloatingDetailNavigator::ListChange::gone) {
    // Deleted elsewhere or signed out: back to the grid, never another generation in its place.
    m_leaving = true;
    // Queued, because Back may tear this view down and the service is still emitting its signal.
    // With the view as context object, the call is dropped if the view is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (m_actions.onBack) m_actions.onBack();
        },
        Qt::QueuedConnection);
    return;
  }
  refresh();
}

// Redraws from the current position and maps, whatever the reason for the call. It needs the
// header, the image area, both strips and the details layout, so the constructor calls it last.
void FloatingHistoryDetailView::refresh() {
  const GenerationItem& g = currentGeneration();
  const QList<QImage> images = currentImages();
  const int count = int(images.size());
  const int shown = displayedImageIndex();
  const QList<QImage> inputs = g.id ? m_history.loadedInputImages().value(*g.id) : QList<QImage>();

  m_header->setText(g.generatedAt ? generationdetail::dateText(*g.generatedAt) : QString());

  FloatingImageArea::Content area;
  // A load that ended without the images says so; the spinner is only for one still running.
  area.loading = images.isEmpty() && !m_loadEnded;
  if (images.isEmpty() && m_loadEnded) area.failure = generationdetail::kImagesFailedText;
  // The hover can be ahead of the load: with index 2 hovered and two inputs in, 2 < 2 fails and no
  // input is shown until a later refresh finds the third.
  if (m_hoveredInput && *m_hoveredInput < inputs.size()) area.input = inputs[*m_hoveredInput];
  if (!images.isEmpty()) {
    area.image = images[shown];
    area.imageData = currentImageData();
  }
  // Shown positions count from one: index 1 of 4 reads "2/4". A single image gets no counter.
  if (count >= 2) area.counter = QStringLiteral("%1/%2").arg(shown + 1).arg(count);
  area.canGoBackward = canGoBackward();
  area.canGoForward = canGoForward();
  m_imageArea->setContent(area);

  m_variations->setVisible(count >= 2);
  if (count >= 2) m_variations->setImages(images, shown);
  // Goes by the listed URLs, not by the loaded pictures, so the strip and its title are there
  // while the inputs are still loading.
  const bool hasInputs = g.inputImageUrls && !g.inputImageUrls->isEmpty();
  m_inputs->setVisible(hasInputs);
  if (hasInputs) {
    m_inputs->setTitle(generationdetail::inputHeader(g));
    // -1 stands for no hover, the counterpart of the negative index the strip reports.
    m_inputs->setImages(inputs, m_hoveredInput.value_or(-1));
  }
  // Rebuilt only when the item differs from the one last built, so a hover or an arriving image
  // does not destroy prompt text the user has selected. m_detailsFor starts empty, which differs
  // from any item, so the first call builds.
  if (m_detailsFor != g) buildDetails();
  precacheIfDue();
}

void FloatingHistoryDetailView::buildDetails() {
  // Taken before anything is built, so that refresh() has its record and g refers to this copy,
  // not to the navigator's item.
  m_detailsFor = currentGeneration();
  const GenerationItem& g = *m_detailsFor;
  // takeAt() hands over the layout item but not its widget, so the two are disposed of separately.
  // The widget is hidden at once because deleteLater() would leave it visible under the new rows
  // until the event loop runs.
  while (QLayoutItem* item = m_detailsLayout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  auto* prompt = new SelectablePromptText(
      g.prompt.isEmpty() ? QStringLiteral("No prompt") : g.prompt, 11, m_details);
  prompt->setObjectName(QStringLiteral("promptText"));
  m_detailsLayout->addWidget(
      floatingdetail::titledBlock(QStringLiteral("Prompt"), prompt, 4, m_details));
  m_detailsLayout->addWidget(new HairlineDivider(m_details));
  auto* model = floatingdetail::valueText(g.modelName, m_details);
  model->setObjectName(QStringLiteral("modelName"));
  m_detailsLayout->addWidget(
      floatingdetail::titledBlock(QStringLiteral("Model"), model, 2, m_details));
  // A missing and an empty negative prompt are treated alike: neither the block nor its divider is
  // added.
  if (g.negativePrompt && !g.negativePrompt->isEmpty()) {
    m_detailsLayout->addWidget(new HairlineDivider(m_details));
    auto* negative = floatingdetail::valueText(*g.negativePrompt, m_details);
    negative->setObjectName(QStringLiteral("negativePrompt"));
    m_detailsLayout->addWidget(
        floatingdetail::titledBlock(QStringLiteral("Negative Prompt"), negative, 4, m_details));
  }
}

// ---- navigation ----

void FloatingHistoryDetailView::setCurrentImageIndex(int index) {
  // An open Quick Look keeps its picture until the next move or Space.
  m_nav.setCurrentImageIndex(index);
  refresh();
}

void FloatingHistoryDetailView::setHoveredInputImageIndex(std::optional<int> index) {
  // The same index reported again costs no redraw.
  if (index == m_hoveredInput) return;
  m_hoveredInput = index;
  refresh();
}

void FloatingHistoryDetailView::navigateBackward() {
  afterStep(m_nav.navigateBackward(m_history.generations(), m_history.loadedImages()), "⬅️",
            "backward");
}

void FloatingHistoryDetailView::navigateForward() {
  // The navigator learns whether further pages exist and only answers that one is wanted; asking
  // the service for it is left to this method.
  const auto step = m_nav.navigateForward(m_history.generations(), m_history.loadedImages(),
                                          m_history.hasMoreGenerations());
  if (step.requestNextPage) m_history.loadNextPage();
  afterStep(step, "➡️", "forward");
}

// The common end of a step in either direction, called once the navigator has moved. The log
// counts images from one, so a step from index 0 to 1 reads "1 → 2".
void FloatingHistoryDetailView::afterStep(const FloatingDetailNavigator::Step& step,
                                          const char* arrow, const char* name) {
  logLine(QStringLiteral("%1 Navigate %2: %3 → %4")
              .arg(QString::fromUtf8(arrow), QLatin1String(name))
              .arg(step.oldImageIndex + 1)
              .arg(step.newImageIndex + 1));
  if (step.generationChanged) {
    // The hovered index pointed into the inputs of the generation just left, so it goes before
    // refresh() can apply it to the new ones.
    m_hoveredInput.reset();
    enterGeneration();
  }
  refresh();
  // Does nothing while the new images are missing; the load's callback in enterGeneration() calls
  // it again.
  updateQuickLookIfOpen();
}

void FloatingHistoryDetailView::enterGeneration() {
  // Copies written for the generation left behind are never shown for this one.
  m_quickLook->startBatch();
  // If the first generation's pre-cache is still due, it lapses here; otherwise precacheIfDue()
  // would write the new generation's images in its place.
  m_precacheDue = false;
  // Has to come before the load is asked for: it clears m_loadEnded, and would wipe out an end
  // that was already reported.
  showImagesOfCurrent();
  logLine(QStringLiteral("🗑️ Cache cleared - generation changed"));
  const GenerationItem generation = currentGeneration();
  Q_EMIT generationChanged(generation.id.value_or(QString()));
  // The load can outlast the view, so the callback holds a guarded pointer, and a copy of the item
  // for its log line.
  QPointer<FloatingHistoryDetailView> self(this);
  m_history.loadImagesOnDemand(generation, [self, generation] {
    if (!self) return;
    logLine(QStringLiteral("✅ Loaded images for generation: ") +
            generation.id.value_or(QStringLiteral("unknown")));
    // Draws what is current by now, which need not be the generation this load was for if the user
    // has stepped on.
    self->updateQuickLookIfOpen();
  });
}

// ---- keys and Quick Look ----

void FloatingHistoryDetailView::handleKey(int key) {
  switch (key) {
    case Qt::Key_Right:
      // The keys arrive at both ends of the list too, where they do nothing.
      if (canGoForward()) navigateForward();
      break;
    case Qt::Key_Left:
      if (canGoBackward()) navigateBackward();
      break;
    case Qt::Key_Space:
      toggleQuickLook();
      break;
    default:
      break;
  }
}

QWindow* FloatingHistoryDetailView::keyWindow() const { return m_keys->capturedWindow(); }

void FloatingHistoryDetailView::openQuickLook() {
  const QList<QImage> images = currentImages();
  if (images.isEmpty()) return;
  const int index = displayedImageIndex();
  m_quickLook->open(index, images[index], currentImageData());
}

// Goes ahead without images, unlike openQuickLook(): Quick Look then gets a count of 0 and the
// null image that value() returns, and what Space does is left to it.
void FloatingHistoryDetailView::toggleQuickLook() {
  const QList<QImage> images = currentImages();
  const int index = displayedImageIndex();
  m_quickLook->toggle(index, int(images.size()), images.value(index), currentImageData());
}

void FloatingHistoryDetailView::updateQuickLookIfOpen() {
  const QList<QImage> images = currentImages();
  if (images.isEmpty()) return;
  const int index = displayedImageIndex();
  m_quickLook->refresh(index, images[index], currentImageData());
}

// Works once per showing. The flag falls only when there are images and an id, so a call that
// comes too early leaves it set and the next refresh() tries again.
void FloatingHistoryDetailView::precacheIfDue() {
  if (!m_precacheDue) return;
  const GenerationItem& g = currentGeneration();
  const QList<QImage> images = currentImages();
  if (images.isEmpty() || !g.id) return;
  m_precacheDue = false;
  m_quickLook->precache(images, m_history.loadedImageData().value(*g.id));
}

void FloatingHistoryDetailView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_keys->isInstalled()) return;
  m_keys->install();
  m_precacheDue = true;
  // The images may already have been in before the view appeared, in which case no signal would
  // come to set this off.
  precacheIfDue();
}

void FloatingHistoryDetailView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  m_keys->remove();
}

// ---- actions ----

void FloatingHistoryDetailView::share() {
  const auto item =
      generationdetail::shownItem(m_history, currentGeneration(), displayedImageIndex());
  if (!item) return;
  platform::ShareItem shared;
  shared.image = *item->image;
  shared.bytes = item->imageData.value_or(QByteArray());
  shared.url = shownUrl().value_or(QString());
  // The extension is taken from the URL, so shared.url must be filled in first.
  shared.fileName = ResultImageFiles::fileName(QDateTime::currentDateTime(),
                                               ResultImageFiles::extensionForURL(shared.url));
  platform::ShareMenu::popup({shared}, QCursor::pos(), this,
                             [this](const QString& message, bool) { presentToast(message); });
}

void FloatingHistoryDetailView::copyURL() {
  const auto url = shownUrl();
  if (!url) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(*url);
  presentToast(QStringLiteral("Copied URL"));
}

void FloatingHistoryDetailView::download() {
  auto item = generationdetail::shownItem(m_history, currentGeneration(), displayedImageIndex());
  if (!item) {
    logLine(QStringLiteral("❌ No image available to download"));
    return;
  }
  // Replaces the item's URL with the one shownUrl() gives, so share, copy and download go by the
  // same rule.
  item->url = shownUrl();
  ResultImageFiles::saveToDownloads(
      *item, QDateTime::currentDateTime(), this,
      [this](const platform::FileWriteResult& saved) {
        // A failed write shows no toast.
        if (saved.ok()) presentToast(QStringLiteral("Downloaded"), saved.path);
      },
      QStringLiteral("✅ Floating detail image downloaded: "));
}

void FloatingHistoryDetailView::restore() {
  // The owner may close the screen from inside this callback, so nothing touches the view after
  // it.
  if (m_actions.onRestore) m_actions.onRestore(currentGeneration());
}

void FloatingHistoryDetailView::presentToast(const QString& message,
                                             const std::optional<QString>& filePath) {
  m_toast->showToast(message, filePath);
}
