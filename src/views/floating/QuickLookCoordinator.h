#pragma once

#include <QString>
#include <functional>

#include "platform/PreviewPanel.h"

// Shows one image file in the shared preview window for a panel screen: the window's data
// source and delegate. Left and Right inside the preview step the owner through its callbacks,
// Space closes the preview, and the end of its control is reported through onClose. It neither
// writes nor deletes files; the owner makes a new one each time it opens the preview and calls
// updateURL while it stays open. Main thread only.
class QuickLookCoordinator : public platform::PreviewPanelController {
  Q_OBJECT
 public:
  using Callback = std::function<void()>;

  QuickLookCoordinator(QString fileURL, Callback onClose = {}, Callback onNavigateLeft = {},
                       Callback onNavigateRight = {}, QObject* parent = nullptr);

  const QString& fileURL() const { return m_fileURL; }
  const Callback& onClose() const { return m_onClose; }
  void setOnClose(Callback callback) { m_onClose = std::move(callback); }
  const Callback& onNavigateLeft() const { return m_onNavigateLeft; }
  void setOnNavigateLeft(Callback callback) { m_onNavigateLeft = std::move(callback); }
  const Callback& onNavigateRight() const { return m_onNavigateRight; }
  void setOnNavigateRight(Callback callback) { m_onNavigateRight = std::move(callback); }

  // Binds the shared preview window to this coordinator and brings it up; a visible one only
  // reloads.
  virtual void showPanel();
  // A new file; a visible preview shows it at once, a hidden one at the next showPanel.
  virtual void updateURL(const QString& fileURL);
  // Right, Left and Space presses are consumed; everything else is left to the window.
  virtual bool handleKeyEvent(platform::PreviewPanel& panel, QKeyEvent& event);

  int numberOfPreviewItems(platform::PreviewPanel& panel) override;
  std::shared_ptr<platform::PreviewItem> previewItemAt(platform::PreviewPanel& panel,
                                                       int index) override;
  bool handlePreviewEvent(platform::PreviewPanel& panel, QKeyEvent& event) override;
  bool acceptsPreviewPanelControl(platform::PreviewPanel& panel) override;
  void beginPreviewPanelControl(platform::PreviewPanel& panel) override;
  void endPreviewPanelControl(platform::PreviewPanel& panel) override;

 private:
  QString m_fileURL;
  Callback m_onClose;
  Callback m_onNavigateLeft;
  Callback m_onNavigateRight;
};
