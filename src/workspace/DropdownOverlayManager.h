#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>

#include "context/AppContext.h"

class WorkspaceStore;

// Where an open list goes inside the overlay: its top-left corner and the most it may grow.
struct DropdownListPlacement {
  qreal x = 0;
  qreal y = 0;
  qreal maxHeight = 0;

  bool operator==(const DropdownListPlacement& other) const = default;
};

// The one open dropdown list of the generate screen. Triggers fill it and open it; the overlay
// draws it. Main thread only; not tied to a tab.
class DropdownOverlayManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isShowing READ isShowing NOTIFY isShowingChanged)
  Q_PROPERTY(QString activeDropdownId READ activeDropdownId WRITE setActiveDropdownId NOTIFY
                 activeDropdownIdChanged)
  Q_PROPERTY(QStringList options READ options WRITE setOptions NOTIFY optionsChanged)
  Q_PROPERTY(
      QString selectedValue READ selectedValue WRITE setSelectedValue NOTIFY selectedValueChanged)
  Q_PROPERTY(QRectF triggerFrame READ triggerFrame WRITE setTriggerFrame NOTIFY triggerFrameChanged)

 public:
  using SelectAction = std::function<void(const QString&)>;

  // The list starts this far below its trigger and keeps this far from the bottom edge, but
  // may always grow to the minimum height.
  static constexpr qreal kGapBelowTrigger = 4;
  static constexpr qreal kBottomMargin = 20;
  static constexpr qreal kMinimumMaxHeight = 100;

  explicit DropdownOverlayManager(AppContext& ctx);
  static DropdownOverlayManager& shared() {
    return AppContext::current().service<DropdownOverlayManager>();
  }

  bool isShowing() const { return m_isShowing; }
  const QString& activeDropdownId() const { return m_activeDropdownId; }
  const QStringList& options() const { return m_options; }
  const QString& selectedValue() const { return m_selectedValue; }
  // In the window's coordinates (origin top-left, y downwards).
  const QRectF& triggerFrame() const { return m_triggerFrame; }
  const SelectAction& onSelect() const { return m_onSelect; }

  void setActiveDropdownId(const QString& id);
  void setOptions(const QStringList& options);
  void setSelectedValue(const QString& value);
  void setTriggerFrame(const QRectF& frame);
  void setOnSelect(SelectAction action) { m_onSelect = std::move(action); }

  // Opens with what the trigger filled in; hide also forgets which dropdown was open.
  void show();
  void hide();

  // A choice in the list: the open dropdown's action, then closing.
  void selectOption(const QString& option);

  // Below the trigger, left edges aligned, never flipped upwards. overlayOrigin is the overlay's
  // top-left corner in the window's coordinates.
  static DropdownListPlacement placement(const QRectF& triggerFrame, const QPointF& overlayOrigin,
                                         qreal overlayHeight);

  // A choice must never land in another tab's session, nor be made in a window the user left:
  // the open list closes when the active tab changes or the focus leaves the window.
  void closeOnTabChange(WorkspaceStore& store);

 Q_SIGNALS:
  void isShowingChanged();
  void activeDropdownIdChanged();
  void optionsChanged();
  void selectedValueChanged();
  void triggerFrameChanged();

 private:
  void setIsShowing(bool showing);

  bool m_isShowing = false;
  QString m_activeDropdownId;
  QStringList m_options;
  QString m_selectedValue;
  QRectF m_triggerFrame;
  SelectAction m_onSelect;
};
