#pragma once

#include <QPlainTextEdit>

#include "views/generate/SessionBinding.h"

class ModelSession;

// The prompt editor of the input column: writes the session's prompt as the user types and
// shows the session's prompt when it changes elsewhere (an example, Clear). Other changes the
// session publishes leave the text, the cursor and the focus alone. The box asks for 80 px and
// never takes more than 150; longer text scrolls inside.
class PromptTextFieldView : public QPlainTextEdit {
  Q_OBJECT
 public:
  static constexpr int kMinimumHeight = 80;
  static constexpr int kMaximumHeight = 150;
  static constexpr int kPadding = 12;
  static constexpr qreal kCornerRadius = 6;

  explicit PromptTextFieldView(ModelSession* session, QWidget* parent = nullptr);

  ModelSession* session() const { return m_binding.session(); }
  void setSession(ModelSession* session) { m_binding.bind(session); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;

 private:
  void refresh();
  void textEdited();

  SessionBinding m_binding;
  bool m_applying = false;
};
