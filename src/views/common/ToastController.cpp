/*
 * Decides when one toast is up and for how long. showToast either presents the message at once or
 * holds it until the application is active; present stores the content, arms the timer and emits
 * changed(), and the timer or dismiss() leads to hide(), which clears the state and emits again.
 * Hovering stops the timer and leaving starts it afresh.
 */
#include "views/common/ToastController.h"

#include <QGuiApplication>
#include <QTimer>

#include "platform/FileReveal.h"
#include "platform/Log.h"

namespace {

class QtToastTimer final : public ToastTimer {
 public:
  QtToastTimer() {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      // The callback may arm the timer again; take it first.
      auto fire = std::exchange(m_fire, nullptr);
      if (fire) fire();
    });
  }
  void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    m_fire = std::move(fire);
    m_timer.start(delay);
  }
  // Dropping the callback as well releases whatever it captured.
  void cancel() override {
    m_timer.stop();
    m_fire = nullptr;
  }
  bool isActive() const override { return m_timer.isActive(); }

 private:
  QTimer m_timer;
  std::function<void()> m_fire;
};

}  // namespace

std::unique_ptr<ToastTimer> makeQtToastTimer() { return std::make_unique<QtToastTimer>(); }

ToastController::ToastController(Timing timing, QObject* parent)
    : QObject(parent), m_timing(timing), m_timer(std::make_unique<QtToastTimer>()) {
  // Every screen with a held-back toast shows it when the application comes forward again.
  if (m_timing == Timing::Standard)
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      connect(app, &QGuiApplication::applicationStateChanged, this,
              [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) showPendingToast();
              });
}

ToastController::~ToastController() = default;

// A null timer is ignored. A dismissal armed on the old timer is cancelled and not carried over to
// the new one.
void ToastController::setTimer(std::unique_ptr<ToastTimer> timer) {
  if (!timer) return;
  m_timer->cancel();
  m_timer = std::move(timer);
}

void ToastController::setApplicationActive(std::function<bool()> isActive) {
  m_isActive = std::move(isActive);
}

bool ToastController::applicationIsActive() const {
  if (m_isActive) return m_isActive();
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void ToastController::showToast(const QString& message, const std::optional<QString>& filePath,
                                bool isError) {
  // Fixed timing skips the activity check, so it never fills m_pending.
  if (m_timing == Timing::Fixed) {
    present(message, filePath, isError);
    return;
  }
  if (!applicationIsActive()) {
    pictavo::logLine(QStringLiteral("🔔 Toast queued (app inactive): ") + message);
    m_pending = PendingToast{message, filePath, isError};
    return;
  }
  pictavo::logLine(QStringLiteral("🔔 Showing toast: ") + message);
  present(message, filePath, isError);
}

void ToastController::showPendingToast() {
  if (!m_pending) {
    pictavo::logLine(QStringLiteral("🔔 No pending toast"));
    return;
  }
  // Emptied before presenting, so the held toast is shown once even if a slot of changed() calls
  // back in here.
  const PendingToast pending = *std::exchange(m_pending, std::nullopt);
  pictavo::logLine(QStringLiteral("🔔 Showing pending toast: ") + pending.message);
  present(pending.message, pending.filePath, pending.isError);
}

void ToastController::present(const QString& message, const std::optional<QString>& filePath,
                              bool isError) {
  m_message = message;
  m_downloadedFilePath = filePath;
  m_isError = isError;
  m_isShowing = true;
  // The toast never goes from under the pointer; leaving it starts the time.
  if (m_hovered)
    m_timer->cancel();
  else
    scheduleToastDismiss(isError);
  // Emitted even when a toast was already up, so that listeners pick up the new text.
  Q_EMIT changed();
}

void ToastController::scheduleToastDismiss(bool isError) {
  const bool errorDelayApplies = isError && m_timing == Timing::Standard;
  // An error under Standard timing stays 4000 ms; an error under Fixed timing and any normal toast
  // stay 1700 ms.
  m_timer->start(errorDelayApplies ? errorDelay : normalDelay, [this] { hide(); });
}

void ToastController::dismiss() {
  m_timer->cancel();
  hide();
}

void ToastController::hide() {
  const bool wasShowing = m_isShowing;
  m_isShowing = false;
  m_downloadedFilePath.reset();
  m_isError = false;
  m_hovered = false;
  if (wasShowing) Q_EMIT changed();
}

void ToastController::showInFolder() {
  // Copied first, since dismiss() clears the member through hide().
  const std::optional<QString> path = m_downloadedFilePath;
  // Hidden first: the answer may come at once, and its toast stays.
  dismiss();
  if (path)
    platform::showInFolder(*path, this, [this](bool shown) {
      // This error toast carries no path, so it does not offer the folder again.
      if (!shown) showToast(kCouldNotOpenFolder, std::nullopt, true);
    });
}

void ToastController::setHovered(bool hovered) {
  // A hidden toast has no pointer on it; a stale flag would keep the next toast up for good.
  if (!m_isShowing) {
    m_hovered = false;
    return;
  }
  // A repeated report of the same state returns here and does not restart a running delay.
  if (m_hovered == hovered) return;
  // By default an error toast gets 1700 ms once the pointer leaves; with m_kindDelayAfterHover it
  // gets 4000 ms under Standard timing and still 1700 ms under Fixed.
  m_hovered = hovered;
  if (hovered)
    m_timer->cancel();
  else
    scheduleToastDismiss(m_kindDelayAfterHover && m_isError);
}
