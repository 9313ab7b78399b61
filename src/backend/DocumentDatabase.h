#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "backend/Error.h"
#include "backend/Value.h"

namespace backend {

// One document as read at one moment. A snapshot of a missing document has exists false and
// an empty data map.
struct DocumentSnapshot {
  QString id;    // the last path segment
  QString path;  // the full document path
  bool exists = false;
  QVariantMap data;

  bool operator==(const DocumentSnapshot& other) const;
};

struct QuerySnapshot {
  QList<DocumentSnapshot> documents;  // in query order
  bool operator==(const QuerySnapshot& other) const = default;
};

struct OrderBy {
  QString field;
  bool descending = false;
  bool operator==(const OrderBy& other) const = default;
};

struct EqualityFilter {
  QString field;
  QVariant value;
  bool operator==(const EqualityFilter& other) const;
};

// A query over the documents directly inside one collection: at most one equality filter, one
// ordering (ties broken by document id; documents without the ordered field are left out),
// a limit and a start-after cursor.
struct Query {
  QString collectionPath;
  std::optional<EqualityFilter> filter;
  std::optional<OrderBy> orderBy;
  std::optional<qint64> limit;
  std::optional<DocumentSnapshot> startAfter;

  Query whereField(const QString& field, const QVariant& isEqualTo) const;
  Query order(const QString& field, bool descending = false) const;
  Query limited(qint64 count) const;
  Query startingAfter(const DocumentSnapshot& cursor) const;
};

using DocumentCallback =
    std::function<void(const std::optional<DocumentSnapshot>&, const std::optional<Error>&)>;
using QueryCallback =
    std::function<void(const std::optional<QuerySnapshot>&, const std::optional<Error>&)>;
using CompletionCallback = std::function<void(const std::optional<Error>&)>;

// The handle of one snapshot listener. remove() guarantees that no callback runs afterwards,
// also one that was already queued. Copies share the registration; dropping the handle does
// not remove the listener (owners remove it explicitly, as they would with a hosted client).
class ListenerRegistration {
 public:
  struct State {
    bool removed = false;
    std::function<void()> onRemove;
  };

  ListenerRegistration() = default;
  explicit ListenerRegistration(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  void remove();
  bool isActive() const { return m_state && !m_state->removed; }
  const std::shared_ptr<State>& state() const { return m_state; }

 private:
  std::shared_ptr<State> m_state;
};

// The document-database client. Every callback runs on the main thread, and never after its
// context object is destroyed.
class DocumentDatabase {
 public:
  virtual ~DocumentDatabase() = default;

  virtual ListenerRegistration addDocumentListener(const QString& documentPath, QObject* context,
                                                   DocumentCallback callback) = 0;
  virtual ListenerRegistration addQueryListener(const Query& query, QObject* context,
                                                QueryCallback callback) = 0;

  virtual void getDocument(const QString& documentPath, QObject* context,
                           DocumentCallback callback) = 0;
  virtual void getDocuments(const Query& query, QObject* context, QueryCallback callback) = 0;
  virtual void deleteDocument(const QString& documentPath, QObject* context,
                              CompletionCallback callback) = 0;

  // Calls back once, on the main thread, when the stored data is found damaged or unreadable
  // ("data-loss", the file in the details under kErrorFileKey), by whichever read or write met
  // it first, the app's own or the backend's; nothing is written to it from then on.
  virtual void onDataLoss(QObject* context, std::function<void(const Error& error)> callback) = 0;
};

}  // namespace backend
