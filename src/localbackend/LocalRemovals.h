#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "backend/Error.h"

namespace localbackend {

class LocalDocumentStore;
class LocalObjectStorage;
class LocalTransaction;

// Removals of stored objects that a crash cannot cut in two: the objects that are to go are
// recorded in the very transaction after which nothing names them (a deletion, a generation's
// failed end), removed once it has committed, and the record cleared when they are gone. A
// start carries out whatever an earlier run left recorded. The records are the backend's own
// documents, which no client may read. Main thread only.
class LocalRemovals : public QObject {
  Q_OBJECT
 public:
  LocalRemovals(LocalDocumentStore& store, LocalObjectStorage& storage, QObject* parent = nullptr);

  // Records in tx that every object below folder (an object path) and the objects named in
  // paths are to go; they go at the next carryOut() after tx has committed.
  static std::optional<backend::Error> record(LocalTransaction& tx, const QString& folder,
                                              const QStringList& paths = {});
  // Removes, on a worker, what is recorded and not under way yet, and clears each record once
  // its objects are gone. A record that cannot be cleared is carried out again later, which
  // finds nothing left to remove.
  void carryOut();

  // For tests: runs after the records are read, before any of their objects is removed (a test
  // ends the process there).
  std::function<void()> beforeRemoving;

 private:
  LocalDocumentStore& m_store;
  LocalObjectStorage& m_storage;
  QSet<QString> m_underWay;  // the records whose objects are being removed
};

}  // namespace localbackend
