#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/AIModel.h"
#include "views/generate/GenerateLayoutRules.h"

class AppContext;
class AtlasSearchBar;
class GenerateLayout;
class GenerationImageModal;
class GenerationRun;
class GlobalDropdownOverlay;
class InputImageActions;
class InputPanelContent;
class ModelHeaderView;
class ModelPickerOverlay;
class ModelSession;
class OutputPanelContent;
class QKeyEvent;
class SearchDropdown;
class ToastController;
class ToastView;
class WorkspaceStore;

// The result a modal shows: which tab's results, from which one. A new id for every showing.
struct SelectedImageItem {
  QUuid id;
  QPointer<ModelSession> session;
  int index = 0;
};

// The content of the main window's tab area, one for as long as the window shows the
// workspace. It shows what the active tab is (the plans for a plans tab, the History grid
// for the History tab, else the generate layout: the search header, the model header and the
// input and result columns) and keeps what outlives a tab switch: the search, the model
// picker, the result modal, the toasts, the image actions. Toasts and the shared dropdown list
// lie over every tab. The plans ("openSubscriptionView") and the window's toolbar are the main
// view's business, not this screen's.
class ModernGenerateView : public QWidget {
  Q_OBJECT
 public:
  // What the tab area shows.
  enum class Content { generate, history, subscription };
  Q_ENUM(Content)

  explicit ModernGenerateView(AppContext& ctx, QWidget* parent = nullptr);
  ~ModernGenerateView() override;

  Content content() const { return m_content; }
  QWidget* sessionContent() const { return m_sessionContent; }
  GenerateLayoutGeometry layoutGeometry() const;

  // The search bar and its list.
  const QString& modelSearchText() const { return m_modelSearchText; }
  void setModelSearchText(const QString& text);
  bool showSearchDropdown() const { return m_showSearchDropdown; }
  bool isSearchBarFocused() const { return m_isSearchBarFocused; }
  QList<AIModel> filteredModels() const;
  void selectModel(const AIModel& model);
  void handleSearchFocusChange(bool focused);
  void dismissSearch();

  // The model picker, opened by the model header.
  bool showModelPicker() const { return m_showModelPicker; }
  void setShowModelPicker(bool showing);

  // Closing what lies over the layout: Escape and a click on the catcher.
  void handleEscapeKey();
  void dismissOverlays();
  // A click on the layout that no control took: ends text editing, unless the list is open.
  void endEditing();

  // The result modal.
  const std::optional<SelectedImageItem>& selectedImageForModal() const {
    return m_selectedImageForModal;
  }
  // Shows the modal (window-modal) for the active tab's results from index.
  void openImageModal(int index);
  void closeImageModal();
  GenerationImageModal* imageModal() const;

  // Space opens the first result, when every condition holds; else the key passes on.
  bool spaceOpensPreview() const;
  // The screen's key handling (Space, Escape); true when the key was consumed.
  bool handleKeyDown(QKeyEvent* event);
  bool isKeyboardMonitorInstalled() const { return m_keyboardMonitor; }

  // The one toast of the screen, over every tab.
  void showToast(const QString& message, const std::optional<QString>& filePath, bool isError);
  // Whether the application counts as active, for the keys and the held-back toast; tests
  // replace it (offscreen is not always).
  void setActivePredicate(std::function<bool()> active);

  // Examples.
  void loadExampleImages(const AIModel& model, ModelSession& session);
  void prefetchAllModelExamples(const std::optional<QString>& activeModelId);
  // The wait between the catalog's first arrival and the prefetch; 500 ms.
  void setPrefetchDelayMs(int ms) { m_prefetchDelayMs = ms; }

  InputImageActions& inputImageActions() { return *m_imageActions; }
  GenerationRun& generationRun() { return *m_run; }
  // The Generate button's action: a run for the active tab.
  void generate();

  // The parts, for the tests and the screenshots.
  QWidget* headerBand() const;
  AtlasSearchBar* searchBar() const;
  SearchDropdown* searchDropdown() const;
  QWidget* clickCatcher() const;
  ModelPickerOverlay* modelPicker() const;
  ModelHeaderView* modelHeader() const;
  InputPanelContent* inputColumn() const;
  OutputPanelContent* resultColumn() const;
  ToastView* toastView() const { return m_toastView; }
  ToastController& toasts() { return *m_toasts; }
  GlobalDropdownOverlay* dropdownOverlay() const { return m_dropdownOverlay; }

 Q_SIGNALS:
  void modelSearchTextChanged();
  void showSearchDropdownChanged();
  void showModelPickerChanged();
  void selectedImageForModalChanged();
  void contentChanged();
  // Each of the layout's change handlers ran, with the values it saw.
  void activeModelChangeHandled(const std::optional<QString>& oldId,
                                const std::optional<QString>& newId);
  void activeSessionChangeHandled();
  void modelsCountChangeHandled(qsizetype oldCount, qsizetype newCount);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showActiveSession();
  void showContent(Content content);
  void layoutAppeared();
  void layoutDisappeared();
  void prepareOnAppear();
  void resetSearchFocus();
  void clearKeyWindowFocus();
  void watchActiveSession(ModelSession* session);
  void activeModelMaybeChanged();
  void modelsMaybeChanged();
  void handleActiveModelChange(const std::optional<QString>& oldId,
                               const std::optional<QString>& newId);
  void handleActiveSessionChange();
  void handleModelsCountChange(qsizetype oldCount, qsizetype newCount);
  void setShowSearchDropdown(bool showing);
  void setSearchBarFocused(bool focused);
  void installKeyboardMonitor();
  void removeKeyboardMonitor();
  void restack();

  AppContext& m_ctx;
  WorkspaceStore& m_workspace;
  InputImageActions* m_imageActions;
  GenerationRun* m_run;
  Content m_content = Content::generate;
  GenerateLayout* m_layout = nullptr;
  QPointer<QWidget> m_sessionContent;
  QPointer<QWidget> m_otherContent;
  GlobalDropdownOverlay* m_dropdownOverlay = nullptr;
  ToastController* m_toasts = nullptr;
  ToastView* m_toastView = nullptr;

  QString m_modelSearchText;
  bool m_showSearchDropdown = false;
  bool m_isSearchBarFocused = false;
  bool m_showModelPicker = false;
  std::optional<SelectedImageItem> m_selectedImageForModal;
  QPointer<GenerationImageModal> m_imageModal;
  bool m_keyboardMonitor = false;
  std::function<bool()> m_active;
  int m_prefetchDelayMs = 500;

  // What the layout's change handlers last saw; taken afresh each time the layout appears, so
  // that they never run for a starting value.
  bool m_layoutShown = false;
  std::optional<QUuid> m_seenSessionID;
  std::optional<QString> m_seenModelId;
  qsizetype m_seenModelCount = 0;
  QPointer<ModelSession> m_watchedSession;
  QMetaObject::Connection m_modelConnection;
};
