#pragma once

#include <QWidget>

class FloatingPanelHost;
class MultiImageInputView;
class StyledLabel;

// The floating panel's "Input" column: the caption over the 190-point box that holds the input
// strip. It stretches to the width it is offered, sharing the row with the "Output" column.
class FloatingInputBox : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kBoxHeight = 190;

  FloatingInputBox(FloatingPanelHost& host, QWidget* parent = nullptr);

  MultiImageInputView* inputView() const { return m_view; }
  StyledLabel* caption() const { return m_caption; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StyledLabel* m_caption;
  MultiImageInputView* m_view;
};
