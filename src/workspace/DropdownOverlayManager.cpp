/*
 * Holds the state of a single dropdown list and passes each change to publish with its matching
 * signal. A trigger sets the options, value, frame and action before calling show; a choice
 * returns through selectOption. The list also hides when the focus window changes and, once
 * closeOnTabChange has been called, when the active session does.
 */
#include "workspace/DropdownOverlayManager.h"

#include <QGuiApplication>
#include <QWindow>

#include "workspace/PublishedValue.h"
#include "workspace/WorkspaceStore.h"

DropdownOverlayManager::DropdownOverlayManager(AppContext& /*ctx*/) {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::focusWindowChanged, this, [this] {
      if (m_isShowing) hide();
    });
  }
}

void DropdownOverlayManager::setActiveDropdownId(const QString& id) {
  publish(this, m_activeDropdownId, id, &DropdownOverlayManager::activeDropdownIdChanged);
}

void DropdownOverlayManager::setOptions(const QStringList& options) {
  publish(this, m_options, options, &DropdownOverlayManager::optionsChanged);
}

void DropdownOverlayManager::setSelectedValue(const QString& value) {
  publish(this, m_selectedValue, value, &DropdownOverlayManager::selectedValueChanged);
}

void DropdownOverlayManager::setTriggerFrame(const QRectF& frame) {
  publish(this, m_triggerFrame, frame, &DropdownOverlayManager::triggerFrameChanged);
}

void DropdownOverlayManager::setIsShowing(bool showing) {
  publish(this, m_isShowing, showing, &DropdownOverlayManager::isShowingChanged);
}

void DropdownOverlayManager::show() { setIsShowing(true); }

// Options, selected value, frame and action keep their last contents; only the flag and the id are
// reset.
void DropdownOverlayManager::hide() {
  setIsShowing(false);
  setActiveDropdownId(QString());
}

void DropdownOverlayManager::selectOption(const QString& option) {
  // Copied first: the action may open another dropdown and replace it.
  const SelectAction action = m_onSelect;
  if (action) action(option);
  hide();
}

DropdownListPlacement DropdownOverlayManager::placement(const QRectF& triggerFrame,
                                                        const QPointF& overlayOrigin,
                                                        qreal overlayHeight) {
  DropdownListPlacement p;
  p.x = triggerFrame.left() - overlayOrigin.x();
  p.y = triggerFrame.bottom() - overlayOrigin.y() + kGapBelowTrigger;
  // With the trigger's bottom at 300, the overlay's top at 50 and its height 600, y is 254 and
  // maxHeight 600 - 254 - 20 = 326. At height 300 only 26 would remain, so the minimum of 100 wins
  // and the list may pass the bottom edge.
  p.maxHeight = qMax(overlayHeight - p.y - kBottomMargin, kMinimumMaxHeight);
  return p;
}

void DropdownOverlayManager::closeOnTabChange(WorkspaceStore& store) {
  connect(&store, &WorkspaceStore::activeSessionIDChanged, this, [this] {
    if (m_isShowing) hide();
  });
}
