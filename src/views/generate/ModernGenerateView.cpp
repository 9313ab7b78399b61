/*
 * Hosts the content of the active tab and layers the shared dropdown list and toasts above it.
 * Store signals lead to showActiveSession, which picks the generate layout, history or
 * subscription content and, on the generate layout, compares the session and model with those last
 * seen to decide whether example images should load. Search, picker and modal each keep a flag or
 * item here that their setters change before telling the widgets, so echoed signals stop early. An
 * event filter handles the Space and Escape shortcuts and the clicks that dismiss overlays.
 */
#include "views/generate/ModernGenerateView.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include "context/AppContext.h"
#include "models/ModelService.h"
#include "platform/Log.h"
#include "services/SettingsManager.h"
#include "views/common/ToastController.h"
#include "views/common/ToastView.h"
#include "views/generate/AtlasSearchBar.h"
#include "views/generate/GenerateLayout.h"
#include "views/generate/GenerationImageModal.h"
#include "views/generate/GenerationRun.h"
#include "views/generate/InputImageActions.h"
#include "views/generate/InputPanelContent.h"
#include "views/generate/ModelHeaderView.h"
#include "views/generate/ModelPickerOverlay.h"
#include "views/generate/SearchDropdown.h"
#include "views/history/HistoryView.h"
#include "views/subscription/SubscriptionView.h"
#include "workspace/DropdownOverlayManager.h"
#include "workspace/GlobalDropdownOverlay.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

namespace {

bool applicationIsActive() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

// The user is typing there: a Space belongs to the field.
bool isTextWidget(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
         qobject_cast<const QPlainTextEdit*>(widget) ||
         qobject_cast<const QAbstractSpinBox*>(widget);
}

// No session gives nullopt, which differs from every id, so going from no tab to a tab counts as a
// model change.
std::optional<QString> modelIdOf(const ModelSession* session) {
  if (!session) return std::nullopt;
  return session->model().id;
}

}  // namespace

