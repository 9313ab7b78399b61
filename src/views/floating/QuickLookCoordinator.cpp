/*
 * Drives the shared preview panel for a single file. showPanel makes this object the panel's
 * controller, and the panel then gets its one item, built from m_fileURL, through the controller
 * overrides. Arrow keys go out through the navigation callbacks, and updateURL swaps the file and
 * reloads a visible panel.
 */
#include "views/floating/QuickLookCoordinator.h"

#include <QKeyEvent>
#include <QTimer>

#include "platform/Log.h"
#include "views/floating/PreviewFileItem.h"

using platform::PreviewPanel;

QuickLookCoordinator::QuickLookCoordinator(QString fileURL, Callback onClose,
                                           Callback onNavigateLeft, Callback onNavigateRight,
                                           QObject* parent)
    : platform::PreviewPanelController(parent),
      m_fileURL(std::move(fileURL)),
      m_onClose(std::move(onClose)),
      m_onNavigateLeft(std::move(onNavigateLeft)),
      m_onNavigateRight(std::move(onNavigateRight)) {}

void QuickLookCoordinator::showPanel() {
  PreviewPanel* panel = PreviewPanel::shared();
  if (!panel) return;
  // Set before the reload or the first show, so that either one works with this coordinator's
  // file.
  panel->setController(this);
  if (panel->isVisible()) {
    panel->reloadData();
    return;
  }
  panel->makeKeyAndOrderFront();
  // Once the window system has mapped the window, it is made key again with the app active.
  QTimer::singleShot(0, this, [] {
    // Looked up again because the panel may have been closed or destroyed before the timer fires;
    // with this as context, the call is dropped if the coordinator goes first.
    PreviewPanel* shown = PreviewPanel::sharedIfExists();
    if (!shown || !shown->isVisible()) return;
    shown->activateWindow();
    pictavo::logLine(QStringLiteral("🎯 Panel made key window"));
  });
}

void QuickLookCoordinator::updateURL(const QString& fileURL) {
  m_fileURL = fileURL;
  if (PreviewPanel::isSharedVisible()) PreviewPanel::sharedIfExists()->reloadData();
}

bool QuickLookCoordinator::handleKeyEvent(PreviewPanel& panel, QKeyEvent& event) {
  if (event.type() != QEvent::KeyPress) return false;
  switch (event.key()) {
    case Qt::Key_Right:
      pictavo::logLine(QStringLiteral("➡️ Right arrow in Quick Look"));
      // The key counts as handled even without a callback.
      if (m_onNavigateRight) m_onNavigateRight();
      return true;
    case Qt::Key_Left:
      pictavo::logLine(QStringLiteral("⬅️ Left arrow in Quick Look"));
      if (m_onNavigateLeft) m_onNavigateLeft();
      return true;
    case Qt::Key_Space:
      // A held Space that opened the preview must not close it again at once.
      if (event.isAutoRepeat()) return true;
      panel.closePanel();
      pictavo::logLine(QStringLiteral("⌨️ Space pressed in Quick Look - closing panel"));
      return true;
    default:
      return false;
  }
}

int QuickLookCoordinator::numberOfPreviewItems(PreviewPanel&) { return 1; }

std::shared_ptr<platform::PreviewItem> QuickLookCoordinator::previewItemAt(PreviewPanel&, int) {
  // A new item on each call, so it carries the file set by the latest updateURL.
  return std::make_shared<PreviewFileItem>(m_fileURL);
}

bool QuickLookCoordinator::handlePreviewEvent(PreviewPanel& panel, QKeyEvent& event) {
  return handleKeyEvent(panel, event);
}

bool QuickLookCoordinator::acceptsPreviewPanelControl(PreviewPanel&) { return true; }

void QuickLookCoordinator::beginPreviewPanelControl(PreviewPanel& panel) {
  panel.setController(this);
}

void QuickLookCoordinator::endPreviewPanelControl(PreviewPanel&) {
  // Runs when control ends; the Space branch only closes the panel and does not call onClose
  // itself.
  if (m_onClose) m_onClose();
}
