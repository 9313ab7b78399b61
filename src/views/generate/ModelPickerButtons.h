#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

// The model picker's own plain buttons, each painting its look from the palette.

// A title that can be selected and follows the pointer; the looks are the subclasses'.
class PickerTitleButton : public QAbstractButton {
  Q_OBJECT
 public:
  PickerTitleButton(const QString& title, bool isSelected, QWidget* parent = nullptr);
  bool isSelected() const { return m_selected; }
  void setSelected(bool selected);
  bool isHovered() const { return m_hovered; }

 protected:
  virtual void selectionChanged() { update(); }
  virtual void hoverChanged() { update(); }
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool m_selected;
  bool m_hovered = false;
};

// A type tab: the title with a rounded outline when selected (or, unanimated, while hovered).
class TabButton : public PickerTitleButton {
  Q_OBJECT
 public:
  using PickerTitleButton::PickerTitleButton;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A subtype chip: a blue capsule with white text when selected, else an outlined capsule.
// Selection eases in and out over 0.2 s, hover over 0.15 s.
class SubtypeButton : public PickerTitleButton {
  Q_OBJECT
 public:
  SubtypeButton(const QString& title, bool isSelected, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void selectionChanged() override;
  void hoverChanged() override;

 private:
  qreal m_selectionValue = 0;
  qreal m_hoverValue = 0;
  QVariantAnimation m_selection;
  QVariantAnimation m_hover;
};

// The picker's close button: "xmark.circle.fill" in the tertiary colour.
class PickerCloseButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PickerCloseButton(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {18, 18}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};
