#pragma once

#include "views/generate/PromptTextFieldView.h"

class FloatingPanelHost;

// The panel's prompt box: the session's prompt, written at every keystroke, untrimmed and of
// any length, on the rounded material fill. It is at least 80 high and grows with its text,
// since the panel's column scrolls as a whole.
class FloatingPromptField : public PromptTextFieldView {
  Q_OBJECT
 public:
  static inline const QString placeholder = QStringLiteral("Describe your image...");
  static constexpr int kPadding = 8;
  static constexpr qreal kCornerRadius = 5;

  explicit FloatingPromptField(FloatingPanelHost& host, QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;
};
