#pragma once

#include <QString>
#include <optional>

class AppContext;
class ModelSession;
class QWidget;
class WorkspaceStore;

// What the sections of a floating panel's generator column need of the panel view that holds
// them. The column is built anew on every model or aspect-ratio change, so whatever has to
// outlive a rebuild (the session, the toast, the URL loading flag, the screen flags) lives behind
// this interface, in the view. Main thread only.
class FloatingPanelHost {
 public:
  virtual ~FloatingPanelHost() = default;

  virtual AppContext& context() = 0;
  virtual WorkspaceStore& workspace() = 0;
  // The panel's own session, alive as long as the view.
  virtual ModelSession& session() = 0;

  // The panel's toast: shown now, or held back while the application is inactive (the latest
  // wins). Errors stay 4.0 s, other toasts 1.7 s.
  virtual void presentToast(const QString& message,
                            const std::optional<QString>& filePath = std::nullopt,
                            bool isError = false) = 0;

  // The panel window once the view is in one; null before.
  virtual QWidget* panelWindow() const = 0;

  // The screen switch: the history or the result preview in place of the generator column.
  virtual bool showHistory() const = 0;
  virtual bool showPreview() const = 0;
  virtual void setShowPreview(bool show) = 0;

  // True while an image is loaded from the typed URL; the inputs' URL row sets it.
  virtual bool isLoadingURLImage() const = 0;
  virtual void setLoadingURLImage(bool loading) = 0;

  // Posts "openSubscriptionView" and brings the main window forward, never a panel: what the
  // credits pill and a Generate short of credits do.
  virtual void openSubscriptionInMainWindow() = 0;
};
