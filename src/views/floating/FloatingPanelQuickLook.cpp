/*
 * Previews the session's images in the shared preview window, from file copies, and handles the
 * panel's Space and arrow keys. A tap or Space leads to openQuickLook(), which gets a file from
 * copyFor() and either updates this panel's open preview or puts a new coordinator in charge;
 * arrows go through navigateVariation(). These paths share m_currentVariationIndex, a position in
 * the list results() builds. Keys arrive through an application-wide event filter that stays from
 * installKeyboardMonitor() until cleanup() or destruction. Copies are looked up by index alone, so
 * new results need resetQuickLookCache() before they are previewed.
 */
#include "views/floating/FloatingPanelQuickLook.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "platform/Log.h"
#include "platform/PreviewPanel.h"
#include "views/floating/FloatingPanelHost.h"
#include "views/floating/QuickLookCoordinator.h"
#include "workspace/ModelSession.h"

using platform::PreviewPanel;

namespace {

constexpr int kFocusClearDelayMs = 100;

// In these widgets Space and the arrows edit text or move the cursor. A null widget gives false,
// because qobject_cast passes null through.
bool isTextInput(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
         qobject_cast<const QPlainTextEdit*>(widget) ||
         qobject_cast<const QAbstractSpinBox*>(widget);
}

// Log messages count variations from 1, so index 0 reads as "1".
QString number(int index) { return QString::number(index + 1); }

}  // namespace

FloatingPanelQuickLook::FloatingPanelQuickLook(FloatingPanelHost& host, QObject* parent)
    : QObject(parent), m_host(host), m_copies(QStringLiteral("Pictavo_FloatingPanel_")) {
  m_focusTimer.setSingleShot(true);
  m_focusTimer.setInterval(kFocusClearDelayMs);
  connect(&m_focusTimer, &QTimer::timeout, this, &FloatingPanelQuickLook::clearFieldFocus);
}

FloatingPanelQuickLook::~FloatingPanelQuickLook() {
  if (m_monitorInstalled) qApp->removeEventFilter(this);
  // The panel's copies go with its view; its open preview closes with the coordinator.
  m_copies.startBatch();
  m_copies.removeAll();
  delete m_coordinator;
}

// The index is stored unchecked; methods that pick an image by it test it against results() first.
void FloatingPanelQuickLook::setCurrentVariationIndex(int index) {
  if (index == m_currentVariationIndex) return;
  m_currentVariationIndex = index;
  Q_EMIT currentVariationIndexChanged(index);
}

// Both lists stay parallel: an item without a usable image is left out of both, and one without
// bytes adds an empty array. Items A, null, C therefore give A at index 0 and C at 1.
FloatingPanelQuickLook::Results FloatingPanelQuickLook::results() const {
  Results shown;
  for (const GeneratedImageItem& item : m_host.session().generatedImages()) {
    if (!item.image || item.image->isNull()) continue;
    shown.images.append(*item.image);
    shown.bytes.append(item.imageData.value_or(QByteArray()));
  }
  return shown;
}

// The preview window is shared, so being visible isn't enough: its controller must be this panel's
// coordinator.
bool FloatingPanelQuickLook::isOwnPreviewOpen() const {
  return m_coordinator && PreviewPanel::isSharedVisible() &&
         PreviewPanel::sharedIfExists()->controller() == m_coordinator;
}

// The pointer is cleared at once, so isOwnPreviewOpen() is false from here on, while the object
// itself lives until control is back in the event loop.
void FloatingPanelQuickLook::dropCoordinator() {
  if (QuickLookCoordinator* coordinator = m_coordinator) {
    m_coordinator = nullptr;
    coordinator->deleteLater();
  }
}

void FloatingPanelQuickLook::handleOutputTap(int index) {
  setCurrentVariationIndex(index);
  const Results shown = results();
  if (index >= 0 && index < shown.images.size()) openQuickLook(shown.images[index]);
}

