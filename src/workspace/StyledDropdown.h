#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

#include "workspace/DropdownControl.h"

class DropdownOverlayManager;
class QVariantAnimation;

// A dropdown's trigger: shows the current value and a chevron; a click opens its list in the
// shared overlay (or closes it when it is the open one). The list itself is drawn by
// GlobalDropdownOverlay.
class StyledDropdown : public DropdownControl {
  Q_OBJECT
 public:
  static constexpr int kWidth = 120;
  static constexpr int kHeight = 34;

  // With no manager the shared one is used.
  StyledDropdown(QString id, QString selectedValue, QStringList options,
                 std::function<void(const QString&)> onSelect,
                 DropdownOverlayManager* manager = nullptr, QWidget* parent = nullptr);

  const QString& dropdownId() const { return m_id; }
  const QString& selectedValue() const { return m_selectedValue; }
  void setSelectedValue(const QString& value);
  void setOptions(const QStringList& options) { m_options = options; }

  bool isOpen() const;
  // The tap: frame is the trigger's frame in the window's coordinates.
  void toggleDropdown(const QRectF& frame);
  QRectF frameInWindow() const;

  QSize sizeHint() const override { return {kWidth, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void activated() override;
  void hoverChanged() override;

 private:
  void openStateMaybeChanged();

  QString m_id;
  QString m_selectedValue;
  QStringList m_options;
  std::function<void(const QString&)> m_onSelect;
  QPointer<DropdownOverlayManager> m_manager;
  bool m_wasOpen = false;
  qreal m_chevronDegrees = 0;
  QVariantAnimation* m_chevronAnimation;
  // 0: the resting border, 1: the highlighted one (hovered or open).
  qreal m_highlight = 0;
  QVariantAnimation* m_highlightAnimation;
};
