#pragma once

#include <QWidget>

class QAbstractButton;

// The floating panel's window: a frameless tool window that stays above other windows (and,
// on X11, on every workspace) and shows while another application is active. Titled "Pictavo"
// like the main window; a title strip of its own carries the close button and the clone button
// and moves the window; its edges resize it. Escape never closes it.
class NonClosablePanel : public QWidget {
  Q_OBJECT
 public:
  // The title strip above the content, in points.
  static constexpr int kStripHeight = 28;
  // How far in from the window's edge a press resizes rather than reaching the content.
  static constexpr int kResizeMargin = 5;

  explicit NonClosablePanel(QWidget* content, QWidget* parent = nullptr);

  QWidget* content() const { return m_content; }
  QAbstractButton* closeButton() const { return m_closeButton; }
  QAbstractButton* cloneButton() const { return m_cloneButton; }

  // The window's edges that a press at a point (window coordinates) resizes.
  static Qt::Edges edgesAt(const QPoint& point, const QSize& size);

  // The panel's body: the window colour at 0.95 with the HUD tint over it, one opaque colour for
  // the strip and the content.
  static QColor bodyColor(const QWidget* drawnIn);
  static void paintBody(QPainter& painter, const QRectF& area, const QWidget* drawnIn);

 Q_SIGNALS:
  void cloneRequested();
  // The window closed: its close button or close().
  void closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void watchWindow();

  QWidget* m_content;
  QWidget* m_strip;
  QAbstractButton* m_closeButton;
  QAbstractButton* m_cloneButton;
  bool m_watchingWindow = false;
};