ModernGenerateView::ModernGenerateView(AppContext& ctx, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_workspace(ctx.service<WorkspaceStore>()),
      m_imageActions(new InputImageActions(m_workspace, this)),
      m_run(new GenerationRun(
          ctx,
          [this](const QString& message, bool isError) {
            showToast(message, std::nullopt, isError);
          },
          this)),
      m_active(applicationIsActive) {
  setObjectName(QStringLiteral("modernGenerateView"));
  OutputPanelContent::Actions results;
  // A tile's click goes through the column's own check that its image is there.
  results.openImageModal = [this](int index) { openImageModal(index); };
  results.onDownloadComplete = [this](const QString& path) {
    showToast(QStringLiteral("Downloaded"), path, false);
  };
  results.showToast = [this](const QString& message, bool isError) {
    showToast(message, std::nullopt, isError);
  };
  results.showFileToast = [this](const QString& message, const QString& path) {
    showToast(message, path, false);
  };
  m_layout = new GenerateLayout(
      ctx, *m_imageActions, [this] { generate(); }, std::move(results), this);
  m_sessionContent = m_layout;

  m_dropdownOverlay = new GlobalDropdownOverlay(this, &ctx.service<DropdownOverlayManager>());
  m_dropdownOverlay->setObjectName(QStringLiteral("globalDropdownOverlay"));
  // One toast for every tab, above everything else.
  m_toasts = new ToastController(ToastController::Timing::Standard, this);
  m_toastView = new ToastView(*m_toasts, this);
  m_toastView->setObjectName(QStringLiteral("toastView"));
  connect(m_imageActions, &InputImageActions::loadFailed, this,
          [this](const QString& message) { showToast(message, std::nullopt, true); });

  AtlasSearchBar* bar = m_layout->searchBar();
  connect(bar, &AtlasSearchBar::textChanged, this, &ModernGenerateView::setModelSearchText);
  connect(bar, &AtlasSearchBar::focusChanged, this, [this](bool focused) {
    m_isSearchBarFocused = focused;
    handleSearchFocusChange(focused);
  });
  // This band, the catcher and the layout all send their events through eventFilter, which tells
  // them apart by the watched object.
  m_layout->headerBand()->installEventFilter(this);
  connect(m_layout->searchList(), &SearchDropdown::modelSelected, this,
          &ModernGenerateView::selectModel);
  connect(m_layout->modelHeader(), &ModelHeaderView::modelPickerRequested, this,
          [this] { setShowModelPicker(true); });
  connect(m_layout, &GenerateLayout::pickerClosedItself, this,
          [this] { setShowModelPicker(false); });
  m_layout->catcher()->installEventFilter(this);
  m_layout->installEventFilter(this);

  // Both signals run the same routine. It compares with the values last seen, so a signal that
  // brings no new session or model skips the change handlers.
  connect(&m_workspace, &WorkspaceStore::activeSessionIDChanged, this,
          &ModernGenerateView::showActiveSession);
  connect(&m_workspace, &WorkspaceStore::sessionsChanged, this,
          &ModernGenerateView::showActiveSession);
  connect(&ctx.service<ModelService>(), &ModelService::modelsChanged, this,
          &ModernGenerateView::modelsMaybeChanged);
  connect(&ctx.service<DropdownOverlayManager>(), &DropdownOverlayManager::isShowingChanged, this,
          &ModernGenerateView::restack);
  connect(&ctx.service<SettingsManager>(), &SettingsManager::appThemeChanged, this,
          qOverload<>(&QWidget::update));

  // Has to come last: a history or subscription tab leads to showContent, which uses the toasts
  // and the dropdown overlay created above.
  showActiveSession();
}

// Takes the filter off the application while the members still exist, since eventFilter reads
// m_active and m_layout.
ModernGenerateView::~ModernGenerateView() { removeKeyboardMonitor(); }

GenerateLayoutGeometry ModernGenerateView::layoutGeometry() const {
  return GenerateLayoutGeometry::forWidth(width());
}

// --- The active tab -------------------------------------------------------------------------

void ModernGenerateView::showActiveSession() {
  // Without an active session the wanted content stays generate, and the layout is given a null
  // session.
  ModelSession* session = m_workspace.activeSession();
  Content wanted = Content::generate;
  if (session && session->sessionType() == SessionType::history) wanted = Content::history;
  if (session && session->sessionType() == SessionType::subscription)
    wanted = Content::subscription;
  if (wanted != m_content || !m_sessionContent) showContent(wanted);

  if (m_content != Content::generate) {
    // On the other kinds of tab the shortcuts are off and no model is watched.
    if (m_layoutShown) layoutDisappeared();
    watchActiveSession(nullptr);
    return;
  }
  m_layout->setSession(session);
  watchActiveSession(session);
  // Coming back from a history or subscription tab counts as appearing: layoutAppeared takes fresh
  // baselines, and the change handlers below do not run for the tab that is already there.
  if (!m_layoutShown) {
    layoutAppeared();
    return;
  }
  // The model first, then the tab: the tab's trigger sees what the model's loaded.
  activeModelMaybeChanged();
  const std::optional<QUuid> id = m_workspace.activeSessionID();
  if (id != m_seenSessionID) {
    m_seenSessionID = id;
    handleActiveSessionChange();
  }
}

void ModernGenerateView::showContent(Content content) {
  m_content = content;
  if (m_otherContent) {
    m_otherContent->hide();
    // Deletion waits for the event loop because the switch may start inside this very view, for
    // instance when history activates a session, and its own call must be able to return.
    m_otherContent->deleteLater();
    m_otherContent = nullptr;
  }
  if (content == Content::generate) {
    m_sessionContent = m_layout;
    m_layout->show();
  } else {
    // Only hidden, so the layout keeps its state and its connections for the next generate tab.
    m_layout->hide();
    QWidget* other = nullptr;
    if (content == Content::subscription) {
      other = new SubscriptionView(m_ctx, this);
    } else {
      other = new HistoryView(m_workspace, *m_toasts, this);
    }
    // No layout manager is involved: without this the new view would keep a default geometry until
    // the next resizeEvent.
    other->setGeometry(rect());
    other->show();
    m_otherContent = other;
    m_sessionContent = other;
  }
  restack();
  emit contentChanged();
}

void ModernGenerateView::layoutAppeared() {
  // Set before prepareOnAppear, which may select a session and so re-enter showActiveSession; with
  // the flag still false that would run the whole appearance twice.
  m_layoutShown = true;
  prepareOnAppear();
  installKeyboardMonitor();
  // The handlers start from what is there now.
  m_seenSessionID = m_workspace.activeSessionID();
  m_seenModelId = modelIdOf(m_workspace.activeSession());
  m_seenModelCount = m_workspace.availableModels().size();
}

void ModernGenerateView::layoutDisappeared() {
  m_layoutShown = false;
  removeKeyboardMonitor();
}

void ModernGenerateView::prepareOnAppear() {
  if (!m_workspace.activeSession() && !m_workspace.sessions().isEmpty())
    m_workspace.selectSession(m_workspace.sessions().first());
  setSearchBarFocused(false);
  setShowSearchDropdown(false);
  // Repeats the reset once the event loop runs, because a window being shown can still hand focus
  // to one of its fields after this returns.
  QTimer::singleShot(0, this, &ModernGenerateView::resetSearchFocus);
}

void ModernGenerateView::resetSearchFocus() {
  setSearchBarFocused(false);
  setShowSearchDropdown(false);
  clearKeyWindowFocus();
}

void ModernGenerateView::watchActiveSession(ModelSession* session) {
  // A null session matching a null m_watchedSession still goes on while a connection is held, so
  // that the old connection is dropped.
  if (session == m_watchedSession && (session || !m_modelConnection)) return;
  disconnect(m_modelConnection);
  m_watchedSession = session;
  if (session)
    m_modelConnection = connect(session, &ModelSession::modelChanged, this,
                                &ModernGenerateView::activeModelMaybeChanged);
}

void ModernGenerateView::activeModelMaybeChanged() {
  if (!m_layoutShown) return;
  const std::optional<QString> id = modelIdOf(m_workspace.activeSession());
  if (id == m_seenModelId) return;
  const std::optional<QString> old = m_seenModelId;
  // Recorded before the handler runs, so a nested call finds nothing new. Both modelChanged and
  // showActiveSession lead here, and one change is handled once.
  m_seenModelId = id;
  handleActiveModelChange(old, id);
}

void ModernGenerateView::modelsMaybeChanged() {
  const qsizetype count = m_workspace.availableModels().size();
  // Compares the number of models, not their content: a list replaced by another of equal length
  // does not count as a change.
  if (!m_layoutShown || count == m_seenModelCount) return;
  const qsizetype old = m_seenModelCount;
  m_seenModelCount = count;
  handleModelsCountChange(old, count);
}

void ModernGenerateView::handleActiveModelChange(const std::optional<QString>& oldId,
                                                 const std::optional<QString>& newId) {
  emit activeModelChangeHandled(oldId, newId);
  ModelSession* session = m_workspace.activeSession();
  if (!session || oldId == newId) return;
  // The loader's own guards decide.
  loadExampleImages(session->model(), *session);
}

void ModernGenerateView::handleActiveSessionChange() {
  emit activeSessionChangeHandled();
  ModelSession* session = m_workspace.activeSession();
  // Together these checks admit only an untouched playground tab: examples enabled, nothing
  // generating, not cleared by the user, and no results, input images or prompt. Relaxing one
  // would let examples load into a tab that already holds the user's work.
  if (!session || !m_ctx.service<SettingsManager>().showExamples()) return;
  if (session->sessionType() != SessionType::playground || session->isGenerating()) return;
  if (session->userClearedSession() || !session->generatedImages().isEmpty()) return;
  if (!session->inputImages().isEmpty() || !session->prompt().isEmpty()) return;
  loadExampleImages(session->model(), *session);
}

void ModernGenerateView::handleModelsCountChange(qsizetype oldCount, qsizetype newCount) {
  emit modelsCountChangeHandled(oldCount, newCount);
  // Going from 0 to 12 models starts the prefetch; 12 to 15 or 12 to 0 does not.
  if (newCount < 1 || oldCount != 0) return;
  const std::optional<QString> active = modelIdOf(m_workspace.activeSession());
  // The active model's id is taken now, not when the timer fires, so a tab change during the delay
  // does not alter it. With this view as context, the call is dropped if the view is destroyed
  // first.
  QTimer::singleShot(m_prefetchDelayMs, this, [this, active] { prefetchAllModelExamples(active); });
}

// --- Search ---------------------------------------------------------------------------------

void ModernGenerateView::setModelSearchText(const QString& text) {
  // Ends the loop with the search bar: setText below may send textChanged back here, and by then
  // the stored text already matches.
  if (text == m_modelSearchText) return;
  m_modelSearchText = text;
  m_layout->searchBar()->setText(text);
  m_layout->searchList()->setSearchText(text);
  m_layout->searchList()->setModels(filteredModels());
  m_layout->place();
  emit modelSearchTextChanged();
}

QList<AIModel> ModernGenerateView::filteredModels() const {
  return generaterules::filteredModels(m_workspace.availableModels(), m_modelSearchText);
}

void ModernGenerateView::setShowSearchDropdown(bool showing) {
  if (showing == m_showSearchDropdown) return;
  m_showSearchDropdown = showing;
  // Filled before it is shown, because the store's models may have changed while the list was
  // closed.
  if (showing) {
    m_layout->searchList()->setSearchText(m_modelSearchText);
    m_layout->searchList()->setModels(filteredModels());
  }
  m_layout->setSearchListShown(showing);
  // The list and the picker share one catcher, so closing one must leave it active while the other
  // is open.
  m_layout->setCatcherTakesClicks(m_showSearchDropdown || m_showModelPicker);
  emit showSearchDropdownChanged();
}

void ModernGenerateView::setSearchBarFocused(bool focused) {
  // The report from setFocused can open or close the list through handleSearchFocusChange. Callers
  // that want it closed have to allow for that in their order of calls.
  m_isSearchBarFocused = focused;
  // The bar reports a real change back through focusChanged.
  m_layout->searchBar()->setFocused(focused);
}

// Losing focus with "cat" typed keeps the list open; losing it with no text closes it.
void ModernGenerateView::handleSearchFocusChange(bool focused) {
  // The list stays open while text remains.
  setShowSearchDropdown(focused || !m_modelSearchText.isEmpty());
}

void ModernGenerateView::selectModel(const AIModel& model) {
  // With no active tab the choice is dropped, yet the search still closes. The model reference may
  // belong to a row that refilling the list replaces, so it is used here and not after
  // setModelSearchText.
  if (ModelSession* session = m_workspace.activeSession()) {
    session->setModel(model);
    // The tab titles redraw.
    emit m_workspace.sessionsChanged();
  }
  setShowSearchDropdown(false);
  // Clearing the text before dropping focus matters: the focus report then finds no text and
  // leaves the list closed.
  setModelSearchText(QString());
  setSearchBarFocused(false);
  clearKeyWindowFocus();
}

// Closes the list but keeps the typed text, so focusing the bar again opens it with the same
// search.
void ModernGenerateView::dismissSearch() {
  if (!m_showSearchDropdown) return;
  // Focus first: losing it with text left would open the list again.
  setSearchBarFocused(false);
  setShowSearchDropdown(false);
  clearKeyWindowFocus();
}

void ModernGenerateView::clearKeyWindowFocus() {
  // Asks this window for its focus widget, which is remembered even while another window is
  // active; QApplication::focusWidget would then miss it.
  if (QWidget* focused = window()->focusWidget()) focused->clearFocus();
}

// --- Overlays -------------------------------------------------------------------------------

void ModernGenerateView::setShowModelPicker(bool showing) {
  if (showing == m_showModelPicker) return;
  // Changed before setPickerShown, so a pickerClosedItself sent from inside that call returns at
  // the check above.
  m_showModelPicker = showing;
  m_layout->setPickerShown(showing);
  m_layout->setCatcherTakesClicks(m_showSearchDropdown || m_showModelPicker);
  emit showModelPickerChanged();
}

// Closes whichever of the two overlays is open and drops focus, leaving the search text alone. A
// click on the catcher takes the same path through dismissOverlays.
void ModernGenerateView::handleEscapeKey() {
  if (m_showSearchDropdown) {
    setSearchBarFocused(false);
    setShowSearchDropdown(false);
  }
  if (m_showModelPicker) setShowModelPicker(false);
  clearKeyWindowFocus();
}

void ModernGenerateView::dismissOverlays() { handleEscapeKey(); }

void ModernGenerateView::endEditing() {
  // While the list is open, a press on the bare layout keeps the focus, since losing it with no
  // text would close the list.
  if (m_showSearchDropdown) return;
  clearKeyWindowFocus();
}

// --- The result modal -----------------------------------------------------------------------

void ModernGenerateView::openImageModal(int index) {
  ModelSession* session = m_workspace.activeSession();
  if (!session) return;
  // A fresh id marks each showing. If a second modal opens before the first has finished, the
  // first one's signal carries an old id and does not clear the newer selection.
  const QUuid id = QUuid::createUuid();
  m_selectedImageForModal = SelectedImageItem{id, session, index};
  auto* modal = new GenerationImageModal(session, index, this);
  m_imageModal = modal;
  // Closing it, however, ends this showing only.
  connect(modal, &QDialog::finished, this, [this, id] {
    if (m_selectedImageForModal && m_selectedImageForModal->id == id) closeImageModal();
  });
  // Unlike exec, open returns at once, so the signal below goes out while the modal is still
  // showing.
  modal->open();
  emit selectedImageForModalChanged();
}

void ModernGenerateView::closeImageModal() {
  if (!m_selectedImageForModal) return;
  // Reset before close, because close emits finished and leads back here; the nested call then
  // finds no selection and returns. When the user closes the dialog, it is already hidden by then
  // and close is skipped.
  m_selectedImageForModal.reset();
  if (m_imageModal && m_imageModal->isVisible()) m_imageModal->close();
  emit selectedImageForModalChanged();
}

// --- Keys -----------------------------------------------------------------------------------

void ModernGenerateView::installKeyboardMonitor() {
  if (m_keyboardMonitor || !qApp) return;
  // A filter on the application sees key presses before the focused widget does, so the shortcuts
  // work wherever focus lies in the window.
  qApp->installEventFilter(this);
  m_keyboardMonitor = true;
}

void ModernGenerateView::removeKeyboardMonitor() {
  if (!m_keyboardMonitor) return;
  if (qApp) qApp->removeEventFilter(this);
  m_keyboardMonitor = false;
}

// Decides whether a Space may be taken from the focused widget; on false the key goes on to it as
// usual.
bool ModernGenerateView::spaceOpensPreview() const {
  // The main window itself is the key window: never a floating panel, a dialog or a modal.
  QWidget* key = QApplication::activeWindow();
  if (!key || key != window() || key->windowType() != Qt::Window) return false;
  if (key->windowFlags().testFlag(Qt::FramelessWindowHint)) return false;
  if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
  if (isTextWidget(QApplication::focusWidget())) return false;
  if (m_selectedImageForModal) return false;
  const ModelSession* session = m_workspace.activeSession();
  if (!session || session->generatedImages().isEmpty()) return false;
  const GeneratedImageItem& first = session->generatedImages().first();
  // Space opens index 0, so just the first result has to be ready; later ones may still be
  // loading.
  return first.image.has_value() && !first.image->isNull() && !first.isLoading;
}

bool ModernGenerateView::handleKeyDown(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && spaceOpensPreview()) {
    openImageModal(0);
    pictavo::logLine(QStringLiteral("⌨️ Space: Opened image preview"));
    return true;
  }
  // Escape is consumed only when there is an overlay to close and this window is the active one;
  // otherwise dialogs and popups receive it as normal.
  if (event->key() == Qt::Key_Escape && (m_showSearchDropdown || m_showModelPicker) &&
      QApplication::activeWindow() == window() && !QApplication::activeModalWidget() &&
      !QApplication::activePopupWidget()) {
    handleEscapeKey();
    return true;
  }
  return false;
}

