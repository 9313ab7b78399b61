#pragma once

#include <QAbstractButton>

// The "Update" capsule of both update views: semibold white-on-accent text, drawn 1.02 times
// its size while the pointer rests on it. Colours come from the palette as it paints.
class UpdateButton : public QAbstractButton {
  Q_OBJECT
 public:
  UpdateButton(qreal points, int horizontal, int vertical, QWidget* parent = nullptr);

  bool isHovered() const { return m_hovered; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int m_padX;
  int m_padY;
  bool m_hovered = false;
};
