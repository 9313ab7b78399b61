/*
 * A tool button that paints its own face, a faint rounded fill with the current text and a
 * chevron, and opens a menu of plain items. Choosing an item only reports its index through
 * onChoose; the text on the button changes when the owner calls setCurrentText().
 */
#include "views/generate/OptionMenuButton.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include "platform/Symbols.h"
#include "views/common/ViewStyle.h"

namespace {
constexpr int kChevronSize = 11;
constexpr int kTextToChevron = 8;
}  // namespace

OptionMenuButton::OptionMenuButton(QWidget* parent) : QToolButton(parent), m_menu(new QMenu(this)) {
  setFont(viewstyle::systemFont(13));
  setPopupMode(QToolButton::InstantPopup);
  setAutoRaise(true);
  setMenu(m_menu);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void OptionMenuButton::setItems(const QStringList& items) {
  if (items == m_items) return;
  m_items = items;
  // Clearing deletes the old actions along with their connections, so no action with an outdated
  // index can still reach choose().
  m_menu->clear();
  for (int i = 0; i < items.size(); ++i)
    connect(m_menu->addAction(items.at(i)), &QAction::triggered, this, [this, i] { choose(i); });
}

void OptionMenuButton::choose(int index) {
  // The method is public, so the index is checked here and not only by the menu that supplies it.
  if (index < 0 || index >= m_items.size()) return;
  if (onChoose) onChoose(index);
}

void OptionMenuButton::setCurrentText(const QString& text) {
  if (text == m_current) return;
  m_current = text;
  // The text is part of sizeHint(), so the layout has to be told as well as the face repainted.
  updateGeometry();
  update();
}

QSize OptionMenuButton::sizeHint() const {
  const QFontMetrics fm(font());
  // A text 40 wide in a font 16 high gives 24 + 40 + 8 + 11 = 83 by 16 + 16 = 32.
  return {2 * kPaddingH + fm.horizontalAdvance(m_current) + kTextToChevron + kChevronSize,
          2 * kPaddingV + qMax(fm.height(), kChevronSize)};
}

QSize OptionMenuButton::minimumSizeHint() const { return sizeHint(); }

void OptionMenuButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor primary = viewstyle::primaryText(this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(viewstyle::withAlpha(primary, 0.05));
  painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  const QRect chevron(width() - kPaddingH - kChevronSize, (height() - kChevronSize) / 2,
                      kChevronSize, kChevronSize);
  painter.drawPixmap(chevron.topLeft(),
                     Symbols::pixmap(chevronSymbol, chevron.size(), viewstyle::secondaryText(this),
                                     devicePixelRatioF()));
  painter.setPen(primary);
  painter.setFont(font());
  // The text ends where the gap before the chevron begins: at a width of 200 the chevron starts at
  // 177 and the text gets 177 - 8 - 12 = 157.
  const QRect text(kPaddingH, 0, chevron.left() - kTextToChevron - kPaddingH, height());
  painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, m_current);
}
