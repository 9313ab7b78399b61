/*
 * Wraps a frameless line edit in a bar that fades in and out with the pointer. Two inputs drive
 * the look: m_hover, an animated value from 0 to 1, and m_focused, which follows the field's own
 * focus events through the event filter. Either change, like a change of text, updates the field's
 * opacity effect and repaints the box and placeholder behind it. Focus requests go to the field
 * first, and m_focused changes only when the resulting event arrives.
 */
#include "views/generate/AtlasSearchBar.h"

#include <QEvent>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/ModelPickerRules.h"

namespace {
constexpr int kPadX = 20;
constexpr int kPadY = 9;
constexpr qreal kRadius = 10;
const QString kPlaceholder = QStringLiteral("Search models");
}  // namespace

AtlasSearchBar::AtlasSearchBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_Hover);
  m_field = new QLineEdit(this);
  m_field->setFrame(false);
  m_field->setAlignment(Qt::AlignCenter);
  m_field->setFont(viewstyle::systemFont(14));
  m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
  // Reached by a click, not by the window's first Tab stop: it starts without focus.
  m_field->setFocusPolicy(Qt::ClickFocus);
  m_field->installEventFilter(this);
  m_fieldOpacity = new QGraphicsOpacityEffect(m_field);
  m_field->setGraphicsEffect(m_fieldOpacity);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
  layout->addWidget(m_field);
  // The bar's own look is updated before the signal goes out. It fires for setText() as well as
  // for typing.
  connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
    refreshField();
    update();
    Q_EMIT textChanged(text);
  });
  m_hoverAnimation.setDuration(150);
  m_hoverAnimation.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_hover = v.toReal();
    refreshField();
    update();
  });
  applyFieldPalette();
  refreshField();
}

QString AtlasSearchBar::text() const { return m_field->text(); }

void AtlasSearchBar::setText(const QString& text) {
  // Setting the same text again would move the cursor to the end, so an owner echoing typed text
  // back must not reach the field.
  if (text != m_field->text()) m_field->setText(text);
}

void AtlasSearchBar::setFocused(bool focused) {
  if (focused == m_focused) return;
  // The field's focus events report the change.
  if (focused)
    m_field->setFocus(Qt::OtherFocusReason);
  else
    m_field->clearFocus();
}

// Watches the field's focus without consuming the event, which still goes on to the field. After a
// focus loss that was ignored here, the returning FocusIn finds m_focused already true and emits
// nothing.
bool AtlasSearchBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_field) {
    if (event->type() == QEvent::FocusIn) {
      fieldFocusChanged(true);
    } else if (event->type() == QEvent::FocusOut) {
      // The window going to the back keeps the field as its focus; that is no change.
      const auto reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        fieldFocusChanged(false);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void AtlasSearchBar::fieldFocusChanged(bool focused) {
  if (focused == m_focused) return;
  // Stored before the signal, so a listener that answers with setFocused() of the same value
  // returns at once.
  m_focused = focused;
  refreshField();
  update();
  Q_EMIT focusChanged(focused);
}

bool AtlasSearchBar::showsPlaceholder() const { return m_field->text().isEmpty() && !m_focused; }

// Text or focus makes the field fully opaque; otherwise it follows the hover fade, so an empty,
// unfocused field is invisible at m_hover 0.
qreal AtlasSearchBar::fieldOpacity() const {
  if (m_focused || !m_field->text().isEmpty()) return 1.0;
  return m_hover;
}

void AtlasSearchBar::refreshField() { m_fieldOpacity->setOpacity(fieldOpacity()); }

QSize AtlasSearchBar::sizeHint() const { return {200, m_field->sizeHint().height() + 2 * kPadY}; }

// Starts from the present value rather than from an end point, so reversing midway does not jump:
// leaving at 0.4 fades from 0.4 to 0.
void AtlasSearchBar::setHovered(bool hovered) {
  m_hovered = hovered;
  m_hoverAnimation.stop();
  m_hoverAnimation.setStartValue(m_hover);
  m_hoverAnimation.setEndValue(hovered ? 1.0 : 0.0);
  m_hoverAnimation.start();
}

void AtlasSearchBar::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setHovered(true);
}

void AtlasSearchBar::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHovered(false);
}

void AtlasSearchBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The text colour is copied from this widget's palette, so it must be copied again when that
  // changes. Setting the field's palette does not send this event back to the bar.
  if (event->type() == QEvent::PaletteChange) applyFieldPalette();
}

void AtlasSearchBar::applyFieldPalette() {
  // The field draws no box of its own, in any theme.
  QPalette p = m_field->palette();
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Text, palette().color(QPalette::WindowText));
  m_field->setPalette(p);
}

void AtlasSearchBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Under the pointer or focused: a faint gray box with a hairline.
  const qreal lit = m_focused ? 1.0 : m_hover;
  if (lit > 0) {
    QColor fill = generatecolors::systemColor(generatecolors::SystemColor::gray).resolved(this);
    fill.setAlphaF(float(0.09 * lit));
    QColor border = viewstyle::withAlpha(viewstyle::primaryText(this), 0.06 * lit);
    painter.setPen(QPen(border, 0.5));
    painter.setBrush(fill);
    // Inset by half the 0.5 pen width, so the hairline stays inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), kRadius, kRadius);
  }
  // Drawn by the bar itself, with the field's font size and margins, and visible through the
  // field's transparent base.
  if (showsPlaceholder() && m_hover > 0) {
    painter.setFont(viewstyle::systemFont(14));
    painter.setPen(viewstyle::withAlpha(viewstyle::secondaryText(this), 0.6 * m_hover));
    painter.drawText(QRectF(rect()).adjusted(kPadX, kPadY, -kPadX, -kPadY), Qt::AlignCenter,
                     kPlaceholder);
  }
}
