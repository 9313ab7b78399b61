/*
 * Draws a button by hand on top of QAbstractButton, which supplies the clicks and the text. The
 * setters defined here store look and content, then ask for a repaint or a new layout, and
 * paintEvent lays spinner, leading symbol, title and trailing symbol in one centred row. Enter,
 * leave and enabled changes reach the hover fade through setHovered, while setBusy runs the timer
 * that turns the spinner. sizeHint adds up its widths separately, so a changed gap in paintEvent
 * has to be matched there.
 */
#include "views/common/PaintedButton.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QtMath>

#include "platform/Symbols.h"
#include "views/common/BusyIndicator.h"
#include "views/generate/GenerateColors.h"

PaintedButton::PaintedButton(const QString& title, QWidget* parent)
    : QAbstractButton(parent), m_hover(this, 150, QEasingCurve::OutQuad) {
  setText(title);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  m_spin.setInterval(50);
  // Twelve steps of 30 degrees at 50 ms make one turn in 600 ms; from 330 the modulo brings the
  // angle back to 0.
  connect(&m_spin, &QTimer::timeout, this, [this] {
    m_angle = (m_angle + 30) % 360;
    update();
  });
}

void PaintedButton::setTitleFont(const QFont& font) {
  setFont(font);
  updateGeometry();
}

void PaintedButton::setFill(const QColor& fill, const QColor& hoverFill) {
  m_fill = fill;
  m_hoverFill = hoverFill.isValid() ? hoverFill : fill;
  update();
}

void PaintedButton::setFill(std::function<QColor(const QWidget*, bool)> fill) {
  // paintEvent asks this function before the two fixed colours, so it overrides them while set; an
  // empty function gives the choice back to them.
  m_fillFn = std::move(fill);
  update();
}

void PaintedButton::setTextColor(const QColor& color) {
  m_text = color;
  update();
}

void PaintedButton::setTextColor(std::function<QColor(const QWidget*)> color) {
  m_textFn = std::move(color);
  update();
}

void PaintedButton::setLeadingSymbol(const QString& symbol, qreal points, qreal spacing) {
  m_leadingSymbol = symbol;
  m_leadingPoints = points;
  m_leadingSpacing = spacing;
  updateGeometry();
}

void PaintedButton::setTrailingSymbol(const QString& symbol, qreal points) {
  m_symbol = symbol;
  m_symbolPoints = points;
  updateGeometry();
}

void PaintedButton::setBusy(bool busy) {
  if (m_busy == busy) return;
  m_busy = busy;
  busy ? m_spin.start() : m_spin.stop();
  update();
}

void PaintedButton::setPadding(int horizontal, int vertical) {
  m_padX = horizontal;
  m_padY = vertical;
  updateGeometry();
}

QSize PaintedButton::sizeHint() const {
  const QFontMetrics fm(font());
  int width = fm.horizontalAdvance(text());
  // The 6 is the gap before the symbol. A title 60 wide with a 13 point symbol and the default
  // padding of 12 asks for 60 + 6 + 13 + 24 = 103.
  if (!m_symbol.isEmpty()) width += 6 + qRound(m_symbolPoints);
  if (!m_leadingSymbol.isEmpty()) width += qCeil(m_leadingPoints + m_leadingSpacing);
  return {width + 2 * m_padX, fm.height() + 2 * m_padY};
}

void PaintedButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  setHovered(true);
}

void PaintedButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  setHovered(false);
}

void PaintedButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) {
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Disabling has to end the hover here; setHovered refuses to switch it on while disabled but
    // lets it go off in either state.
    if (!isEnabled()) setHovered(false);
  }
}

void PaintedButton::setHovered(bool hovered) {
  if (hovered && !isEnabled()) return;
  m_hover.set(hovered);
}

qreal PaintedButton::hoverProgress() const { return m_hover.progress(); }

void PaintedButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal t = hoverProgress();
  const QRectF box = rect();
  // The fill switches at once with the hover state; the eased progress t drives the arrow and the
  // title's shift below.
  const QColor fill = m_fillFn         ? m_fillFn(this, m_hover.isOn())
                      : m_hover.isOn() ? m_hoverFill
                                       : m_fill;
  if (fill.isValid()) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, m_radius, m_radius);
  }
  if (m_focusRing && hasFocus()) {
    QColor ring = generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(this);
    ring.setAlphaF(0.7f);
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    // The 2 wide pen straddles its path, so an inset of 1 keeps the ring inside the widget, and a
    // radius smaller by 1 keeps its outer edge on the fill's corner.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), qMax<qreal>(0, m_radius - 1),
                      qMax<qreal>(0, m_radius - 1));
  }
  const QColor ink = m_textFn           ? m_textFn(this)
                     : m_text.isValid() ? m_text
                                        : palette().color(QPalette::WindowText);
  // At most 16, with 2 left free above and below: a button 18 high gets a spinner of 14.
  const qreal spinner = qMin<qreal>(16, box.height() - 4);
  if (m_busy && !m_busyKeepsTitle) {
    BusyIndicator::paintArc(
        p, QRectF(box.center() - QPointF(spinner / 2, spinner / 2), QSizeF(spinner, spinner)), ink,
        m_angle);
    return;
  }
  QFont f = font();
  if (m_underlineOnHover && m_hover.isOn()) f.setUnderline(true);
  p.setFont(f);
  p.setPen(ink);
  const QFontMetricsF fm(f);
  const qreal symbolWidth = m_symbol.isEmpty() ? 0 : m_symbolPoints + 6;
  const qreal titleWidth = fm.horizontalAdvance(text());
  const qreal busyWidth = m_busy ? spinner + 8 : 0;
  const qreal leadingWidth = m_leadingSymbol.isEmpty() ? 0 : m_leadingPoints + m_leadingSpacing;
  // Starts half the row's width left of the centre. In a button 200 wide, a 60 title with a 13
  // symbol makes 79, so x is 100 - 39.5 = 60.5.
  qreal x = box.center().x() - (busyWidth + leadingWidth + titleWidth + symbolWidth) / 2;
  if (m_busy) {
    BusyIndicator::paintArc(p, QRectF(x, box.center().y() - spinner / 2, spinner, spinner), ink,
                            m_angle);
    x += busyWidth;
  }
  if (m_hoverArrow) {
    x += 6 * t;
    const int arrowSize = 14;
    // The arrow's place counts from the left edge, not from x: t = 0 gives 28, 0.5 gives 34 and 1
    // gives 40.
    const QRectF arrow(40 - 12 * (1 - t), box.center().y() - arrowSize / 2.0, arrowSize, arrowSize);
    p.setOpacity(t);
    p.drawPixmap(arrow.topLeft(),
                 Symbols::pixmap(QStringLiteral("arrow.right"), QSize(arrowSize, arrowSize), ink,
                                 devicePixelRatioF()));
    p.setOpacity(1);
  }
  if (!m_leadingSymbol.isEmpty()) {
    const int s = qRound(m_leadingPoints);
    p.drawPixmap(QPointF(x, box.center().y() - s / 2.0),
                 Symbols::pixmap(m_leadingSymbol, QSize(s, s), ink, devicePixelRatioF()));
    x += leadingWidth;
  }
  const QRectF titleBox(x, box.top(), titleWidth + 1, box.height());
  p.drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeft, text());
  if (!m_symbol.isEmpty()) {
    const int s = qRound(m_symbolPoints);
    p.drawPixmap(QPointF(titleBox.right() + 6, box.center().y() - s / 2.0),
                 Symbols::pixmap(m_symbol, QSize(s, s), ink, devicePixelRatioF()));
  }
}
