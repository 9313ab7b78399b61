/*
 * Lays out a one-row header by hand instead of with a Qt layout: a back button at the left edge,
 * added buttons packed against the right edge, and a text between them. Adding a button, setting
 * the text, resizing, and a font or style change end in the same placement pass, which works
 * everything out again from the current size hints. The full text is kept apart from the label,
 * which holds only the elided form, so widening the row brings the cut words back.
 */
#include "views/floating/FloatingScreenHeader.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <algorithm>

#include "views/common/CircleIconButton.h"
#include "views/common/StyledLabel.h"
#include "views/floating/FloatingButtonLabels.h"
#include "views/floating/FloatingDetailStyle.h"

namespace {
constexpr int kGap = 8;
}

FloatingScreenHeader::FloatingScreenHeader(int buttonSpacing, QWidget* parent)
    : QWidget(parent),
      m_spacing(buttonSpacing),
      m_back(backButtonLabel(this)),
      m_label(new StyledLabel(QString(), 11, QFont::Medium, StyledLabel::Tone::secondary, this)) {
  m_back->setObjectName(QStringLiteral("backButton"));
  m_label->setObjectName(QStringLiteral("headerText"));
  m_label->setAlignment(Qt::AlignCenter);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

CircleIconButton* FloatingScreenHeader::addButton(const QString& symbol, const QString& toolTip,
                                                  const QString& objectName) {
  CircleIconButton* button = floatingdetail::headerButton(symbol, toolTip, this);
  button->setObjectName(objectName);
  m_buttons.append(button);
  place();
  return button;
}

void FloatingScreenHeader::setText(const QString& text) {
  m_text = text;
  m_label->setToolTip(text);
  place();
}

QSize FloatingScreenHeader::sizeHint() const {
  int h = std::max(m_back->sizeHint().height(), m_label->sizeHint().height());
  for (auto* b : m_buttons) h = std::max(h, b->sizeHint().height());
  return {360, h};
}

QSize FloatingScreenHeader::minimumSizeHint() const { return {0, sizeHint().height()}; }

void FloatingScreenHeader::resizeEvent(QResizeEvent*) { place(); }

void FloatingScreenHeader::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) place();
}

void FloatingScreenHeader::place() {
  // A row of height 0 is laid out at its hinted height, which keeps the centring offsets from
  // going negative.
  const int h = height() > 0 ? height() : sizeHint().height();
  const QSize back = m_back->sizeHint();
  m_back->setGeometry(0, (h - back.height()) / 2, back.width(), back.height());
  int right = width();
  // Runs from the last button to the first, so the one added first ends up leftmost. In a 360-wide
  // row, two 24-wide buttons with spacing 8 land at x 336 and 304.
  for (int i = int(m_buttons.size()) - 1; i >= 0; --i) {
    const QSize s = m_buttons[i]->sizeHint();
    right -= s.width();
    m_buttons[i]->setGeometry(right, (h - s.height()) / 2, s.width(), s.height());
    if (i > 0) right -= m_spacing;
  }
  // Centred over the row while it fits there; else in the room between the buttons.
  const int lower = back.width() + kGap;
  const int upper = right - kGap;
  const int room = std::max(0, upper - lower);
  const QFontMetrics metrics(m_label->font());
  const QString shown = metrics.elidedText(m_text, Qt::ElideRight, room);
  const int textWidth = std::min(room, metrics.horizontalAdvance(shown) + 2);
  int x = (width() - textWidth) / 2;
  // std::clamp needs its low bound not above its high one. With no room left, upper - textWidth
  // falls below lower, and the inner max then pins an empty label at lower.
  x = std::clamp(x, lower, std::max(lower, upper - textWidth));
  m_label->setText(shown);
  m_label->setVisible(!m_text.isEmpty());
  m_label->setGeometry(x, 0, textWidth, h);
}
