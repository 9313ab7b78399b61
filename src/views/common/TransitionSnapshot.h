#pragma once

#include <QPixmap>
#include <QPointF>
#include <QWidget>
#include <functional>

// A picture of a widget part way through its entrance, shown in its place while it moves:
// faded to its presence, scaled from a smaller size about an anchor and shifted by a start
// offset, both of which shrink to nothing as the presence reaches 1. A picture, not the live
// widget, so no child repainting itself mid-way can show at full strength.
class TransitionSnapshot : public QWidget {
  Q_OBJECT
 public:
  struct Motion {
    qreal startScale = 1.0;
    // The fixed point of the scale, as fractions of the widget's width and height.
    QPointF anchor = QPointF(0.5, 0.5);
    // Where the widget is drawn at presence 0, relative to its place, in pixels.
    QPointF startOffset;
  };

  explicit TransitionSnapshot(QWidget* parent);

  // The widget's picture and where it rests, in the parent's coordinates; the snapshot covers
  // that place and the way in.
  void setPicture(const QPixmap& picture, const QRect& rest);
  void clearPicture() { m_picture = QPixmap(); }
  qreal presence() const { return m_presence; }
  void setPresence(qreal presence);
  const Motion& motion() const { return m_motion; }
  void setMotion(const Motion& motion);
  // Called when the palette or style changes, so the picture can be taken again in the new look.
  void setOnLookChange(std::function<void()> callback) { m_onLookChange = std::move(callback); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void place();

  QPixmap m_picture;
  QRect m_rest;
  qreal m_presence = 0;
  Motion m_motion;
  std::function<void()> m_onLookChange;
};
