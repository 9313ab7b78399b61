/*
 * Keeps a label's text colour in step with the palette around it. The setters store a tone, an
 * alpha or a fixed colour and then call applyColor, which writes the result into the label's own
 * palette; changeEvent runs it again when the palette or the parent changes.
 */
#include "views/common/StyledLabel.h"

#include <QApplication>
#include <QEvent>

#include "views/common/ViewStyle.h"

StyledLabel::StyledLabel(const QString& text, qreal points, QFont::Weight weight, Tone tone,
                         QWidget* parent)
    : QLabel(text, parent), m_tone(tone) {
  // Markup in the text is shown as typed.
  setTextFormat(Qt::PlainText);
  setFont(viewstyle::systemFont(points, weight));
  applyColor();
}

// The label comes back without a parent, so the caller has to give it one or delete it.
StyledLabel* StyledLabel::white(const QString& text, qreal points, QFont::Weight weight,
                                qreal alpha) {
  auto* label = new StyledLabel(text, points, weight);
  label->setFixedColor(viewstyle::withAlpha(QColor(Qt::white), alpha));
  return label;
}

void StyledLabel::setTone(Tone tone) {
  m_tone = tone;
  applyColor();
}

void StyledLabel::setFixedColor(const QColor& color) {
  m_fixed = color;
  applyColor();
}

void StyledLabel::setToneAlpha(qreal alpha) {
  m_alpha = alpha;
  applyColor();
}

QColor StyledLabel::textColor() const { return palette().color(QPalette::WindowText); }

void StyledLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // The setPalette call in applyColor itself raises PaletteChange; m_applying keeps that from
  // starting another round.
  if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) &&
      !m_applying)
    applyColor();
}

void StyledLabel::applyColor() {
  // The colours come from the parent's palette, because this label's own already holds the ones
  // written by an earlier run.
  const QWidget* source = parentWidget();
  const QPalette from = source ? source->palette() : QApplication::palette();
  // Each colour group from its own group of the palette drawn in, so that a disabled row dims
  // its label, whatever the order its enabling and the theme's changes came in.
  QPalette p = palette();
  bool changed = false;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    QColor color;
    // A fixed colour goes to all three groups as it is, so neither m_alpha nor disabling the label
    // alters it.
    if (m_fixed) {
      color = *m_fixed;
    } else {
      color = m_tone == Tone::primary ? viewstyle::primaryText(from, group)
                                      : viewstyle::secondaryText(from, group);
      color = viewstyle::withAlpha(color, m_alpha);
    }
    if (p.color(group, QPalette::WindowText) == color && p.color(group, QPalette::Text) == color)
      continue;
    p.setColor(group, QPalette::WindowText, color);
    p.setColor(group, QPalette::Text, color);
    changed = true;
  }
  if (!changed) return;
  m_applying = true;
  setPalette(p);
  m_applying = false;
}
