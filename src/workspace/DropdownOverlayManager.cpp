#include "workspace/DropdownOverlayManager.h"

#include <QGuiApplication>
#include <QWindow>

#include "workspace/WorkspaceStore.h"

DropdownOverlayManager::DropdownOverlayManager(AppContext& /*ctx*/) {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::focusWindowChanged, this, [this] {
      if (m_isShowing) hide();
    });
  }
}

void DropdownOverlayManager::setActiveDropdownId(const QString& id) {
  if (m_activeDropdownId == id) return;
  m_activeDropdownId = id;
  emit activeDropdownIdChanged();
}

void DropdownOverlayManager::setOptions(const QStringList& options) {
  if (m_options == options) return;
  m_options = options;
  emit optionsChanged();
}

void DropdownOverlayManager::setSelectedValue(const QString& value) {
  if (m_selectedValue == value) return;
  m_selectedValue = value;
  emit selectedValueChanged();
}

void DropdownOverlayManager::setTriggerFrame(const QRectF& frame) {
  if (m_triggerFrame == frame) return;
  m_triggerFrame = frame;
  emit triggerFrameChanged();
}

void DropdownOverlayManager::setIsShowing(bool showing) {
  if (m_isShowing == showing) return;
  m_isShowing = showing;
  emit isShowingChanged();
}

void DropdownOverlayManager::show() { setIsShowing(true); }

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
  p.maxHeight = qMax(overlayHeight - p.y - kBottomMargin, kMinimumMaxHeight);
  return p;
}

void DropdownOverlayManager::closeOnTabChange(WorkspaceStore& store) {
  connect(&store, &WorkspaceStore::activeSessionIDChanged, this, [this] {
    if (m_isShowing) hide();
  });
}
