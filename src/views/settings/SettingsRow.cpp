/*
 * Lays out a symbol, two text lines and an optional trailing widget, and turns a left release into
 * clicked. The symbol's name is kept beside its pixmap so that changeEvent can draw it again, and
 * updateCursor combines the clickable flag with the enabled state whenever either changes.
 */
#include "views/settings/SettingsRow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/Symbols.h"
#include "services/CardStyle.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"

SettingsRow::SettingsRow(const QString& icon, const QString& title, const QString& subtitle,
                         QWidget* accessory, QWidget* parent)
    : QWidget(parent) {
  m_row = new QHBoxLayout(this);
  m_row->setContentsMargins(14, 12, 14, 12);
  m_row->setSpacing(14);
  m_iconLabel = new QLabel;
  m_iconLabel->setFixedSize(24, 24);
  m_iconLabel->setAlignment(Qt::AlignCenter);
  m_row->addWidget(m_iconLabel);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  m_title = new StyledLabel(title, 14);
  m_subtitle = new StyledLabel(subtitle, 12, QFont::Normal, StyledLabel::Tone::secondary);
  m_subtitle->setVisible(!subtitle.isEmpty());
  lines->addWidget(m_title);
  lines->addWidget(m_subtitle);
  m_row->addLayout(lines, 1);
  setIcon(icon);
  setAccessory(accessory);
}

void SettingsRow::setIcon(const QString& icon) {
  m_icon = icon;
  m_iconLabel->setPixmap(
      Symbols::pixmap(icon, QSize(16, 16), viewstyle::secondaryText(this), devicePixelRatioF()));
}

void SettingsRow::setTitle(const QString& title) { m_title->setText(title); }

void SettingsRow::setSubtitle(const QString& subtitle) {
  m_subtitle->setText(subtitle);
  // A hidden label takes no room in the layout, so a row without a subtitle shrinks to its title.
  m_subtitle->setVisible(!subtitle.isEmpty());
}

void SettingsRow::setSubtitleWraps(bool wraps) { m_subtitle->setWordWrap(wraps); }

QString SettingsRow::title() const { return m_title->text(); }
QString SettingsRow::subtitle() const { return m_subtitle->text(); }

void SettingsRow::setAccessory(QWidget* accessory) {
  // deleteLater keeps the old widget alive until control returns to the event loop, so it may be
  // replaced from within one of its own signal handlers.
  if (m_accessory) m_accessory->deleteLater();
  m_accessory = accessory;
  if (accessory) m_row->addWidget(accessory, 0, Qt::AlignVCenter);
}

void SettingsRow::setClickable(bool clickable) {
  m_clickable = clickable;
  updateCursor();
}

void SettingsRow::updateCursor() {
  setCursor(m_clickable && isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void SettingsRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) updateCursor();
  // The pixmap was tinted with the old palette's ink, so a theme change needs a new one made from
  // the stored name.
  if (event->type() == QEvent::PaletteChange) setIcon(m_icon);
}

// Qt delivers the release to the widget that was pressed, even when the pointer has left it. The
// position test therefore lets the user cancel a click by dragging off the row.
void SettingsRow::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (m_clickable && isEnabled() && event->button() == Qt::LeftButton &&
      rect().contains(event->position().toPoint()))
    Q_EMIT clicked();
}

void SettingsRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  cardStyleBorder(p, QRectF(rect()), 8, this);
}
