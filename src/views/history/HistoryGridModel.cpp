#include "views/history/HistoryGridModel.h"

#include "services/HistoryService.h"
#include "views/common/ViewStyle.h"

HistoryGridModel::HistoryGridModel(HistoryService& history, QObject* parent)
    : QAbstractListModel(parent), m_history(history), m_rows(history.generations()) {
  connect(&history, &HistoryService::generationsChanged, this, &HistoryGridModel::sync);
}

int HistoryGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HistoryGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size()) return {};
  const GenerationItem& generation = m_rows[index.row()];
  if (role == GenerationRole) return QVariant::fromValue(generation);
  if (role == Qt::DisplayRole) return generation.prompt;
  // The grid's tooltip reads what it gets as markup when it looks like some.
  if (role == Qt::ToolTipRole) return viewstyle::plainToolTip(generation.prompt);
  return {};
}

int HistoryGridModel::rowOf(const QString& id) const {
  for (int row = 0; row < m_rows.size(); ++row)
    if (m_rows[row].id == id) return row;
  return -1;
}

void HistoryGridModel::sync() {
  const QList<GenerationItem>& next = m_history.generations();
  // Compared through const: a mutable read of a list shared with the service would copy it.
  const QList<GenerationItem>& rows = m_rows;
  // What both lists share at the start and at the end stays; the middle is replaced.
  const qsizetype shorter = std::min(m_rows.size(), next.size());
  qsizetype head = 0;
  while (head < shorter && rows[head].id == next[head].id) ++head;
  qsizetype tail = 0;
  while (tail < shorter - head &&
         rows[rows.size() - 1 - tail].id == next[next.size() - 1 - tail].id)
    ++tail;
  // Records that keep their place may still have changed: told once the rows are the new ones.
  QList<int> changed;
  for (qsizetype row = 0; row < head; ++row)
    if (!(rows[row] == next[row])) changed << int(row);
  for (qsizetype k = 1; k <= tail; ++k)
    if (!(rows[rows.size() - k] == next[next.size() - k])) changed << int(next.size() - k);
  const qsizetype removed = m_rows.size() - head - tail;
  const qsizetype inserted = next.size() - head - tail;
  if (removed > 0) {
    beginRemoveRows({}, int(head), int(head + removed - 1));
    m_rows.remove(head, removed);
    endRemoveRows();
  }
  if (inserted > 0) {
    beginInsertRows({}, int(head), int(head + inserted - 1));
    m_rows = next;
    endInsertRows();
  }
  // The service's own list, shared rather than copied: a long history is held once.
  m_rows = next;
  for (int row : std::as_const(changed)) {
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at);
  }
}
