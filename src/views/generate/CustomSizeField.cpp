/*
 * Puts a borderless line edit inside a painted outline and relays its typing. setActive() switches
 * input, cursor and dimming together, so the three agree.
 */
#include "views/generate/CustomSizeField.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>

#include "views/common/ViewStyle.h"
#include "views/generate/CardOutline.h"

CustomSizeField::CustomSizeField(const QString& placeholder, QWidget* parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_dim(new QGraphicsOpacityEffect(this)) {
  m_edit->setPlaceholderText(placeholder);
  m_edit->setFont(viewstyle::systemFont(12));
  m_edit->setAlignment(Qt::AlignCenter);
  m_edit->setFrame(false);
  m_edit->setFixedWidth(kTextWidth);
  // No fill: the column shows through, inside the outline.
  QPalette clear = m_edit->palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  m_edit->setPalette(clear);
  m_edit->setAutoFillBackground(false);
  m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(kPaddingH, kPaddingV, kPaddingH, kPaddingV);
  layout->addWidget(m_edit);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_dim->setOpacity(kDimmedOpacity);
  // The effect starts switched off to match m_active, which starts true; its opacity is fixed and
  // only enabling it dims the field.
  m_dim->setEnabled(false);
  setGraphicsEffect(m_dim);
  // QLineEdit emits this for user edits only, so setText() stays silent.
  connect(m_edit, &QLineEdit::textEdited, this, &CustomSizeField::textEdited);
}

QString CustomSizeField::text() const { return m_edit->text(); }

void CustomSizeField::setText(const QString& text) {
  // While the user types, the same text may come back from the owner; leaving it alone keeps the
  // cursor and selection.
  if (m_edit->text() == text) return;
  const int position = m_edit->cursorPosition();
  m_edit->setText(text);
  // With the cursor at 4 in "1024", a new text "512" puts it at 3, the end.
  m_edit->setCursorPosition(qMin(position, int(text.size())));
}

void CustomSizeField::setActive(bool active) {
  m_active = active;
  m_edit->setEnabled(active);
  // A disabled widget clears the pointer's shape, so the field lets the pointer through to this
  // outline, which shows the not-allowed cursor.
  m_edit->setAttribute(Qt::WA_TransparentForMouseEvents, !active);
  if (active)
    setCursor(Qt::IBeamCursor);
  else
    setCursor(Qt::ForbiddenCursor);
  m_dim->setEnabled(!active);
  update();
}

qreal CustomSizeField::opacity() const { return m_dim->isEnabled() ? m_dim->opacity() : 1.0; }

void CustomSizeField::paintEvent(QPaintEvent*) { drawCardOutline(*this, kCornerRadius); }
