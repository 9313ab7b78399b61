/*
 * Query building by copy, snapshot equality that leans on the value comparison, and one-time
 * removal of listeners. Each query builder changes a copy and replaces any earlier setting of its
 * kind, so the original query stays reusable.
 */
#include "backend/DocumentDatabase.h"

namespace backend {

bool DocumentSnapshot::operator==(const DocumentSnapshot& other) const {
  return id == other.id && path == other.path && exists == other.exists &&
         mapsEqual(data, other.data);
}

bool EqualityFilter::operator==(const EqualityFilter& other) const {
  return field == other.field && valuesEqual(value, other.value);
}

Query Query::whereField(const QString& field, const QVariant& isEqualTo) const {
  Query q = *this;
  q.filter = EqualityFilter{field, isEqualTo};
  return q;
}

Query Query::order(const QString& field, bool descending) const {
  Query q = *this;
  q.orderBy = OrderBy{field, descending};
  return q;
}

Query Query::limited(qint64 count) const {
  Query q = *this;
  q.limit = count;
  return q;
}

Query Query::startingAfter(const DocumentSnapshot& cursor) const {
  Query q = *this;
  q.startAfter = cursor;
  return q;
}

void ListenerRegistration::remove() {
  // An empty handle or a repeated call through any copy stops here. The flag is set before the
  // hook runs, so a hook that calls remove() again returns at once.
  if (!m_state || m_state->removed) return;
  m_state->removed = true;
  if (auto hook = std::move(m_state->onRemove)) hook();
}

}  // namespace backend
