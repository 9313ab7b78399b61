#include "localbackend/LocalDatabaseClient.h"

namespace localbackend {

// Placeholder until the access rules land.
LocalDatabaseClient::LocalDatabaseClient(LocalDocumentStore& store,
                                         std::function<std::optional<QString>()> currentUid)
    : m_store(store), m_currentUid(std::move(currentUid)) {}

backend::ListenerRegistration LocalDatabaseClient::addDocumentListener(const QString& p, QObject* c, backend::DocumentCallback cb) { return m_store.addDocumentListener(p, c, cb); }
backend::ListenerRegistration LocalDatabaseClient::addQueryListener(const backend::Query& q, QObject* c, backend::QueryCallback cb) { return m_store.addQueryListener(q, c, cb); }
void LocalDatabaseClient::getDocument(const QString&, QObject*, backend::DocumentCallback) {}
void LocalDatabaseClient::getDocuments(const backend::Query&, QObject*, backend::QueryCallback) {}
void LocalDatabaseClient::deleteDocument(const QString&, QObject*, backend::CompletionCallback) {}

}  // namespace localbackend
