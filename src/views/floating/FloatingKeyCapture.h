#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <functional>

class QWidget;

// The keys of one of the floating panel's inner screens (the history detail, the result preview):
// from install (the screen shown) to remove (hidden) an application event filter takes the given
// keys, and only while the window that had the focus one turn after install still has it. A key
// it takes reaches no widget, whether or not the handler could do anything with it; every other
// key, and every key typed into another window, passes untouched. Modifiers are not looked at.
class FloatingKeyCapture : public QObject {
  Q_OBJECT
 public:
  FloatingKeyCapture(QList<int> keys, std::function<void(int key)> handler,
                     QObject* parent = nullptr);
  ~FloatingKeyCapture() override;

  void install();
  void remove();
  bool isInstalled() const { return m_installed; }
  // The window captured after install; null before the capture, or when none had the focus.
  QWindow* capturedWindow() const { return m_window; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QList<int> m_keys;
  std::function<void(int)> m_handler;
  QPointer<QWindow> m_window;
  bool m_installed = false;
  // Bumped on every install and remove, so a capture queued by an earlier install is dropped.
  quint64 m_generation = 0;
};