bool ModernGenerateView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && m_keyboardMonitor && m_active())
    if (handleKeyDown(static_cast<QKeyEvent*>(event))) return true;
  if (event->type() == QEvent::MouseButtonPress) {
    // Consuming the press means that the click which dismisses an overlay does nothing else.
    if (watched == m_layout->catcher()) {
      dismissOverlays();
      return true;
    }
    if (watched == m_layout->headerBand()) {
      dismissSearch();
      return true;
    }
    // Not consumed: the layout still gets the press after focus is dropped. Presses that a child
    // widget accepts do not arrive here.
    if (watched == m_layout) endEditing();
  }
  return QWidget::eventFilter(watched, event);
}

// --- Toasts ---------------------------------------------------------------------------------

void ModernGenerateView::showToast(const QString& message, const std::optional<QString>& filePath,
                                   bool isError) {
  m_toasts->showToast(message, filePath, isError);
}

void ModernGenerateView::setActivePredicate(std::function<bool()> active) {
  // Tested and copied before the move below, which leaves the parameter without a dependable
  // value. An empty predicate brings back the real application state.
  m_active = active ? active : std::function<bool()>(applicationIsActive);
  // The toast holds back while the application is inactive and shows on activation.
  m_toasts->setApplicationActive(std::move(active));
}

