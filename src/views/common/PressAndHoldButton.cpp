/*
 * Runs an action at once on a left press and again at a fixed interval while the press lasts.
 * mousePressEvent starts the repeat timer; release, leave and hide stop it and clear m_pressed,
 * which is also how a press learns that its own action has ended it. The timer sits behind an
 * interface, with a QTimer version as the default, and must not be null since it is called
 * unchecked.
 */
#include "views/common/PressAndHoldButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "platform/Symbols.h"
#include "views/common/ViewStyle.h"

namespace {

class QtRepeatTimer final : public PressAndHoldButton::RepeatTimer {
 public:
  void start(int intervalMs, std::function<void()> tick) override {
    // Drops the earlier connection first; otherwise the old tick would fire beside the new one.
    QObject::disconnect(m_connection);
    m_connection = QObject::connect(&m_timer, &QTimer::timeout, std::move(tick));
    m_timer.start(intervalMs);
  }
  void stop() override {
    m_timer.stop();
    QObject::disconnect(m_connection);
  }
  bool isActive() const override { return m_timer.isActive(); }

 private:
  QTimer m_timer;
  QMetaObject::Connection m_connection;
};

}  // namespace

PressAndHoldButton::PressAndHoldButton(const QString& icon, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_timer(std::make_unique<QtRepeatTimer>()) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  setFixedSize(sizeHint());
}

PressAndHoldButton::~PressAndHoldButton() { m_timer->stop(); }

void PressAndHoldButton::setRepeatTimer(std::unique_ptr<RepeatTimer> timer) {
  // A hold in progress ends with the old timer; the new one waits for the next press.
  m_timer->stop();
  m_timer = std::move(timer);
}

void PressAndHoldButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (m_pressed || m_hovered) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(viewstyle::withAlpha(viewstyle::primaryText(this), 0.1));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
  }
  const QSize symbol(11, 11);
  const QPixmap pixmap =
      Symbols::pixmap(m_icon, symbol, viewstyle::secondaryText(this), devicePixelRatioF());
  painter.drawPixmap(QPointF((width() - symbol.width()) / 2.0, (height() - symbol.height()) / 2.0),
                     pixmap);
}

void PressAndHoldButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  m_pressed = true;
  update();
  m_timer->stop();
  if (m_action) m_action();
  // The action may have closed or hidden what holds the button.
  if (!m_pressed) return;
  QPointer<PressAndHoldButton> self(this);
  // With an action that returns at once, a hold of 100 ms acts at 0, 30, 60 and 90. The action is
  // looked up at each tick, so one set in mid-hold takes over, and the guarded pointer turns a
  // tick after the button's end into nothing.
  m_timer->start(repeatIntervalMs, [self] {
    if (self && self->m_action) self->m_action();
  });
}

void PressAndHoldButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  m_pressed = false;
  m_timer->stop();
  update();
}

void PressAndHoldButton::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  m_hovered = true;
  update();
}

void PressAndHoldButton::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  m_hovered = false;
  stopRepeating();
}

void PressAndHoldButton::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  m_hovered = false;
  // A hidden button may get no release event, so hiding must end the repeat itself.
  stopRepeating();
}

void PressAndHoldButton::stopRepeating() {
  m_pressed = false;
  m_timer->stop();
  update();
}
