/*
 * Paints the model picker's buttons: tabs, subtype chips and a close button. The shared base keeps
 * the selected and hovered flags and calls a hook after changing either; by default the hook
 * repaints. The chip overrides both hooks to start an animation, whose steps store a value from 0
 * to 1 and request the repaint that reads it. The flags thus hold the target state, and the
 * animated values what is on screen.
 */
#include "views/generate/ModelPickerButtons.h"

#include <QFontMetricsF>
#include <QPainter>

#include "platform/Symbols.h"
#include "services/AdaptiveColor.h"
#include "services/SettingsManager.h"
#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/ModelPickerRules.h"

namespace {

// Primary in the light appearance, white in the dark one.
QColor labelColor(const QWidget* widget) {
  return AdaptiveColor::isDark(widget->palette()) ? QColor(Qt::white)
                                                  : viewstyle::primaryText(widget);
}

QFont titleFont(qreal points, bool selected) {
  return viewstyle::systemFont(points, selected ? QFont::DemiBold : QFont::Medium);
}

QSize paddedText(const QString& text, const QFont& font, int padX, int padY) {
  const QFontMetricsF metrics(font);
  // The width is rounded up, with 1 to spare: text 40.2 wide with a padding of 18 gives 41 + 36 +
  // 1 = 78.
  return {qCeil(metrics.horizontalAdvance(text)) + 2 * padX + 1,
          qCeil(metrics.height()) + 2 * padY};
}

// An eased value kept in `value`, repainting its owner at every step.
void setUpAnimation(QVariantAnimation& animation, qreal& value, int ms, QWidget* owner) {
  animation.setDuration(ms);
  animation.setEasingCurve(QEasingCurve::InOutQuad);
  // The lambda holds references to the value and its owner, so the value must live as long as the
  // animation. Here both are members of the owner, which is also the connection's context.
  QObject::connect(&animation, &QVariantAnimation::valueChanged, owner,
                   [owner, &value](const QVariant& v) {
                     value = v.toReal();
                     owner->update();
                   });
}

void animateTo(QVariantAnimation& animation, qreal from, qreal target) {
  // Starts at the value now on screen, so a reversal does not jump: deselecting at 0.4 runs from
  // 0.4 to 0, again over the full duration.
  animation.stop();
  animation.setStartValue(from);
  animation.setEndValue(target);
  animation.start();
}

}  // namespace

PickerTitleButton::PickerTitleButton(const QString& title, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), m_selected(isSelected) {
  setText(title);
  setAttribute(Qt::WA_Hover);
}

void PickerTitleButton::setSelected(bool selected) {
  // Setting the same state again must not restart a running animation.
  if (m_selected == selected) return;
  m_selected = selected;
  updateGeometry();
  // Called after the flag is set, because the overrides read isSelected to find their target.
  selectionChanged();
}

void PickerTitleButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  m_hovered = true;
  hoverChanged();
}

void PickerTitleButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  m_hovered = false;
  hoverChanged();
}

// Measured in the selected, heavier font whatever the state, so selecting a tab does not shift its
// neighbours.
QSize TabButton::sizeHint() const { return paddedText(text(), titleFont(13, true), 18, 10); }

void TabButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(titleFont(13, isSelected()));
  painter.setPen(labelColor(this));
  painter.drawText(rect(), Qt::AlignCenter, text());
  QColor border = Qt::transparent;
  if (isSelected())
    border = SettingsManager::highlightFill().resolved(this);
  else if (isHovered())
    border = SettingsManager::hairlineBorder().resolved(this);
  painter.setPen(QPen(border, 1));
  painter.setBrush(Qt::NoBrush);
  // The half-pixel inset keeps the 1 pixel pen inside the widget. Without it the outer half of the
  // line would be clipped.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
}

SubtypeButton::SubtypeButton(const QString& title, bool isSelected, QWidget* parent)
    : PickerTitleButton(title, isSelected, parent) {
  // The base constructor sets the flag without calling the hook, so the value is set here: a chip
  // created as selected appears filled at once, without easing in.
  m_selectionValue = isSelected ? 1.0 : 0.0;
  setUpAnimation(m_selection, m_selectionValue, 200, this);
  setUpAnimation(m_hover, m_hoverValue, 150, this);
}

void SubtypeButton::selectionChanged() {
  animateTo(m_selection, m_selectionValue, isSelected() ? 1.0 : 0.0);
}

void SubtypeButton::hoverChanged() { animateTo(m_hover, m_hoverValue, isHovered() ? 1.0 : 0.0); }

QSize SubtypeButton::sizeHint() const { return paddedText(text(), titleFont(12, true), 14, 7); }

void SubtypeButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal selected = m_selectionValue;
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = box.height() / 2;
  QColor fill = QColor::fromRgbF(0.04f, 0.52f, 1.0f, 1.0f);
  // The easing curve does not overshoot, so this stays a valid alpha between 0 and 1.
  fill.setAlphaF(float(selected));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, radius, radius);
  // The outline fades out as the capsule fills.
  QColor border =
      generatecolors::blend(SettingsManager::faintFill().resolved(this),
                         SettingsManager::hairlineBorder().resolved(this), m_hoverValue);
  // At a selection value of 0.25 the fill has alpha 0.25 and the outline keeps 0.75 of its own.
  border.setAlphaF(float(border.alphaF() * (1.0 - selected)));
  painter.setPen(QPen(border, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(box, radius, radius);
  // The weight switches at once with the flag, while the colours follow the eased value.
  painter.setFont(titleFont(12, isSelected()));
  painter.setPen(generatecolors::blend(labelColor(this), QColor(Qt::white), selected));
  painter.drawText(rect(), Qt::AlignCenter, text());
}

PickerCloseButton::PickerCloseButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(sizeHint());
}

void PickerCloseButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The tertiary label colour: the text colour at about a quarter.
  const QColor tertiary = viewstyle::withAlpha(viewstyle::primaryText(this), 0.26);
  const QPixmap symbol =
      Symbols::pixmap(QStringLiteral("xmark.circle.fill"), size(), tertiary, devicePixelRatioF());
  painter.drawPixmap(QRectF(rect()), symbol, QRectF(symbol.rect()));
}
