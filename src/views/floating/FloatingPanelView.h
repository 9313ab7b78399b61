#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/AIModel.h"
#include "views/common/ToastController.h"
#include "views/floating/FloatingPanelHost.h"

class FloatingGeneration;
class FloatingGeneratorColumn;
class FloatingPanelQuickLook;
struct GenerationItem;
class QScrollArea;
class QVBoxLayout;
class ToastView;

// The content of a floating panel window: a compact generator bound to a session of its own,
// with the header, the generator column (rebuilt on a model or aspect-ratio change), the places
// of the history and the result preview, and the panel's toast. Everything that must outlive a
// rebuild of the column lives here. Main thread only.
class FloatingPanelView : public QWidget, public FloatingPanelHost {
  Q_OBJECT
 public:
  static constexpr int kExpandedHeight = 680;
  static constexpr int kCompactHeight = 550;
  static constexpr int kToastTopPadding = 40;
  static constexpr int kScreenFadeMs = 200;

  struct Callbacks {
    std::function<void()> onClose;
    // Asked for the content height when the advanced settings open (680) or close (550).
    std::function<void(int height)> onHeightChange;
    std::function<void()> onClone;
    // Brings an existing main window forward; empty: looked up by its title.
    std::function<void()> raiseMainWindow;
  };

  FloatingPanelView(AppContext& ctx, WorkspaceStore& workspace, Callbacks callbacks,
                    QWidget* parent = nullptr);
  ~FloatingPanelView() override;

  // The model a new panel starts on: the first the app offers, else the fallback (logged).
  static AIModel initialModel(const QList<AIModel>& availableModels);
  // "Loading...": what a panel shows before the catalog has arrived.
  static AIModel fallbackModel();

  // FloatingPanelHost
  AppContext& context() override { return m_ctx; }
  WorkspaceStore& workspace() override { return m_workspace; }
  ModelSession& session() override { return *m_session; }
  void presentToast(const QString& message, const std::optional<QString>& filePath = std::nullopt,
                    bool isError = false) override;
  QWidget* panelWindow() const override { return m_panelWindow; }
  bool showHistory() const override { return m_showHistory; }
  bool showPreview() const override { return m_showPreview; }
  void setShowPreview(bool show) override;
  bool isLoadingURLImage() const override { return m_isLoadingURLImage; }
  void setLoadingURLImage(bool loading) override;
  void openSubscriptionInMainWindow() override;

  void setShowHistory(bool show);
  int previewImageIndex() const { return m_previewImageIndex; }

  // The history's choice of an input image: the only input, and back to the generator.
  void selectHistoryImage(const QImage& image);
  // A child screen saved a file: the non-error toast "Downloaded" that reveals it.
  void onDownload(const QString& path);

  // What restoring reads of the history's in-memory images for one generation.
  struct RestoreSource {
    std::optional<QList<QImage>> inputImages;
    std::optional<QList<QImage>> images;
    std::optional<QList<QByteArray>> imageData;
  };
  // Loads a history generation into the session; never downloads. A generation whose model is
  // not offered restores nothing. True when the results were replaced.
  static bool restoreInto(ModelSession& session, const GenerationItem& generation,
                          const QList<AIModel>& availableModels, const RestoreSource& source);
  // The history's restore: restoreInto with the history service's images, then back to the
  // generator, whatever was found.
  void restoreGeneration(const GenerationItem& generation);

  ToastController& toast() { return m_toast; }
  // Null until the first toast shows.
  ToastView* toastView() const { return m_toastView; }
  FloatingGeneratorColumn* generatorColumn() const;
  QWidget* historyPlace() const { return m_historyPlace; }
  QWidget* previewPlace() const { return m_previewPlace; }
  FloatingPanelQuickLook* quickLook() const { return m_quickLook; }
  FloatingGeneration* generation() const { return m_generation; }
  const Callbacks& callbacks() const { return m_callbacks; }

 Q_SIGNALS:
  void showHistoryChanged(bool show);
  void showPreviewChanged(bool show);
  void loadingURLImageChanged(bool loading);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ensureToastView();
  QString columnKey() const;
  void rebuildColumnIfNeeded();
  void showScreen();
  void fadeIn(QWidget* screen);
  void followAdvancedSettings();
  void followResultCount();

  AppContext& m_ctx;
  WorkspaceStore& m_workspace;
  Callbacks m_callbacks;
  std::unique_ptr<ModelSession> m_session;
  bool m_showHistory = false;
  bool m_showPreview = false;
  bool m_isLoadingURLImage = false;
  int m_previewImageIndex = 0;
  bool m_lastShowAdvancedSettings = false;
  qsizetype m_lastResultCount = 0;
  ToastController m_toast;
  ToastView* m_toastView = nullptr;
  QMetaObject::Connection m_toastConnection;
  QPointer<QWidget> m_panelWindow;
  FloatingPanelQuickLook* m_quickLook = nullptr;
  FloatingGeneration* m_generation = nullptr;
  QVBoxLayout* m_screens = nullptr;
  QScrollArea* m_scroll = nullptr;
  QPointer<FloatingGeneratorColumn> m_column;
  QString m_columnKey;
  QPointer<QWidget> m_historyPlace;
  QPointer<QWidget> m_previewPlace;
};
