#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

// The region selector over a frozen screen grab: a full-screen window that shows the grab,
// dims all but the rectangle being dragged, and hands back that part of the grab. Escape, a
// click without a drag or closing the window cancels. Emits exactly one of its signals.
class ScreenCaptureSelector : public QWidget {
  Q_OBJECT
 public:
  explicit ScreenCaptureSelector(QImage frozen, QWidget* parent = nullptr);

  // The dragged rectangle in widget coordinates (empty before a drag).
  QRect selection() const;

 Q_SIGNALS:
  void selected(const QImage& image);
  void cancelled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The part of the grab under a widget rectangle (the grab may be larger: device pixels).
  QImage crop(const QRect& area) const;
  void finish(bool accepted);

  QImage m_frozen;
  QPoint m_anchor;
  QPoint m_current;
  bool m_dragging = false;
  bool m_finished = false;
};
