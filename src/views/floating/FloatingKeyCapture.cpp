#include "views/floating/FloatingKeyCapture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>

FloatingKeyCapture::FloatingKeyCapture(QList<int> keys, std::function<void(int)> handler,
                                       QObject* parent)
    : QObject(parent), m_keys(std::move(keys)), m_handler(std::move(handler)) {}

FloatingKeyCapture::~FloatingKeyCapture() { remove(); }

void FloatingKeyCapture::install() {
  if (m_installed) return;
  m_installed = true;
  const quint64 generation = ++m_generation;
  m_window = nullptr;
  qApp->installEventFilter(this);
  // The window is known one turn later, once the screen that installed it is on screen.
  QTimer::singleShot(0, this, [this, generation] {
    if (generation == m_generation) m_window = QGuiApplication::focusWindow();
  });
}

void FloatingKeyCapture::remove() {
  if (!m_installed) return;
  m_installed = false;
  ++m_generation;
  m_window = nullptr;
  qApp->removeEventFilter(this);
}

bool FloatingKeyCapture::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && m_installed && m_window &&
      QGuiApplication::focusWindow() == m_window) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (m_keys.contains(key)) {
      // Taken at its first stop (the window, before any widget), so it is handled once.
      if (m_handler) m_handler(key);
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}
