/*
 * Paints and sizes an icon-and-title button and runs a stored callback when it is clicked. The
 * look is not stored: the paint handler asks the colour methods afresh, and they derive it from
 * the primary and disabled flags, the hover state and the palette. Disabled is tested ahead of
 * primary, so a disabled primary button takes the grey look, border included. The size hint and
 * the paint handler share the same padding, icon and spacing constants and must change together.
 */
#include "views/generate/MetalButton.h"

#include <QFontMetricsF>
#include <QPainter>

#include "platform/Symbols.h"
#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"

namespace {
constexpr qreal kPadX = 14;
constexpr qreal kPadY = 9;
constexpr qreal kSpacing = 7;
constexpr qreal kIcon = 13;
constexpr qreal kRadius = 7;
}  // namespace

MetalButton::MetalButton(const QString& title, const QString& icon, bool isPrimary, bool isDisabled,
                         std::function<void()> action, QWidget* parent)
    : HoverButton(parent), m_icon(icon), m_isPrimary(isPrimary), m_action(std::move(action)) {
  setText(title);
  setFont(viewstyle::systemFont(13, QFont::Medium));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setIsDisabled(isDisabled);
  // The callback is read at click time, so setAction takes effect without reconnecting, and an
  // empty one makes the click do nothing.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (!m_isDisabled && m_action) m_action();
  });
}

void MetalButton::setTitle(const QString& title) {
  setText(title);
  updateGeometry();
}

void MetalButton::setIcon(const QString& icon) {
  m_icon = icon;
  update();
}

void MetalButton::setPrimary(bool primary) {
  m_isPrimary = primary;
  update();
}

// The colours follow this flag and not Qt's enabled state, so calling setEnabled alone would leave
// the old look.
void MetalButton::setIsDisabled(bool disabled) {
  m_isDisabled = disabled;
  setEnabled(!disabled);
  update();
}

bool MetalButton::acceptsHover(bool) const { return !m_isDisabled; }

// The disabled look is its own fade of the normal text, not the palette's disabled colour faded
// once more.
QColor MetalButton::ink() const { return palette().color(QPalette::Active, QPalette::WindowText); }

QColor MetalButton::contentColor() const {
  if (m_isDisabled) return viewstyle::withAlpha(ink(), 0.55 * 0.5);
  return m_isPrimary ? QColor(Qt::white) : ink();
}

QColor MetalButton::backgroundColor() const {
  const QColor primary = ink();
  if (m_isDisabled) return viewstyle::withAlpha(primary, 0.03);
  if (m_isPrimary) return generatecolors::accentBlue(isHovered());
  return viewstyle::withAlpha(primary, isHovered() ? 0.08 : 0.04);
}

QColor MetalButton::borderColor() const {
  if (m_isPrimary && !m_isDisabled) return QColor();
  return viewstyle::withAlpha(ink(), m_isDisabled ? 0.05 : 0.1);
}

qreal MetalButton::shadowOpacity() const {
  if (m_isDisabled) return 0.02;
  return m_isPrimary ? 0.1 : 0.05;
}

QSize MetalButton::sizeHint() const {
  const QFontMetricsF fm(font());
  const qreal width = 2 * kPadX + kIcon + kSpacing + fm.horizontalAdvance(text());
  const qreal height = 2 * kPadY + qMax(kIcon, fm.height()) + shadowBand;
  // The extra 1 covers toSize rounding to the nearest integer: a title 40.4 wide needs 88.4, which
  // alone would become 88, but 89.4 becomes 89.
  return QSizeF(width + 1, height).toSize();
}

void MetalButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF body = bodyRect();
  paintBody(painter, body, kRadius, backgroundColor(), borderColor(), shadowOpacity());
  const QColor ink = contentColor();
  const QFontMetricsF fm(font());
  const qreal titleWidth = fm.horizontalAdvance(text());
  // Icon and title are centred as one group: with the centre at 50 and a title 40 wide the group
  // is 60, so the icon starts at 20 and the title at 40.
  qreal x = body.center().x() - (kIcon + kSpacing + titleWidth) / 2;
  const int icon = qRound(kIcon);
  painter.drawPixmap(QPointF(x, body.center().y() - icon / 2.0),
                     Symbols::pixmap(m_icon, QSize(icon, icon), ink, devicePixelRatioF()));
  x += kIcon + kSpacing;
  painter.setFont(font());
  painter.setPen(ink);
  painter.drawText(QRectF(x, body.top(), titleWidth + 1, body.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
}
