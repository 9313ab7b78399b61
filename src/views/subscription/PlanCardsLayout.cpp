/*
 * Places the visible cards in centred rows of equal cells. One function, gridFor, settles columns,
 * rows and card size for a given width; both the height reported to the parent and the final
 * placement use it, so they agree. It expects a width without margins, so its callers take them
 * off first.
 */
#include "views/subscription/PlanCardsLayout.h"

#include <QWidget>

PlanCardsLayout::PlanCardsLayout(int preferredWidth, int minimumWidth, int minimumHeight,
                                 int spacing, QWidget* parent)
    : QLayout(parent),
      m_preferredWidth(preferredWidth),
      m_minimumWidth(minimumWidth),
      m_minimumHeight(minimumHeight) {
  setSpacing(spacing);
}

// Frees the layout items, which this class owns; the widgets in them belong to their parent
// widget.
PlanCardsLayout::~PlanCardsLayout() { qDeleteAll(m_items); }

void PlanCardsLayout::addItem(QLayoutItem* item) {
  m_items.append(item);
  invalidate();
}

// Ownership passes to the caller. The null for a bad index is what ends a loop that keeps taking
// item 0.
QLayoutItem* PlanCardsLayout::takeAt(int index) {
  if (index < 0 || index >= m_items.size()) return nullptr;
  QLayoutItem* item = m_items.takeAt(index);
  invalidate();
  return item;
}

QList<QLayoutItem*> PlanCardsLayout::visibleItems() const {
  QList<QLayoutItem*> items;
  // An item whose widget is hidden counts as empty, so it leaves no hole in the grid.
  for (QLayoutItem* item : m_items)
    if (!item->isEmpty()) items.append(item);
  return items;
}

int PlanCardsLayout::cardMinimumWidth(const QList<QLayoutItem*>& items) const {
  // A card never narrows below what its own content needs.
  int minimum = m_minimumWidth;
  for (QLayoutItem* item : items) minimum = qMax(minimum, item->minimumSize().width());
  return qMax(minimum, 1);
}

int PlanCardsLayout::horizontalMargins() const {
  const QMargins m = contentsMargins();
  return m.left() + m.right();
}

int PlanCardsLayout::verticalMargins() const {
  const QMargins m = contentsMargins();
  return m.top() + m.bottom();
}

PlanCardsLayout::Grid PlanCardsLayout::gridFor(int width) const {
  const QList<QLayoutItem*> items = visibleItems();
  Grid grid;
  if (items.isEmpty()) return grid;
  const int gap = spacing();
  const int minimum = cardMinimumWidth(items);
  // Starts with one row and drops columns until the minimum widths fit. With three cards of
  // minimum 300, gap 32 and width 900, three need 964 and two need 632, so two remain. It stops at
  // one column even if that is too wide, so the divisions below are never by zero.
  int columns = int(items.size());
  while (columns > 1 && columns * minimum + (columns - 1) * gap > width) --columns;
  const int share = (width - (columns - 1) * gap) / columns;
  // In that example the share is (900 - 32) / 2 = 434, cut to a preferred 360. The upper bound is
  // raised to the minimum where content needs more than the preferred width, because qBound
  // requires ordered bounds.
  const int cardWidth = qBound(minimum, share, qMax(minimum, m_preferredWidth));
  // Comes after the width, since wrapped text grows taller in a narrower card.
  int cardHeight = m_minimumHeight;
  for (QLayoutItem* item : items)
    cardHeight = qMax(cardHeight, item->hasHeightForWidth() ? item->heightForWidth(cardWidth)
                                                            : item->sizeHint().height());
  grid.columns = columns;
  // Rounds up: three cards in two columns give (3 + 2 - 1) / 2 = 2 rows.
  grid.rows = (int(items.size()) + columns - 1) / columns;
  grid.card = QSize(cardWidth, cardHeight);
  return grid;
}

int PlanCardsLayout::heightForWidth(int width) const {
  const Grid grid = gridFor(width - horizontalMargins());
  // Without cards the formula below would subtract one spacing.
  if (grid.rows == 0) return verticalMargins();
  return grid.rows * grid.card.height() + (grid.rows - 1) * spacing() + verticalMargins();
}

QSize PlanCardsLayout::sizeHint() const {
  const int n = int(visibleItems().size());
  const int width = n * m_preferredWidth + qMax(0, n - 1) * spacing() + horizontalMargins();
  return QSize(width, heightForWidth(width));
}

// Asks for the width of one card, as the rest can wrap. The height stays 0 because it depends on
// the width, which heightForWidth answers.
QSize PlanCardsLayout::minimumSize() const {
  const int width = cardMinimumWidth(visibleItems()) + horizontalMargins();
  return QSize(width, 0);
}

void PlanCardsLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect area = rect.marginsRemoved(contentsMargins());
  const QList<QLayoutItem*> items = visibleItems();
  const Grid grid = gridFor(area.width());
  if (grid.columns == 0) return;
  const int gap = spacing();
  for (int row = 0; row < grid.rows; ++row) {
    const int first = row * grid.columns;
    const int inRow = qMin(grid.columns, int(items.size()) - first);
    const int rowWidth = inRow * grid.card.width() + (inRow - 1) * gap;
    // Centres each row by its own card count: in a width of 900, two cards of 360 start 74 in and
    // a lone last card 270 in.
    int x = area.x() + (area.width() - rowWidth) / 2;
    const int y = area.y() + row * (grid.card.height() + gap);
    for (int i = first; i < first + inRow; ++i) {
      items[i]->setGeometry(QRect(QPoint(x, y), grid.card));
      x += grid.card.width() + gap;
    }
  }
}