std::optional<QString> FloatingPanelQuickLook::copyFor(int index, const QImage& image,
                                                       const QString& logPrefix) {
  if (auto cached = m_copies.cachedCopy(index)) {
    pictavo::logLine(QStringLiteral("⚡ ") + logPrefix +
                     QStringLiteral(": Using cached URL for variation ") + number(index));
    return cached;
  }
  // The result's own bytes serve when they are PNG already and belong to this very image.
  const Results shown = results();
  // Equal cache keys mean both QImages share the same pixel data. If they differ, the bytes stay
  // empty and the image alone is handed over for writing.
  QByteArray bytes;
  if (index >= 0 && index < shown.images.size() &&
      shown.images[index].cacheKey() == image.cacheKey())
    bytes = shown.bytes[index];
  const auto written = m_copies.writeCopy(index, image, bytes);
  if (!written.ok()) return std::nullopt;
  pictavo::logLine(QStringLiteral("💾 ") + logPrefix +
                   QStringLiteral(": Cached new URL for variation ") + number(index));
  return written.path;
}

// The copy is filed under the current index, so callers must have set that index to this image's
// position beforehand. If no copy can be made, an open preview stays as it is.
void FloatingPanelQuickLook::openQuickLook(const QImage& image) {
  const int index = m_currentVariationIndex;
  const auto copy = copyFor(index, image, QStringLiteral("Quick Look"));
  if (!copy) return;
  if (isOwnPreviewOpen()) {
    m_coordinator->updateURL(*copy);
    pictavo::logLine(QStringLiteral("🔄 Quick Look: Updated panel to variation ") + number(index));
    return;
  }
  // The guarded pointer turns the navigation callbacks into no-ops once this object is gone.
  QPointer<FloatingPanelQuickLook> self(this);
  auto* coordinator = new QuickLookCoordinator(
      *copy, [] { pictavo::logLine(QStringLiteral("🔵 Quick Look Panel closed")); },
      [self] {
        if (self) self->navigateVariation(-1);
      },
      [self] {
        if (self) self->navigateVariation(+1);
      },
      this);
  // The new one takes the window before the old one goes, so the window never closes between.
  QPointer<QuickLookCoordinator> previous = m_coordinator;
  m_coordinator = coordinator;
  coordinator->showPanel();
  if (previous) previous->deleteLater();
  pictavo::logLine(QStringLiteral("🟢 Quick Look Panel opened with variation ") + number(index));
}

// With no preview visible this opens the current variation; with its own visible it closes it. If
// another screen's preview is visible, only this panel's leftover coordinator is dropped.
void FloatingPanelQuickLook::toggleQuickLook() {
  const int index = m_currentVariationIndex;
  if (!PreviewPanel::isSharedVisible()) {
    const Results shown = results();
    if (index >= 0 && index < shown.images.size()) {
      pictavo::logLine(QStringLiteral("🟢 Quick Look toggled on at variation ") + number(index));
      openQuickLook(shown.images[index]);
    }
    return;
  }
  // A preview another screen opened stays open.
  if (isOwnPreviewOpen()) PreviewPanel::sharedIfExists()->closePanel();
  dropCoordinator();
  pictavo::logLine(QStringLiteral("🔵 Quick Look toggled off (was at variation ") + number(index) +
                   QLatin1Char(')'));
}

// Navigation stops at the ends and doesn't wrap: with three images, a step of +1 from index 2
// gives 3 and is ignored. The index moves even with no preview open, and must move before the
// update, which reads it.
void FloatingPanelQuickLook::navigateVariation(int step) {
  const int old = m_currentVariationIndex;
  const int target = old + step;
  if (target < 0 || target >= results().images.size()) return;
  setCurrentVariationIndex(target);
  pictavo::logLine(QStringLiteral("🔀 Navigate: variation %1 → %2").arg(old + 1).arg(target + 1));
  updateQuickLookForVariation();
}

