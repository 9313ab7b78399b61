/*
 * Links widgets to the window around them through event filters and two helpers. One filter waits
 * for a widget to be shown or reparented and hands a newly met visible window to a callback. The
 * other covers a whole widget tree and turns left double clicks into a call of the zoom helper.
 */
#include "views/common/WindowBridges.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>

// Being a child of the watched widget, the accessor is deleted along with it.
WindowAccessor::WindowAccessor(QWidget* watched, Resolve onResolve)
    : QObject(watched), m_watched(watched), m_onResolve(std::move(onResolve)) {
  watched->installEventFilter(this);
}

void WindowAccessor::check() {
  if (!m_watched) return;
  // A widget without a parent is its own window only once it is shown as one.
  QWidget* window = m_watched->window();
  if (window == m_watched && !m_watched->isWindow()) window = nullptr;
  if (!window || !window->isVisible()) return;
  // Show events repeat, so hiding and showing the widget in the same window is reported once.
  if (window == m_lastWindow) return;
  m_lastWindow = window;
  if (m_onResolve) m_onResolve(window);
}

bool WindowAccessor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_watched) {
    switch (event->type()) {
      case QEvent::ParentChange:
        // Forgetting the window lets a move under another parent report again, even inside the
        // same window.
        m_lastWindow = nullptr;
        check();
        break;
      case QEvent::Show:
        check();
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void bringWindowForward(QWidget* window) {
  if (!window) return;
  // A plain show() would leave a minimised window minimised.
  if (window->isMinimized())
    window->showNormal();
  else
    window->show();
  window->raise();
  window->activateWindow();
}

void zoomWindow(QWidget* inside) {
  if (!inside) return;
  QWidget* window = inside->window();
  if (!window || !window->isWindow()) return;
  if (window->isMaximized())
    window->showNormal();
  else
    window->showMaximized();
}

DoubleClickZoomHostingView::DoubleClickZoomHostingView(QWidget* content, QWidget* parent)
    : QWidget(parent), m_content(content) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(content);
  setAttribute(Qt::WA_TranslucentBackground);
  watch(this);
}

void DoubleClickZoomHostingView::watch(QObject* object) {
  // Installing the same filter twice doesn't run it twice, so watching an object again is
  // harmless.
  object->installEventFilter(this);
  for (QObject* child : object->children())
    if (child->isWidgetType()) watch(child);
}

bool DoubleClickZoomHostingView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded: {
      // The child may still be under construction here, so only its QObject side is used; widgets
      // it gains later arrive through its own ChildAdded events.
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType()) watch(child);
      break;
    }
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        zoomWindow(this);
        // Consuming the event keeps the hosted view from also acting on the double click.
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}
