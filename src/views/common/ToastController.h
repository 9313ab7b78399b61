#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The toast's one pending auto-dismiss. The default runs on a QTimer; tests hand the controller
// one that runs on a clock of their own, so no test waits in real time.
class ToastTimer {
 public:
  virtual ~ToastTimer() = default;
  // Replaces whatever was armed: fire runs once, delay from now, unless cancelled first.
  virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void cancel() = 0;
  virtual bool isActive() const = 0;
};

// A ToastTimer on a QTimer of the main loop: what the screens use outside tests, also for other
// single pending calls (the history grid's scroll pause).
std::unique_ptr<ToastTimer> makeQtToastTimer();

// The state of one screen's toast, without widgets: what it says, whether it is up, when it
// goes, and the toast held back while the application is inactive. A ToastView draws it.
class ToastController : public QObject {
  Q_OBJECT
 public:
  // Standard: 1.7 s, 4.0 s for an error, held back while the application is inactive.
  // Fixed: 1.7 s whatever the kind, always shown at once (the result modal, the history views).
  enum class Timing { Standard, Fixed };

  static constexpr std::chrono::milliseconds normalDelay{1700};
  static constexpr std::chrono::milliseconds errorDelay{4000};

  explicit ToastController(Timing timing = Timing::Standard, QObject* parent = nullptr);
  ~ToastController() override;

  // Shows the toast now, replacing one already up and restarting its timer, or, while the
  // application is inactive (Standard only), holds it back in place of any toast held before.
  void showToast(const QString& message, const std::optional<QString>& filePath = std::nullopt,
                 bool isError = false);
  // (Re)arms the auto-dismiss: the error delay when isError and the timing is Standard.
  void scheduleToastDismiss(bool isError);
  // Shows the held-back toast, if any; runs on each activation of the application.
  void showPendingToast();
  // Hides the toast at once (the close button); the message keeps its text.
  void dismiss();
  // Reveals the toast's file in the file manager, when it has one, then hides the toast; when
  // neither the file manager nor the folder opened, says so in an error toast.
  void showInFolder();
  static inline const QString kCouldNotOpenFolder = QStringLiteral("Could not open the folder");
  // The pointer rests on the toast (no auto-dismiss) or left it (a fresh normal delay, or the
  // kind's delay with kindDelayAfterHover).
  void setHovered(bool hovered);
  // After the pointer leaves, the shown toast's own full delay runs again (4.0 s for an error
  // under Standard timing) rather than the normal one: the floating panel's rule.
  void setKindDelayAfterHover(bool enabled) { m_kindDelayAfterHover = enabled; }

  Timing timing() const { return m_timing; }
  bool isShowing() const { return m_isShowing; }
  const QString& message() const { return m_message; }
  bool isError() const { return m_isError; }
  const std::optional<QString>& downloadedFilePath() const { return m_downloadedFilePath; }
  // Whether the shown toast offers "Show in Folder": a normal toast with a file path.
  bool offersShowInFolder() const { return !m_isError && m_downloadedFilePath.has_value(); }
  bool isHovered() const { return m_hovered; }
  bool hasPendingToast() const { return m_pending.has_value(); }
  bool isDismissScheduled() const { return m_timer->isActive(); }

  // For tests: the timer of the auto-dismiss, and what says whether the application is active
  // (an empty function restores QGuiApplication's own state).
  void setTimer(std::unique_ptr<ToastTimer> timer);
  void setApplicationActive(std::function<bool()> isActive);

 Q_SIGNALS:
  void changed();

 private:
  struct PendingToast {
    QString message;
    std::optional<QString> filePath;
    bool isError = false;
  };
  bool applicationIsActive() const;
  void present(const QString& message, const std::optional<QString>& filePath, bool isError);
  void hide();

  Timing m_timing;
  bool m_isShowing = false;
  QString m_message;
  bool m_isError = false;
  std::optional<QString> m_downloadedFilePath;
  std::optional<PendingToast> m_pending;
  bool m_hovered = false;
  bool m_kindDelayAfterHover = false;
  std::unique_ptr<ToastTimer> m_timer;
  std::function<bool()> m_isActive;
};
