/*
 * Paints a tool button by hand and drives its pop-up menu from a list of entries. setEntries
 * rebuilds the menu and ties each action to its position in the list, which choose checks and
 * hands to onChoose. The label is separate state that a choice leaves alone; the owner sets it
 * through setLabelText. Measuring and painting share the same paddings, picture and chevron sizes,
 * so sizeHint and paintEvent have to change together.
 */
#include "views/floating/FloatingMenuButton.h"

#include <QMenu>
#include <QPainter>

#include "platform/Symbols.h"
#include "views/common/ViewStyle.h"
#include "views/floating/FloatingControlStyle.h"

namespace {

constexpr int kPaddingH = 8;
constexpr int kCompactPaddingV = 6;
constexpr int kAdvancedPaddingV = 5;
constexpr int kSpacing = 4;
constexpr int kChevronSize = 8;
const QString kChevron = QStringLiteral("chevron.up.chevron.down");

// A menu reads "&" as the mark of a mnemonic; outside text keeps its own.
QString verbatim(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

}  // namespace

FloatingMenuButton::FloatingMenuButton(Look look, qreal textPoints, QWidget* parent)
    : QToolButton(parent), m_look(look), m_menu(new QMenu(this)) {
  setFont(viewstyle::systemFont(textPoints));
  setPopupMode(QToolButton::InstantPopup);
  setAutoRaise(true);
  setMenu(m_menu);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(m_menu, &QMenu::aboutToShow, this, [this] {
    if (onAboutToShow) onAboutToShow();
  });
}

void FloatingMenuButton::setEntries(const QList<Entry>& entries) {
  // Icons are compared by cache key: an icon built anew from the same picture counts as a change
  // and rebuilds the menu, while null icons compare equal.
  if (entries == m_entries) return;
  m_entries = entries;
  m_menu->clear();
  for (int i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries.at(i);
    if (entry.separatorBefore) m_menu->addSeparator();
    QAction* action = m_menu->addAction(entry.icon, verbatim(entry.text));
    // The captured position counts entries, not menu items: in A, B, separator, C the last one
    // reports 2.
    connect(action, &QAction::triggered, this, [this, i] { choose(i); });
  }
}

QStringList FloatingMenuButton::entryTexts() const {
  QStringList texts;
  for (const Entry& entry : m_entries) texts << entry.text;
  return texts;
}

void FloatingMenuButton::setLabelText(const QString& text) {
  if (text == m_label) return;
  m_label = text;
  // The tooltip keeps the full text readable when the painted label is elided.
  setToolTip(text);
  updateGeometry();
  update();
}

void FloatingMenuButton::setLeadingPicture(LeadingPicture picture, int size, int spacing) {
  m_picture = std::move(picture);
  m_pictureSize = size;
  m_pictureSpacing = spacing;
  updateGeometry();
  update();
}

void FloatingMenuButton::choose(int index) {
  if (index < 0 || index >= m_entries.size()) return;
  if (onChoose) onChoose(index);
}

int FloatingMenuButton::paddingV() const {
  return m_look == Look::compact ? kCompactPaddingV : kAdvancedPaddingV;
}

QSize FloatingMenuButton::sizeHint() const {
  const QFontMetrics fm(font());
  // A compact label 40 wide with a picture of 10 and a gap of 4 gives 16 + 40 + 14 = 70.
  int width = 2 * kPaddingH + fm.horizontalAdvance(m_label);
  if (m_picture) width += m_pictureSize + m_pictureSpacing;
  if (m_look == Look::advanced) width += kSpacing + kChevronSize;
  return {width, 2 * paddingV() + qMax(fm.height(), qMax(m_pictureSize, kChevronSize))};
}

QSize FloatingMenuButton::minimumSizeHint() const {
  // The compact menus take the width the row gives them and elide what does not fit.
  if (m_look == Look::compact) return {2 * kPaddingH, sizeHint().height()};
  return sizeHint();
}

void FloatingMenuButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  floatingcontrolstyle::paintMaterial(painter, QRectF(rect()), kCornerRadius, this);
  const QColor color = viewstyle::primaryText(this);
  const qreal dpr = devicePixelRatioF();
  const QFontMetrics fm(font());
  painter.setFont(font());
  painter.setPen(color);
  const QRect content = rect().adjusted(kPaddingH, 0, -kPaddingH, 0);

  if (m_look == Look::advanced) {
    // QRect::right() is one less than the true edge, hence the + 1. At width 100 the content spans
    // 8 to 92, the chevron starts at 84 and the text gets 84 - 4 - 8 = 72.
    const QRect chevron(content.right() + 1 - kChevronSize, (height() - kChevronSize) / 2,
                        kChevronSize, kChevronSize);
    painter.drawPixmap(chevron.topLeft(), Symbols::pixmap(kChevron, chevron.size(), color, dpr));
    const QRect text(content.left(), 0, chevron.left() - kSpacing - content.left(), height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     fm.elidedText(m_label, Qt::ElideRight, text.width()));
    return;
  }

  const int picture = m_picture ? m_pictureSize + m_pictureSpacing : 0;
  // The picture keeps its full size and only the text is shortened. Both are then centred as one
  // group: with 84 of content, a picture part of 14 and text of 40, the group starts at 8 + 15 =
  // 23.
  const QString text = fm.elidedText(m_label, Qt::ElideRight, qMax(0, content.width() - picture));
  const int used = picture + fm.horizontalAdvance(text);
  int x = content.left() + qMax(0, (content.width() - used) / 2);
  if (m_picture) {
    painter.drawPixmap(QPoint(x, (height() - m_pictureSize) / 2), m_picture(color, dpr));
    x += picture;
  }
  painter.drawText(QRect(x, 0, content.right() + 1 - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text);
}
