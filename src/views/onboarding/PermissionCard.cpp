/*
 * Lays out a card with an icon, title, switch and description over a translucent rounded
 * background. The switch is handed the caller's action, while m_isEnabled changes only in
 * setEnabledState, which moves the switch and redraws the icon together so that they agree.
 */
#include "views/onboarding/PermissionCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/Symbols.h"
#include "views/common/SmallToggle.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"

PermissionCard::PermissionCard(const QString& icon, const QString& title,
                               const QString& description, std::function<void()> action,
                               QWidget* parent)
    : QWidget(parent), m_icon(icon) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(12);
  m_iconLabel = new QLabel;
  m_iconLabel->setFixedSize(36, 36);
  row->addWidget(m_iconLabel, 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->addWidget(new StyledLabel(title, 14, QFont::Medium));
  top->addStretch();
  m_toggle = new SmallToggle(std::move(action));
  top->addWidget(m_toggle);
  text->addLayout(top);
  m_description = new StyledLabel(description, 12, QFont::Normal, StyledLabel::Tone::secondary);
  m_description->setWordWrap(true);
  // The card is 380 wide: the text column gets what the icon, spacing and insets leave.
  const int textWidth = 380 - 2 * 16 - 36 - 12;
  // The width comes to 380 - 32 - 36 - 12 = 300. The minimum height is then measured for the text
  // wrapped at exactly that width, so the layout cannot squeeze lines away.
  m_description->setFixedWidth(textWidth);
  m_description->setMinimumHeight(m_description->heightForWidth(textWidth));
  text->addWidget(m_description);
  row->addLayout(text, 1);
  paintIcon();
}

QString PermissionCard::description() const { return m_description->text(); }

void PermissionCard::setEnabledState(bool granted) {
  m_isEnabled = granted;
  m_toggle->setOn(granted);
  paintIcon();
}

// Composes the icon afresh for the current state. The badge circle spans 21 to 35 and so fits in
// the 36 pixel square; its 8 pixel check starts at 21 + (14 - 8) / 2 = 24, the centre of the
// circle.
void PermissionCard::paintIcon() {
  const qreal dpr = devicePixelRatioF();
  QPixmap out(QSize(36, 36) * dpr);
  out.setDevicePixelRatio(dpr);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QColor ink = viewstyle::primaryText(this);
  if (!m_isEnabled) ink = viewstyle::withAlpha(ink, 0.7);
  p.drawPixmap(QPointF(6, 8), Symbols::pixmap(m_icon, QSize(20, 20), ink, dpr));
  if (m_isEnabled) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(52, 199, 89));
    p.drawEllipse(QRectF(21, 21, 14, 14));
    p.drawPixmap(QPointF(24, 24),
                 Symbols::pixmap(QStringLiteral("checkmark"), QSize(8, 8), Qt::white, dpr));
  }
  // Painting has to finish before the label takes its copy of the pixmap.
  p.end();
  m_iconLabel->setPixmap(out);
}

void PermissionCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = Qt::gray;
  fill.setAlphaF(0.12f);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()), 12, 12);
}
