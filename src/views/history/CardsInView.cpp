/*
 * Compares the rows in view with those of the previous report to find new arrivals, and hands the
 * visible and look-ahead ids to the history service under this viewer.
 */
#include "views/history/CardsInView.h"

#include "services/HistoryService.h"

CardsInView::CardsInView(HistoryService& history, const QObject* viewer)
    : m_history(history), m_viewer(viewer) {}

QList<int> CardsInView::report(const QList<GenerationItem>& generations, const QList<int>& rows,
                               const QList<int>& ahead) {
  QSet<QString> keys;
  QSet<QString> shownIds;
  QList<int> arrived;
  // These rows must be valid indexes; only the look-ahead rows are range-checked.
  for (int row : rows) {
    const GenerationItem& generation = generations[row];
    const QString key = generation.id.value_or(QStringLiteral("#%1").arg(row));
    keys.insert(key);
    if (generation.id) shownIds.insert(*generation.id);
    if (!m_keys.contains(key)) arrived << row;
  }
  QStringList aheadIds;
  for (int row : ahead)
    if (row >= 0 && row < generations.size() && generations[row].id)
      aheadIds << *generations[row].id;
  // Replaced only after the loop, which still needs the previous keys.
  m_keys = keys;
  m_history.setThumbnailsInView(m_viewer, shownIds, aheadIds);
  return arrived;
}

void CardsInView::clear() {
  m_keys.clear();
  m_history.setThumbnailsInView(m_viewer, {});
}
