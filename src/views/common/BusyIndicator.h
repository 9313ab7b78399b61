#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// A small circular progress indicator: an arc turning while the widget is visible.
class BusyIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit BusyIndicator(int diameter, QWidget* parent = nullptr);
  // An invalid colour follows the palette's text colour.
  void setColor(const QColor& color);

  // One frame of the indicator, for widgets that draw it inside themselves.
  static void paintArc(QPainter& painter, const QRectF& box, const QColor& color, int angle);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer m_timer;
  QColor m_color;
  int m_angle = 0;
};