void FloatingPanelQuickLook::updateQuickLookForVariation() {
  if (!isOwnPreviewOpen()) return;
  const int index = m_currentVariationIndex;
  const Results shown = results();
  if (index < 0 || index >= shown.images.size()) return;
  const auto copy = copyFor(index, shown.images[index], QStringLiteral("Quick Look Update"));
  if (!copy) return;  // the preview keeps its file
  m_coordinator->updateURL(*copy);
}

// The new batch starts before the index changes, so a listener to that signal is not working with
// the previous batch. Index 0 also fits a shorter list, for example after going from the fourth of
// four images to a run with two.
void FloatingPanelQuickLook::resetQuickLookCache() {
  m_copies.startBatch();
  setCurrentVariationIndex(0);
  pictavo::logLine(QStringLiteral("🗑️ Cache cleared - new generation"));
  const Results shown = results();
  if (shown.images.isEmpty()) return;
  m_copies.precache(shown.images, shown.bytes, [](int cached) {
    pictavo::logLine(QStringLiteral("🚀 Pre-cached %1 variations for Quick Look").arg(cached));
  });
}

// Unlike resetQuickLookCache(), this keeps the current index and pre-caches nothing.
void FloatingPanelQuickLook::clearImageURLCache() { m_copies.startBatch(); }

void FloatingPanelQuickLook::installKeyboardMonitor() {
  // Started before the early return, so a repeated call clears the focus again although the filter
  // is already in place.
  m_focusTimer.start();
  if (m_monitorInstalled) return;
  qApp->installEventFilter(this);
  m_monitorInstalled = true;
}

// A focused text field would make handlePanelKey() pass up the arrows and Space, so the focus is
// taken off it.
void FloatingPanelQuickLook::clearFieldFocus() {
  QWidget* window = m_host.panelWindow();
  if (!window) return;
  if (QWidget* focused = window->focusWidget()) focused->clearFocus();
}

bool FloatingPanelQuickLook::eventFilter(QObject* watched, QEvent* event) {
  // Every widget on the way up sees the same press; only a consumed one is acted on, once.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  // Keys of the panel's own widgets only: an open menu or another window keeps its arrows.
  QWidget* window = m_host.panelWindow();
  if (!window || static_cast<QWidget*>(watched)->window() != window) return false;
  return handlePanelKey(static_cast<QKeyEvent&>(*event));
}

// Returns true only for a key it consumes; false lets the press go on to the widget it was meant
// for.
bool FloatingPanelQuickLook::handlePanelKey(QKeyEvent& event) {
  QWidget* window = m_host.panelWindow();
  if (!window || QApplication::activeWindow() != window) return false;
  if (isTextInput(QApplication::focusWidget())) return false;
  if (m_host.showHistory()) return false;
  const int count = int(m_host.session().generatedImages().size());
  switch (event.key()) {
    case Qt::Key_Right:
    case Qt::Key_Left:
      // An arrow needs at least two results to be consumed. From then on it is consumed at the
      // ends too, where navigateVariation() doesn't move.
      if (count < 2) return false;
      navigateVariation(event.key() == Qt::Key_Right ? +1 : -1);
      return true;
    case Qt::Key_Space:
      // The result preview handles Space itself.
      if (count == 0 || m_host.showPreview()) return false;
      toggleQuickLook();
      return true;
    default:
      return false;
  }
}

// Clearing the flag lets installKeyboardMonitor() install the filter again later, and keeps the
// destructor from removing it twice.
void FloatingPanelQuickLook::cleanup() {
  if (m_monitorInstalled) {
    qApp->removeEventFilter(this);
    m_monitorInstalled = false;
  }
  m_focusTimer.stop();
  // The preview is closed before the coordinator is dropped, because ownership is judged by
  // m_coordinator; in the reverse order the window would no longer count as this panel's.
  if (isOwnPreviewOpen()) PreviewPanel::sharedIfExists()->closePanel();
  dropCoordinator();
  m_copies.startBatch();  // late pre-cache records of these results are dropped
  m_copies.removeAll();
  pictavo::logLine(QStringLiteral("🧹 FloatingPanel cleanup: monitors and Quick Look closed"));
}
