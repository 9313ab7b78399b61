#pragma once

#include <QWidget>

// The click and hover handling shared by the dropdown's trigger and its rows: a pointing-hand
// cursor, a hover flag that repaints, and one activation per left click released inside.
class DropdownControl : public QWidget {
  Q_OBJECT
 public:
  explicit DropdownControl(QWidget* parent = nullptr);

  bool isHovered() const { return m_isHovered; }

 protected:
  virtual void activated() = 0;
  // Repaints by default; a control may animate the change instead.
  virtual void hoverChanged() { update(); }

  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool m_isHovered = false;
};
