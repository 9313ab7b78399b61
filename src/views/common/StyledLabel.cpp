#include "views/common/StyledLabel.h"

#include <QEvent>

#include "views/common/ViewStyle.h"

StyledLabel::StyledLabel(const QString& text, qreal points, QFont::Weight weight, Tone tone,
                         QWidget* parent)
    : QLabel(text, parent), m_tone(tone) {
  setTextFormat(Qt::PlainText);
  setFont(viewstyle::systemFont(points, weight));
  applyColor();
}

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
  if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) &&
      !m_applying)
    applyColor();
}

void StyledLabel::applyColor() {
  const QWidget* source = parentWidget();
  QColor color;
  if (m_fixed) {
    color = *m_fixed;
  } else {
    color =
        m_tone == Tone::primary ? viewstyle::primaryText(source) : viewstyle::secondaryText(source);
    color = viewstyle::withAlpha(color, m_alpha);
  }
  QPalette p = palette();
  if (p.color(QPalette::WindowText) == color) return;
  m_applying = true;
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::Text, color);
  setPalette(p);
  m_applying = false;
}
