/*
 * Keeps a read-only text widget as tall as its wrapped text and in step with the palette's label
 * colour. A resize measures the text at the new width and fixes the height to match, while a paint
 * compares the stored colour with the current one and recolours only when they differ.
 */
#include "views/history/SelectablePromptText.h"

#include <QResizeEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>
#include <memory>

#include "views/common/ViewStyle.h"

SelectablePromptText::SelectablePromptText(const QString& text, qreal points, QWidget* parent)
    : QTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setFont(viewstyle::systemFont(points));
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  document()->setDocumentMargin(0);
  setPlainText(text);
  applyColors();
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

int SelectablePromptText::heightForWidth(int width) const {
  // Measured on a clone, since setting the text width on the live document would lay out the
  // visible text again.
  std::unique_ptr<QTextDocument> doc(document()->clone());
  doc->setTextWidth(width);
  // Rounded up so that a height of 40.2 gives 41 and the last line is not cut.
  return int(std::ceil(doc->size().height()));
}

QSize SelectablePromptText::sizeHint() const {
  return {200, heightForWidth(width() > 0 ? width() : 200)};
}

void SelectablePromptText::paintEvent(QPaintEvent* event) {
  // The text takes the palette's label colour at paint time, also after a theme switch.
  if (m_color != viewstyle::primaryText(parentWidget())) applyColors();
  QTextEdit::paintEvent(event);
}

void SelectablePromptText::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  const int h = heightForWidth(event->size().width());
  // Fixing the height causes another resize event; the width is unchanged then, so the heights
  // match and the recursion ends.
  if (h != height()) setFixedHeight(h);
}

void SelectablePromptText::applyColors() {
  // Stored so that the check in paintEvent finds no difference next time.
  m_color = viewstyle::primaryText(parentWidget());
  QPalette p = palette();
  p.setColor(QPalette::Text, m_color);
  p.setColor(QPalette::Base, QColor(0, 0, 0, 0));
  setPalette(p);
  // The document keeps a colour of its own for text already laid out; give it the new one.
  QTextCursor all(document());
  all.select(QTextCursor::Document);
  QTextCharFormat format;
  format.setForeground(m_color);
  all.mergeCharFormat(format);
}
