#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

// A small icon button that acts once when pressed and then every 30 ms while it is held, until
// it is released or the pointer leaves it (the zoom control's minus and plus). Its background
// shows the label colour at 0.1 while hovered or pressed. The repeat timer belongs to the
// button and goes with it.
class PressAndHoldButton : public QWidget {
  Q_OBJECT
 public:
  // The repeat of a held button. The default runs on a QTimer; tests hand in one of their own,
  // so no test waits in real time.
  class RepeatTimer {
   public:
    virtual ~RepeatTimer() = default;
    // Replaces what was running: tick every intervalMs from now until stop().
    virtual void start(int intervalMs, std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
  };

  static constexpr int repeatIntervalMs = 30;

  PressAndHoldButton(const QString& icon, QWidget* parent = nullptr);
  ~PressAndHoldButton() override;

  void setAction(std::function<void()> action) { m_action = std::move(action); }
  void setRepeatTimer(std::unique_ptr<RepeatTimer> timer);

  const QString& icon() const { return m_icon; }
  bool isPressed() const { return m_pressed; }
  bool isHovered() const { return m_hovered; }
  bool isRepeating() const { return m_timer->isActive(); }

  QSize sizeHint() const override { return {26, 26}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void stopRepeating();

  QString m_icon;
  std::function<void()> m_action;
  std::unique_ptr<RepeatTimer> m_timer;
  bool m_pressed = false;
  bool m_hovered = false;
};