// --- Run ------------------------------------------------------------------------------------

void ModernGenerateView::generate() { m_run->generate(m_workspace.activeSession()); }

// --- Painting and layers --------------------------------------------------------------------

void ModernGenerateView::restack() {
  // Content, then the shared dropdown list, then the toast on top of all.
  if (m_sessionContent) m_sessionContent->lower();
  // A hidden overlay is skipped; isShowingChanged is connected to this method, so the order is set
  // again when a list opens.
  if (m_dropdownOverlay->isVisible()) m_dropdownOverlay->stackUnder(m_toastView);
}

void ModernGenerateView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The colour is resolved on each paint, so the plain update connected to appThemeChanged is
  // enough to follow a new theme.
  painter.fillRect(rect(), SettingsManager::appBackground().resolved(this));
}

void ModernGenerateView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Resized even while hidden behind another tab's content, so it already fits when it is shown
  // again.
  m_layout->setGeometry(rect());
  if (m_otherContent) m_otherContent->setGeometry(rect());
}

// The layout is built in the constructor and merely hidden on other tabs, so these getters can be
// called whichever content is showing.
QWidget* ModernGenerateView::headerBand() const { return m_layout->headerBand(); }
AtlasSearchBar* ModernGenerateView::searchBar() const { return m_layout->searchBar(); }
SearchDropdown* ModernGenerateView::searchDropdown() const { return m_layout->searchList(); }
QWidget* ModernGenerateView::clickCatcher() const { return m_layout->catcher(); }
ModelPickerOverlay* ModernGenerateView::modelPicker() const { return m_layout->picker(); }
ModelHeaderView* ModernGenerateView::modelHeader() const { return m_layout->modelHeader(); }
InputPanelContent* ModernGenerateView::inputColumn() const { return m_layout->inputColumn(); }
OutputPanelContent* ModernGenerateView::resultColumn() const { return m_layout->resultColumn(); }
GenerationImageModal* ModernGenerateView::imageModal() const { return m_imageModal; }
