#pragma once

#include <QLabel>

// The cancellation answer: one text whose middle run points to the settings window's
// subscription entry, in blue and medium weight.
class CancelAnswerView : public QLabel {
  Q_OBJECT
 public:
  explicit CancelAnswerView(QWidget* parent = nullptr);

  static inline const QString lead =
      QStringLiteral("Absolutely. You can cancel your subscription at any time from ");
  static inline const QString emphasised = QStringLiteral("Settings → Manage Subscription");
  static inline const QString tail = QStringLiteral(
      ". Your plan will remain active until the end of your current billing period.");
};
