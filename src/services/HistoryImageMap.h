#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <functional>

// A published map from generation id to a list of images (or byte buffers) that keeps under a
// byte budget by dropping the least recently used entries, so memory stays flat while a user
// scrolls a long history.
template <typename T>
class HistoryImageMap {
 public:
  explicit HistoryImageMap(qint64 budgetBytes) : m_budget(budgetBytes) {}

  const QHash<QString, QList<T>>& map() const { return m_map; }
  bool contains(const QString& id) const { return m_map.contains(id); }
  // A hit counts as a use.
  std::optional<QList<T>> take(const QString& id) {
    auto it = m_map.constFind(id);
    if (it == m_map.cend()) return std::nullopt;
    touch(id);
    return it.value();
  }
  // Returns the ids dropped to stay within the budget.
  QStringList insert(const QString& id, const QList<T>& values) {
    remove(id);
    m_map.insert(id, values);
    m_costs.insert(id, cost(values));
    m_total += m_costs.value(id);
    m_order.append(id);
    QStringList dropped;
    while (m_total > m_budget && m_order.size() > 1) {
      const QString oldest = m_order.first();
      remove(oldest);
      dropped << oldest;
    }
    return dropped;
  }
  bool remove(const QString& id) {
    if (!m_map.remove(id)) return false;
    m_total -= m_costs.take(id);
    m_order.removeOne(id);
    return true;
  }
  void clear() {
    m_map.clear();
    m_costs.clear();
    m_order.clear();
    m_total = 0;
  }

 private:
  void touch(const QString& id) {
    m_order.removeOne(id);
    m_order.append(id);
  }
  static qint64 cost(const QList<T>& values) {
    qint64 total = 64;
    for (const T& v : values) {
      if constexpr (std::is_same_v<T, QImage>)
        total += v.sizeInBytes();
      else
        total += v.size();
    }
    return total;
  }

  qint64 m_budget;
  qint64 m_total = 0;
  QHash<QString, QList<T>> m_map;
  QHash<QString, qint64> m_costs;
  QList<QString> m_order;  // least recently used first
};
