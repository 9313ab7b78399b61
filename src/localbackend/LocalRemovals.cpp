/*
 * Keeps each pending removal as a document holding a folder and a list of object paths. The
 * caller's own transaction writes that document; carryOut() later reads the documents back, hands
 * each one's objects to the storage and deletes the document from the completion callback. A set
 * of document paths held in memory keeps overlapping passes from starting the same removal twice.
 */
#include "localbackend/LocalRemovals.h"

#include <QUuid>

#include "localbackend/LocalDocumentStore.h"
#include "localbackend/LocalObjectStorage.h"

namespace localbackend {

namespace {

// Outside "users", so the access rules keep every client away from it.
const QString kRecords = QStringLiteral("pendingRemovals");

}  // namespace

LocalRemovals::LocalRemovals(LocalDocumentStore& store, LocalObjectStorage& storage,
                             QObject* parent)
    : QObject(parent), m_store(store), m_storage(storage) {}

std::optional<backend::Error> LocalRemovals::record(LocalTransaction& tx, const QString& folder,
                                                    const QStringList& paths) {
  // A fresh UUID names each record, so two removals of the same folder stay separate documents and
  // neither overwrites the other.
  return tx.set(kRecords + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces),
                {{"folder", folder}, {"objects", paths}});
}

void LocalRemovals::carryOut() {
  backend::Query query;
  query.collectionPath = kRecords;
  std::optional<backend::Error> unread;
  const backend::QuerySnapshot records = m_store.runQuery(query, &unread);
  // A store that cannot be read keeps its records for a later start.
  if (unread) return;
  QList<backend::DocumentSnapshot> due;
  for (const backend::DocumentSnapshot& record : records.documents)
    if (!m_underWay.contains(record.path)) due << record;
  if (due.isEmpty()) return;
  if (beforeRemoving) beforeRemoving();
  for (const backend::DocumentSnapshot& record : due) {
    // Marked before the storage is called, so that another carryOut() during the removal skips
    // this record.
    m_underWay.insert(record.path);
    QStringList objects;
    for (const QVariant& path : record.data.value("objects").toList())
      if (path.typeId() == QMetaType::QString) objects << path.toString();
    m_storage.removeObjects(record.data.value("folder").toString(), objects, this,
                            [this, path = record.path] {
                              m_underWay.remove(path);
                              m_store.deleteDocument(path);
                            });
  }
}

}  // namespace localbackend
