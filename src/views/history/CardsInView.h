#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "services/GenerationItem.h"

class HistoryService;
class QObject;

// Which cards of a history grid are in view, and which it looks ahead to. Each report keeps
// their thumbnails in the service's memory, so the look-ahead loads that follow cannot push them
// out, and names the rows that have come into view since the last one.
class CardsInView {
 public:
  CardsInView(HistoryService& history, const QObject* viewer);

  // rows: the rows of generations now in view; ahead: the rows the grid looks ahead to, nearest
  // first. Returns the rows in view that were not in view before.
  QList<int> report(const QList<GenerationItem>& generations, const QList<int>& rows,
                    const QList<int>& ahead = {});
  // Out of sight: nothing is kept, and back in sight every card counts as new.
  void clear();

 private:
  HistoryService& m_history;
  const QObject* m_viewer;
  QSet<QString> m_keys;  // the cards in view at the last report, by id (or row without one)
};
