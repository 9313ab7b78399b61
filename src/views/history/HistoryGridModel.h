#pragma once

#include <QAbstractListModel>
#include <QList>

#include "services/GenerationItem.h"

class HistoryService;

// The History grid's rows: the service's generations, newest first. A new list from the service
// is told as the rows it removed and inserted (a page appended, a generation gone, a new one on
// top), so the grid keeps its place instead of starting over.
class HistoryGridModel : public QAbstractListModel {
  Q_OBJECT
 public:
  static constexpr int GenerationRole = Qt::UserRole;

  explicit HistoryGridModel(HistoryService& history, QObject* parent = nullptr);

  const QList<GenerationItem>& generations() const { return m_rows; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // The row of the generation with that id, or -1.
  int rowOf(const QString& id) const;

 private:
  void sync();

  HistoryService& m_history;
  QList<GenerationItem> m_rows;
};
