#pragma once

#include <QPlainTextEdit>
#include <QString>

#include "views/generate/SessionBinding.h"

class ModelSession;

// The prompt editor of the input column: writes the session's prompt as the user types and
// shows the session's prompt when it changes elsewhere (an example, Clear). Other changes the
// session publishes leave the text, the cursor and the focus alone. The box is 80 px high at
// least, grows with its text up to 150, and longer text scrolls inside.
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
  // The height the box takes for its text: the text's lines, `padding` above and below, kept
  // between the minimum and `maximum`.
  void setHeightFitting(int padding, int maximum);
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void textEdited();
  void fitHeight();
  qreal lineHeight() const;
  qreal laidOutLines(qreal lineHeight) const;

  SessionBinding m_binding;
  // The text the box shows, shared with the session's prompt once written: telling whether the
  // session's prompt is already shown then costs nothing, however long it is.
  QString m_shown;
  bool m_applying = false;
  int m_fitPadding = kPadding;
  int m_fitMaximum = kMaximumHeight;
  // The viewport width the text was last wrapped for.
  int m_wrapWidth = -1;
};
