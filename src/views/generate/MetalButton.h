#pragma once

#include <functional>

#include "views/generate/HoverButton.h"

// An icon-and-title button of the result actions: a primary (blue, white content), a secondary
// (grey) and a disabled look. A disabled one ignores clicks and the pointer.
class MetalButton : public HoverButton {
  Q_OBJECT
 public:
  MetalButton(const QString& title, const QString& icon, bool isPrimary, bool isDisabled,
              std::function<void()> action, QWidget* parent = nullptr);

  QString title() const { return text(); }
  void setTitle(const QString& title);
  const QString& icon() const { return m_icon; }
  void setIcon(const QString& icon);
  bool isPrimary() const { return m_isPrimary; }
  void setPrimary(bool primary);
  bool isDisabled() const { return m_isDisabled; }
  void setIsDisabled(bool disabled);
  void setAction(std::function<void()> action) { m_action = std::move(action); }

  // The colours of the current look, resolved against this button's palette.
  QColor contentColor() const;
  QColor backgroundColor() const;
  // Invalid when the look has no border.
  QColor borderColor() const;
  qreal shadowOpacity() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool acceptsHover(bool entering) const override;

 private:
  QColor ink() const;
  QString m_icon;
  bool m_isPrimary = false;
  bool m_isDisabled = false;
  std::function<void()> m_action;
};
