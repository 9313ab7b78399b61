/*
 * Keeps one floating panel together: it owns the generation session and switches between the
 * generator column, a preview of the results and the history. Session signals reach methods that
 * compare with the last seen value and act on a real change, by rebuilding the column, asking for
 * another height or resetting the Quick Look copies. Two show flags drive showScreen, which builds
 * and discards the preview and the history while the column stays alive. A restore writes a
 * history entry's settings and in-memory images back into the session. Key handling follows the
 * view's show and hide events.
 */
#include "views/floating/FloatingPanelView.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QUuid>
#include <QVBoxLayout>

#include "platform/Log.h"
#include "services/GenerationItem.h"
#include "services/HistoryService.h"
#include "views/common/ToastView.h"
#include "views/common/ViewNotifications.h"
#include "views/common/ViewStyle.h"
#include "views/common/WindowBridges.h"
#include "views/floating/FloatingGeneration.h"
#include "views/floating/FloatingGeneratorColumn.h"
#include "views/floating/FloatingHistoryView.h"
#include "views/floating/FloatingPanelQuickLook.h"
#include "views/floating/FloatingPreviewView.h"
#include "views/floating/UserCreditsCompactView.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

FloatingPanelView::FloatingPanelView(AppContext& ctx, WorkspaceStore& workspace,
                                     Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_workspace(workspace),
      m_callbacks(std::move(callbacks)),
      m_session(std::make_unique<ModelSession>(initialModel(workspace.availableModels()),
                                               SessionType::floating)) {
  setObjectName(QStringLiteral("floatingPanelView"));
  // Both baselines are read before the signals are connected, so the first signal is compared with
  // the session's real starting state and not with the defaults of the fields.
  m_lastShowAdvancedSettings = m_session->showAdvancedSettings();
  m_lastResultCount = m_session->generatedImages().size();
  m_quickLook = new FloatingPanelQuickLook(*this, this);
  m_generation = new FloatingGeneration(*this, this);

  m_screens = new QVBoxLayout(this);
  m_screens->setContentsMargins(0, 0, 0, 0);
  m_screens->setSpacing(0);
  m_scroll = new QScrollArea(this);
  m_scroll->setObjectName(QStringLiteral("generatorScroll"));
  viewstyle::setUpScrollColumn(*m_scroll);
  m_screens->addWidget(m_scroll);

  m_toast.setKindDelayAfterHover(true);
  // Most panels never show a toast: its view, and the fonts it measures, wait for the first one.
  m_toastConnection =
      connect(&m_toast, &ToastController::changed, this, &FloatingPanelView::ensureToastView);

  // Builds the first column directly, as no signal has announced the starting model. Later calls
  // come from two signals, and the key comparison inside drops those that change neither the model
  // nor the ratio.
  rebuildColumnIfNeeded();
  connect(m_session.get(), &ModelSession::modelChanged, this,
          &FloatingPanelView::rebuildColumnIfNeeded);
  connect(m_session.get(), &ModelSession::inputsChanged, this,
          &FloatingPanelView::rebuildColumnIfNeeded);
  connect(m_session.get(), &ModelSession::showAdvancedSettingsChanged, this,
          &FloatingPanelView::followAdvancedSettings);
  connect(m_session.get(), &ModelSession::generatedImagesChanged, this,
          &FloatingPanelView::followResultCount);
  // The window the view ends up in; the key handling reads it.
  new WindowAccessor(this, [this](QWidget* window) {
    // A QPointer holds the window, so it reads as null once the window is destroyed.
    if (m_panelWindow != window) m_panelWindow = window;
  });
}

FloatingPanelView::~FloatingPanelView() {
  // The sections go before the session and the per-view objects they hold references to.
  delete m_historyPlace.data();
  // QWidget's own destructor would delete the children only after the members, m_session among
  // them, are gone; hence the explicit deletes here. Those that were never made are null, and
  // deleting null does nothing. Deleting the scroll area takes the current column with it.
  delete m_previewPlace.data();
  delete m_scroll;
  delete m_toastView;
  delete m_quickLook;
  delete m_generation;
}

// Describes a model with a single square ratio, whose default is that same option, and without
// input images, so the column has consistent parameters to read. It is marked as not enabled.
AIModel FloatingPanelView::fallbackModel() {
  AIModel model;
  model.id = QStringLiteral("placeholder");
  model.name = QStringLiteral("Loading...");
  model.provider = QStringLiteral("System");
  model.type = {QStringLiteral("text-to-image")};
  model.category = QStringLiteral("image");
  model.credits = 1;
  model.parameters.promptRequired = true;
  AIModel::AspectRatioParameter ratio;
  AIModel::AspectRatioOption square;
  square.value = QStringLiteral("1:1");
  ratio.options = {square};
  ratio.defaultValue = QStringLiteral("1:1");
  ratio.required = false;
  model.parameters.aspectRatio = ratio;
  model.parameters.supportsCustomAspectRatio = false;
  model.parameters.numImages = AIModel::RangeParameter{1, 1, 1, false};
  model.parameters.supportsInputImage = false;
  model.parameters.supportsMultipleImages = false;
  model.parameters.inputImagesRequired = false;
  model.parameters.maxImages = 0;
  model.enabled = false;
  model.order = 9999;
  return model;
}

// Runs in the constructor's initializer list, before the session exists; being static, it cannot
// reach into the half-built view.
AIModel FloatingPanelView::initialModel(const QList<AIModel>& availableModels) {
  // Only a model this version offers, as the first tab takes it.
  if (!availableModels.isEmpty()) return availableModels.first();
  pictavo::logLine(
      QStringLiteral("⚠️ FloatingPanel initialized without models - using fallback"));
  return fallbackModel();
}

// Defined here because turning the QPointer into a plain pointer needs the complete column type,
// which the header only declares forward.
FloatingGeneratorColumn* FloatingPanelView::generatorColumn() const { return m_column; }

void FloatingPanelView::ensureToastView() {
  // The controller can report a change while nothing is showing; the connection then stays for a
  // later one. Once a toast does show, the connection is cut, since the view made below follows
  // the controller itself.
  if (m_toastView || !m_toast.isShowing()) return;
  disconnect(m_toastConnection);
  // Made last of the view's children, so it starts above every screen; it syncs as it is made.
  m_toastView = new ToastView(m_toast, this);
  m_toastView->setLook(ToastView::Look::Panel);
  m_toastView->setTopPadding(kToastTopPadding);
}

// Names what a column is built for: model id "m1" with ratio "1:1" gives "m1-1:1". A setting left
// out of this key does not cause a rebuild.
QString FloatingPanelView::columnKey() const {
  return m_session->model().id + QLatin1Char('-') + m_session->inputs().selectedAspectRatio;
}

void FloatingPanelView::rebuildColumnIfNeeded() {
  const QString key = columnKey();
  // An edit of another input, such as the prompt, leaves the key equal, so the column and the
  // field being typed in survive. The null check lets the first call through.
  if (m_column && key == m_columnKey) return;
  m_columnKey = key;
  // A section may be the one whose change got here: it goes once its call has returned.
  // Kept a child of the view meanwhile, so it never outlives the session it reads.
  if (QWidget* old = m_scroll->takeWidget()) {
    old->setParent(this);
    old->hide();
    old->deleteLater();
  }
  m_column = new FloatingGeneratorColumn(*this);
  // The scroll area takes ownership here and switches on the widget's background fill, so the call
  // that switches it off has to come afterwards.
  m_scroll->setWidget(m_column);
  // The scroll area fills what it holds; the panel's body shows through instead.
  m_column->setAutoFillBackground(false);
}

void FloatingPanelView::followAdvancedSettings() {
  const bool shown = m_session->showAdvancedSettings();
  if (shown == m_lastShowAdvancedSettings) return;
  // Stored before the callback runs, so a signal raised during the resize finds the value current
  // and does not ask for the height again.
  m_lastShowAdvancedSettings = shown;
  if (m_callbacks.onHeightChange)
    m_callbacks.onHeightChange(shown ? kExpandedHeight : kCompactHeight);
}

void FloatingPanelView::followResultCount() {
  const qsizetype count = m_session->generatedImages().size();
  // Only the number of results is compared. Going from 1 to 4 resets the copies, but replacing 4
  // results by 4 others passes unnoticed, which is why restoreGeneration clears them itself.
  if (count == m_lastResultCount) return;
  m_lastResultCount = count;
  m_quickLook->resetQuickLookCache();
}

void FloatingPanelView::presentToast(const QString& message, const std::optional<QString>& filePath,
                                     bool isError) {
  m_toast.showToast(message, filePath, isError);
}

void FloatingPanelView::onDownload(const QString& path) {
  presentToast(QStringLiteral("Downloaded"), path, false);
}

void FloatingPanelView::setLoadingURLImage(bool loading) {
  // Setting the same value again stays silent. On a change the field is written before the signal,
  // so a listener that asks the view gets the new state.
  if (m_isLoadingURLImage == loading) return;
  m_isLoadingURLImage = loading;
  Q_EMIT loadingURLImageChanged(loading);
}

void FloatingPanelView::openSubscriptionInMainWindow() {
  // Without a callback the free function of the same name does the work. The leading :: is
  // required, because inside the class this method hides it.
  if (!m_callbacks.raiseMainWindow) {
    ::openSubscriptionInMainWindow(m_ctx.notifications());
    return;
  }
  m_ctx.notifications().post(Notifications::openSubscriptionView);
  m_callbacks.raiseMainWindow();
}

void FloatingPanelView::setShowHistory(bool show) {
  if (m_showHistory == show) return;
  m_showHistory = show;
  // The screens are switched before the signal goes out, so listeners find the new one in place.
  showScreen();
  Q_EMIT showHistoryChanged(show);
}

void FloatingPanelView::setShowPreview(bool show) {
  // The two flags are independent: opening the preview over the history leaves m_showHistory set,
  // so closing the preview leads back to the history and not to the generator.
  if (m_showPreview == show) return;
  m_showPreview = show;
  showScreen();
  Q_EMIT showPreviewChanged(show);
}

// Brings the widgets in line with the two flags in a fixed order: unwanted screens go, a missing
// one is built, visibility is set, and the screen now shown fades in.
void FloatingPanelView::showScreen() {
  // Each screen exists only while its flag holds; the preview comes before the history.
  const bool preview = m_showPreview;
  const bool history = !preview && m_showHistory;
  if (!preview && m_previewPlace) {
    m_previewPlace->hide();
    // The request may come from this screen's own back button, whose click handler is still
    // running, so an immediate delete would destroy the caller. The QPointer becomes null when the
    // deletion happens.
    m_previewPlace->deleteLater();
  }
  if (!history && m_historyPlace) {
    m_historyPlace->hide();
    m_historyPlace->deleteLater();
  }
  if (preview && !m_previewPlace) {
    QWidget* place = nullptr;
    FloatingPreviewView::Content content;
    for (const GeneratedImageItem& item : m_session->generatedImages()) {
      // Only results with an image, each with its own address and bytes.
      if (!item.image) continue;
      // The three lists grow together, so one index serves them all. Results A, one without an
      // image, and C give two entries with C at index 1; m_previewImageIndex counts in these
      // shortened lists. A missing address or missing bytes become an empty value to keep the
      // positions aligned.
      content.images.append(*item.image);
      content.imageUrls.append(item.url.value_or(QString()));
      content.imageData.append(item.imageData.value_or(QByteArray()));
    }
    content.inputImages = InputImage::shownPictures(m_session->inputs().inputImages);
    // The prompt, model and time are copied as they stand now; later changes to the session do not
    // reach a preview that is already open.
    content.prompt = m_session->inputs().prompt;
    content.model = m_session->model();
    content.generationTime = m_session->metadata().generationTime;
    QPointer<FloatingPanelView> self(this);
    // The image index stays in this view and is reached through a getter and a setter, so it
    // outlives the preview. The callbacks check a guarded pointer, which reads as null once the
    // view is gone.
    place = new FloatingPreviewView(
        m_ctx, std::move(content), [self] { return self ? self->m_previewImageIndex : 0; },
        [self](int index) {
          if (self) self->m_previewImageIndex = index;
        },
        [self] {
          if (self) self->setShowPreview(false);
        },
        [self](const QString& path) {
          if (self) self->onDownload(path);
        },
        this);
    place->setObjectName(QStringLiteral("previewPlace"));
    m_previewPlace = place;
    m_screens->addWidget(place);
  }
  if (history && !m_historyPlace) {
    QWidget* place = nullptr;
    QPointer<FloatingPanelView> self(this);
    FloatingHistoryView::Actions actions;
    actions.onBack = [self] {
      if (self) self->setShowHistory(false);
    };
    actions.onDownload = [self](const QString& path) {
      if (self) self->onDownload(path);
    };
    actions.onRestore = [self](const GenerationItem& generation) {
      if (self) self->restoreGeneration(generation);
    };
    place = new FloatingHistoryView(m_ctx, std::move(actions), this);
    place->setObjectName(QStringLiteral("historyPlace"));
    m_historyPlace = place;
    m_screens->addWidget(place);
  }
  // The generator is hidden and not destroyed, so the column and its scroll position are still
  // there when the other screens close.
  m_scroll->setVisible(!preview && !history);
  if (m_previewPlace) m_previewPlace->setVisible(preview);
  if (m_historyPlace) m_historyPlace->setVisible(history);
  QWidget* shown = preview ? m_previewPlace.data() : history ? m_historyPlace.data() : m_scroll;
  // A switch made while the panel is hidden takes effect without an animation.
  if (isVisible()) fadeIn(shown);
}

void FloatingPanelView::fadeIn(QWidget* screen) {
  // The screen that comes in eases in over 0.2 s; the effect goes once it is done.
  auto* effect = new QGraphicsOpacityEffect(screen);
  effect->setOpacity(0);
  // The screen takes ownership of the effect and deletes one it already had. The animation is a
  // child of its effect and goes with it, so a second fade on the same screen replaces the first.
  screen->setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", effect);
  fade->setDuration(kScreenFadeMs);
  fade->setEasingCurve(QEasingCurve::InOutQuad);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  QPointer<QWidget> target(screen);
  // Queued: the effect owns the animation that is finishing.
  connect(
      fade, &QPropertyAnimation::finished, screen,
      [target] {
        if (target) target->setGraphicsEffect(nullptr);
      },
      Qt::QueuedConnection);
  fade->start();
}

void FloatingPanelView::selectHistoryImage(const QImage& image) {
  m_session->setInputImages({image});
  setShowHistory(false);
}

// False covers two outcomes. With an unknown model the session is untouched; without an id or
// loaded images the settings are restored but the previous results stay.
bool FloatingPanelView::restoreInto(ModelSession& session, const GenerationItem& generation,
                                    const QList<AIModel>& availableModels,
                                    const RestoreSource& source) {
  const AIModel* model = nullptr;
  for (const AIModel& candidate : availableModels) {
    if (candidate.id == generation.modelId) {
      model = &candidate;
      break;
    }
  }
  // Restoring onto another model would send its settings to a model that never made them.
  if (!model) {
    pictavo::logLine(QStringLiteral("⚠️ Model not found: ") + generation.modelId);
    return false;
  }
  // The model is set before the inputs are read, so the copy edited below includes whatever the
  // session changed for the new model. Reading first would write the old inputs back over that.
  session.setModel(*model);
  GenerationInputs inputs = session.inputs();
  inputs.prompt = generation.prompt;
  // A missing count becomes 1, while a missing ratio or resolution keeps what the session holds
  // after the model change.
  inputs.variationCount = generation.numImages.value_or(1);
  if (generation.aspectRatio) inputs.selectedAspectRatio = *generation.aspectRatio;
  if (generation.resolution) inputs.selectedResolution = *generation.resolution;
  const bool hasId = generation.id.has_value();
  // Assigned in both cases: when no pictures are at hand the list is emptied, so an input image
  // from earlier work does not stay beside the restored prompt.
  inputs.inputImages = hasId && source.inputImages ? InputImage::fromPictures(*source.inputImages)
                                                   : QList<InputImage>();
  session.setInputs(inputs);
  session.setLastGenerationCreditCost(generation.creditCost);
  // An images list that is present but empty passes this check; the results are then cleared and
  // the method returns true.
  if (!hasId || !source.images) return false;
  QList<GeneratedImageItem> results;
  // The images set the number of results, and the addresses and bytes may be shorter lists. With 4
  // images and 3 addresses, the fourth result simply has no address.
  for (qsizetype i = 0; i < source.images->size(); ++i) {
    GeneratedImageItem item;
    item.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    item.image = source.images->at(i);
    if (i < generation.outputImageUrls.size()) item.url = generation.outputImageUrls.at(i);
    item.isLoading = false;
    if (source.imageData && i < source.imageData->size()) item.imageData = source.imageData->at(i);
    results.append(item);
  }
  session.setGeneratedImages(results);
  return true;
}

void FloatingPanelView::restoreGeneration(const GenerationItem& generation) {
  RestoreSource source;
  // Without an id nothing can be looked up: the source stays empty, and restoreInto then restores
  // the settings alone.
  if (generation.id) {
    const HistoryService& history = m_ctx.service<HistoryService>();
    const QString& id = *generation.id;
    // The contains checks keep "not loaded" apart from "loaded but empty": the first leaves the
    // optional unset, the second stores an empty list.
    if (history.loadedInputImages().contains(id))
      source.inputImages = history.loadedInputImages().value(id);
    if (history.loadedImages().contains(id)) source.images = history.loadedImages().value(id);
    if (history.loadedImageData().contains(id))
      source.imageData = history.loadedImageData().value(id);
  }
  if (restoreInto(*m_session, generation, m_workspace.availableModels(), source)) {
    // Copies are looked up by variation index, so one left from the earlier results could be shown
    // for a restored image. They are dropped before the selection returns to the first variation.
    m_quickLook->clearImageURLCache();
    m_quickLook->setCurrentVariationIndex(0);
    pictavo::logLine(QStringLiteral("🔄 Restored generation - cache cleared"));
  }
  setShowHistory(false);
}

void FloatingPanelView::mousePressEvent(QMouseEvent* event) {
  // A click on the background that no control took: the fields give up the keyboard.
  m_quickLook->clearFieldFocus();
  QWidget::mousePressEvent(event);
}

void FloatingPanelView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_quickLook->installKeyboardMonitor();
}

void FloatingPanelView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Runs on hiding and not just on destruction, so a hidden panel keeps neither its key handling
  // nor its copies on disk. The next show event installs the key handling again.
  m_quickLook->cleanup();
}

void FloatingPanelView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) update();
}
