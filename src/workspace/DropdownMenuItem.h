#pragma once

#include <QString>
#include <functional>

#include "workspace/DropdownControl.h"

// One row of an open dropdown list: a checkmark column, the option text verbatim, and a hover
// fill. A click runs the action.
class DropdownMenuItem : public DropdownControl {
  Q_OBJECT
 public:
  static constexpr int kHorizontalPadding = 10;
  static constexpr int kVerticalPadding = 6;
  static constexpr int kCheckColumnWidth = 14;
  static constexpr int kSpacing = 8;

  DropdownMenuItem(QString title, bool isSelected, std::function<void()> action,
                   QWidget* parent = nullptr);

  const QString& title() const { return m_title; }
  bool isSelected() const { return m_isSelected; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void activated() override;

 private:
  QString m_title;
  bool m_isSelected;
  std::function<void()> m_action;
};
