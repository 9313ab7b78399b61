#include "views/generate/PromptTextFieldView.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QtMath>

#include "views/common/ViewStyle.h"
#include "views/generate/CardOutline.h"
#include "workspace/ModelSession.h"

namespace {
// The scroll bar lies within an invisible frame this wide, so it stays inside the rounded
// corners; the rest of the padding surrounds the text.
constexpr int kBarInset = 5;
// Room for the cursor below the last line.
constexpr int kCursorSlack = 2;
}  // namespace

PromptTextFieldView::PromptTextFieldView(ModelSession* session, QWidget* parent)
    : QPlainTextEdit(parent),
      m_binding(
          this, [this] { refresh(); }, SessionBinding::Shows::prompt) {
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
  // Wrapped to the viewport, the text never scrolls sideways: Qt counts a few pixels past the
  // widest line and would shift the text to show the cursor at a line's end, cutting off the
  // start of every line.
  QScrollBar* sideways = horizontalScrollBar();
  connect(sideways, &QScrollBar::rangeChanged, this, [sideways] {
    if (sideways->maximum() != 0) sideways->setMaximum(0);
  });
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kMinimumHeight);
  connect(this, &QPlainTextEdit::textChanged, this, &PromptTextFieldView::textEdited);
  // The layout reports a change of the line count only, not every key.
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          &PromptTextFieldView::fitHeight);
  m_binding.bind(session);
}

void PromptTextFieldView::refresh() {
  ModelSession* s = session();
  const QString prompt = s ? s->prompt() : QString();
  // Usually the session publishes what this box wrote itself: touching the text would move the
  // cursor, and comparing it character by character would cost a full pass per key.
  if (prompt.isSharedWith(m_shown) || prompt == m_shown) return;
  const int position = textCursor().position();
  m_applying = true;
  setPlainText(prompt);
  m_applying = false;
  m_shown = prompt;
  QTextCursor cursor = textCursor();
  cursor.setPosition(qMin(position, int(prompt.size())));
  setTextCursor(cursor);
}

void PromptTextFieldView::textEdited() {
  if (m_applying) return;
  m_shown = toPlainText();
  if (ModelSession* s = session()) s->setPrompt(m_shown);
}

void PromptTextFieldView::setHeightFitting(int padding, int maximum) {
  m_fitPadding = padding;
  m_fitMaximum = maximum;
  fitHeight();
}

void PromptTextFieldView::fitHeight() {
  const qreal line = lineHeight();
  const qreal text = qCeil(laidOutLines(line) * line);
  const int wanted = int(qMin<qreal>(m_fitMaximum, text + 2 * m_fitPadding + kCursorSlack));
  const int fitted = qMax(kMinimumHeight, wanted);
  if (fitted != height() || minimumHeight() != fitted || maximumHeight() != fitted)
    setFixedHeight(fitted);
}

qreal PromptTextFieldView::laidOutLines(qreal lineHeight) const {
  // The document's size counts a block that waits to be laid out again (after a theme or font
  // change) as one line: fitted to that, the box would shrink for a moment and the column
  // around it lose its scroll position. So the blocks are laid out and counted, as far as the
  // box can grow.
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  const qreal needed = (m_fitMaximum - 2.0 * m_fitPadding) / qMax<qreal>(1, lineHeight) + 1;
  qreal lines = 0;
  for (QTextBlock block = document()->firstBlock(); block.isValid() && lines < needed;
       block = block.next()) {
    if (!block.isVisible()) continue;
    layout->blockBoundingRect(block);
    lines += block.layout() ? qMax(1, block.layout()->lineCount()) : 1;
  }
  return qMax<qreal>(1, lines);
}

qreal PromptTextFieldView::lineHeight() const {
  // The layout's own line, which rounds the font's metrics up: those alone fall short by a
  // pixel a line. Asking for the block's rectangle lays it out when it has not been yet.
  const QTextBlock first = document()->firstBlock();
  document()->documentLayout()->blockBoundingRect(first);
  if (const QTextLayout* layout = first.layout(); layout && layout->lineCount() > 0)
    return layout->lineAt(0).height();
  return QFontMetricsF(font()).lineSpacing();
}

void PromptTextFieldView::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  m_wrapWidth = event->size().width();
  // A new width wraps the text anew.
  fitHeight();
}

void PromptTextFieldView::showEvent(QShowEvent* event) {
  QPlainTextEdit::showEvent(event);
  // Made for a tab that already holds a long prompt (another model's column, say), the box
  // grows while it is still hidden, and the scroll bar that comes with it narrows the viewport
  // without a resize reaching the editor: the text would stay wrapped for the width without the
  // bar and run under it. It wraps anew for the room it shows with.
  if (viewport()->width() != m_wrapWidth) {
    QResizeEvent resize(viewport()->size(), QSize());
    resizeEvent(&resize);
  }
}

QSize PromptTextFieldView::sizeHint() const {
  return {QPlainTextEdit::sizeHint().width(), minimumHeight()};
}

QSize PromptTextFieldView::minimumSizeHint() const {
  return {QPlainTextEdit::minimumSizeHint().width(), minimumHeight()};
}

bool PromptTextFieldView::event(QEvent* event) {
  if (event->type() != QEvent::Paint) return QPlainTextEdit::event(event);
  drawCardOutline(*this, kCornerRadius);
  return true;
}
