/*
 * Opens, follows and closes the shared preview window on behalf of one screen. An image goes
 * through the copy store first, which yields a file path for its key, and that path is then handed
 * to a coordinator acting as the window's controller. The window is shared with other screens, so
 * ownership is tested by comparing its controller with the coordinator kept here. Arrow keys in
 * the window come back through the two navigation callbacks, after which the screen is expected to
 * call refresh with the new image.
 */
#include "views/floating/FloatingScreenQuickLook.h"

#include "platform/Log.h"
#include "platform/PreviewPanel.h"
#include "views/floating/QuickLookCoordinator.h"
#include "views/floating/QuickLookCopyStore.h"

using pictavo::logLine;

FloatingScreenQuickLook::FloatingScreenQuickLook(LogStyle style,
                                                 std::function<void()> onNavigateLeft,
                                                 std::function<void()> onNavigateRight,
                                                 QObject* parent)
    : QObject(parent),
      m_style(style),
      m_onNavigateLeft(std::move(onNavigateLeft)),
      m_onNavigateRight(std::move(onNavigateRight)),
      m_copies(new QuickLookCopyStore(QStringLiteral("Pictavo_Preview_"), this)) {}

FloatingScreenQuickLook::~FloatingScreenQuickLook() = default;

// The coordinator outlives a window that the user closed, and another screen may have taken the
// window over, so neither a coordinator nor a visible window is proof enough alone.
bool FloatingScreenQuickLook::isShowingOwn() const {
  auto* panel = platform::PreviewPanel::sharedIfExists();
  return m_coordinator && panel && panel->isVisible() && panel->controller() == m_coordinator;
}

void FloatingScreenQuickLook::startBatch() {
  m_copies->startBatch();
  m_precached = false;
}

void FloatingScreenQuickLook::precache(const QList<QImage>& images,
                                       const QList<QByteArray>& bytes) {
  if (m_precached) return;
  // Set before the copies are written, so a second call while they are still under way starts
  // nothing. Only startBatch clears it.
  m_precached = true;
  m_copies->precache(images, bytes, [](int cached) {
    logLine(QStringLiteral("🚀 Pre-cached %1 images for Quick Look").arg(cached));
  });
}

QString FloatingScreenQuickLook::copyFor(int key, const QImage& image, const QByteArray& bytes,
                                         bool logged) {
  if (const auto cached = m_copies->cachedCopy(key)) {
    if (logged && m_style == LogStyle::detail)
      logLine(QStringLiteral("⚡ Quick Look: Using cached URL for image %1").arg(key + 1));
    return *cached;
  }
  // The store logs a copy it could not write.
  const platform::FileWriteResult written = m_copies->writeCopy(key, image, bytes);
  // An empty path tells open and refresh to leave the window as it is.
  if (!written.ok()) return {};
  if (logged && m_style == LogStyle::detail)
    logLine(QStringLiteral("💾 Quick Look: Cached new URL for image %1").arg(key + 1));
  return written.path;
}

void FloatingScreenQuickLook::open(int key, const QImage& image, const QByteArray& bytes) {
  if (image.isNull()) return;
  const QString path = copyFor(key, image, bytes, true);
  if (path.isEmpty()) return;
  if (isShowingOwn()) {
    m_coordinator->updateURL(path);
    if (m_style == LogStyle::detail)
      logLine(QStringLiteral("🔄 Quick Look: Updated panel to image %1").arg(key + 1));
    return;
  }
  // Reached when the window is closed or belongs to another screen, so any coordinator still held
  // is a leftover.
  dropCoordinator();
  m_coordinator = new QuickLookCoordinator(
      path, [] { logLine(QStringLiteral("🔵 Quick Look Panel closed")); },
      [this] {
        if (m_onNavigateLeft) m_onNavigateLeft();
      },
      [this] {
        if (m_onNavigateRight) m_onNavigateRight();
      },
      this);
  m_coordinator->showPanel();
  if (m_style == LogStyle::detail)
    logLine(QStringLiteral("🟢 Quick Look Panel opened with image %1").arg(key + 1));
  else
    logLine(QStringLiteral("🟢 Quick Look Panel opened"));
}

void FloatingScreenQuickLook::toggle(int key, int count, const QImage& image,
                                     const QByteArray& bytes) {
  // Tests for a window of any screen, not just this one. With another screen's window up, the key
  // press opens nothing and only lets go of the old coordinator.
  if (platform::PreviewPanel::isSharedVisible()) {
    // Only a window this screen opened is closed: another screen's stays as it is.
    if (isShowingOwn()) platform::PreviewPanel::shared()->closePanel();
    dropCoordinator();
    logLine(QStringLiteral("🔵 Quick Look toggled off (was at index %1)").arg(key + 1));
    return;
  }
  if (key < 0 || key >= count || image.isNull()) return;
  if (m_style == LogStyle::detail) {
    logLine(QStringLiteral("🟢 Quick Look toggled on at index %1 / total %2")
                .arg(key + 1)
                .arg(count));
    logLine(
        QStringLiteral("   Current image in array: %1×%2").arg(image.width()).arg(image.height()));
  } else {
    logLine(QStringLiteral("🟢 Quick Look toggled on at index %1").arg(key + 1));
  }
  open(key, image, bytes);
}

void FloatingScreenQuickLook::refresh(int key, const QImage& image, const QByteArray& bytes) {
  if (image.isNull() || !isShowingOwn()) return;
  // The cached copy of the variation serves as well as a fresh one, and costs no encoding.
  const QString path = copyFor(key, image, bytes, false);
  if (!path.isEmpty()) m_coordinator->updateURL(path);
}

void FloatingScreenQuickLook::dropCoordinator() {
  // The window may still be calling into it from the key event that got here.
  if (m_coordinator) m_coordinator->deleteLater();
  // deleteLater leaves the object alive until the event loop runs, and the QPointer would keep
  // pointing at it; clearing it makes isShowingOwn() false at once.
  m_coordinator = nullptr;
}
