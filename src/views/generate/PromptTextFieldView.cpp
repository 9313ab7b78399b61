#include "views/generate/PromptTextFieldView.h"

#include <QScrollBar>

#include "views/common/ViewStyle.h"
#include "views/generate/CardOutline.h"
#include "workspace/ModelSession.h"

namespace {
// The scroll bar lies within an invisible frame this wide, so it stays inside the rounded
// corners; the rest of the padding surrounds the text.
constexpr int kBarInset = 5;
}  // namespace

PromptTextFieldView::PromptTextFieldView(ModelSession* session, QWidget* parent)
    : QPlainTextEdit(parent), m_binding(this, [this] { refresh(); }) {
  setFont(viewstyle::systemFont(13));
  // The frame only makes room: its painting is replaced by the card's outline.
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(kBarInset);
  setBackgroundVisible(false);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  document()->setDocumentMargin(0);
  setViewportMargins(kPadding - kBarInset, kPadding - kBarInset, kPadding - kBarInset,
                     kPadding - kBarInset);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumHeight(kMinimumHeight);
  setMaximumHeight(kMaximumHeight);
  connect(this, &QPlainTextEdit::textChanged, this, &PromptTextFieldView::textEdited);
  m_binding.bind(session);
}

void PromptTextFieldView::refresh() {
  ModelSession* s = session();
  const QString prompt = s ? s->prompt() : QString();
  // Most publishes are about other inputs: the text is already the session's, and touching it
  // would move the cursor.
  if (prompt == toPlainText()) return;
  const int position = textCursor().position();
  m_applying = true;
  setPlainText(prompt);
  m_applying = false;
  QTextCursor cursor = textCursor();
  cursor.setPosition(qMin(position, int(prompt.size())));
  setTextCursor(cursor);
}

void PromptTextFieldView::textEdited() {
  if (m_applying) return;
  if (ModelSession* s = session()) s->setPrompt(toPlainText());
}

QSize PromptTextFieldView::sizeHint() const {
  return {QPlainTextEdit::sizeHint().width(), kMinimumHeight};
}

QSize PromptTextFieldView::minimumSizeHint() const {
  return {QPlainTextEdit::minimumSizeHint().width(), kMinimumHeight};
}

bool PromptTextFieldView::event(QEvent* event) {
  if (event->type() != QEvent::Paint) return QPlainTextEdit::event(event);
  drawCardOutline(*this, kCornerRadius);
  return true;
}
