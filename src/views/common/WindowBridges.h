#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

// Small bridges between the views and their top-level window.

// Reports the window a widget ends up in: onResolve runs each time the watched widget is
// placed into a (new) window, never without one.
class WindowAccessor : public QObject {
  Q_OBJECT
 public:
  using Resolve = std::function<void(QWidget* window)>;
  WindowAccessor(QWidget* watched, Resolve onResolve);

  // Called by the watched widget's events; public for tests that move widgets between windows.
  void check();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> m_watched;
  Resolve m_onResolve;
  QPointer<QWidget> m_lastWindow;
};

// Shows the window (restored when minimised), raises it and makes it the active window.
void bringWindowForward(QWidget* window);

// Maximises the window, or restores it when it already is: what a double click on the title
// bar does. Nothing when there is no window.
void zoomWindow(QWidget* inside);

// The container of each toolbar item: a double click anywhere in it, its hosted views
// included, zooms the window and goes no further. Single clicks reach the hosted view as usual.
class DoubleClickZoomHostingView : public QWidget {
  Q_OBJECT
 public:
  explicit DoubleClickZoomHostingView(QWidget* content, QWidget* parent = nullptr);
  QWidget* content() const { return m_content; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QObject* object);
  QWidget* m_content;
};
