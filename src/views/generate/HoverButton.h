#pragma once

#include <QAbstractButton>
#include <QColor>

class QPainter;

// A plain button of the generate screen: it draws only its own label and keeps a hover flag
// that follows the pointer at once (nothing animates). Subclasses say when the pointer may
// change the flag.
class HoverButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit HoverButton(QWidget* parent = nullptr);

  bool isHovered() const { return m_hovered; }

 protected:
  // Whether the pointer entering (true) or leaving (false) changes the flag now.
  virtual bool acceptsHover(bool entering) const;
  void setHovered(bool hovered);

  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

  // A rounded body with a shadow of black at shadowAlpha one unit below it, and an optional
  // border (an invalid colour draws none) one unit wide inside its edge.
  static void paintBody(QPainter& painter, const QRectF& body, qreal radius, const QColor& fill,
                        const QColor& border, qreal shadowAlpha);
  // The body's place: the whole button but the shadow's band at the bottom.
  QRectF bodyRect() const;
  static constexpr int shadowBand = 2;

 private:
  bool m_hovered = false;
};
