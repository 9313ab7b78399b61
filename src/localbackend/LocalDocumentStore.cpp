#include "localbackend/LocalDocumentStore.h"

namespace localbackend {

// Placeholder until the SQLite store lands.
struct LocalDocumentStore::Impl {};

namespace {
backend::Error notReady() {
  return {backend::ErrorCode::Unavailable, QStringLiteral("Store not implemented"), {}};
}
}  // namespace

LocalDocumentStore::LocalDocumentStore(QObject* parent) : QObject(parent), d(new Impl) {}
LocalDocumentStore::~LocalDocumentStore() = default;
std::optional<backend::Error> LocalDocumentStore::open(const QString&) { return std::nullopt; }
bool LocalDocumentStore::isOpen() const { return false; }
std::optional<backend::Error> LocalDocumentStore::setDocument(const QString&, const QVariantMap&) { return notReady(); }
std::optional<backend::Error> LocalDocumentStore::mergeDocument(const QString&, const QVariantMap&) { return notReady(); }
std::optional<backend::Error> LocalDocumentStore::deleteDocument(const QString&) { return notReady(); }
std::optional<backend::Error> LocalDocumentStore::runTransaction(
    const std::function<std::optional<backend::Error>(LocalTransaction&)>&) { return notReady(); }
backend::DocumentSnapshot LocalDocumentStore::getDocument(const QString&, std::optional<backend::Error>* e) {
  if (e) *e = notReady();
  return {};
}
backend::QuerySnapshot LocalDocumentStore::runQuery(const backend::Query&, std::optional<backend::Error>* e) {
  if (e) *e = notReady();
  return {};
}
backend::ListenerRegistration LocalDocumentStore::addDocumentListener(const QString&, QObject*, backend::DocumentCallback) { return {}; }
backend::ListenerRegistration LocalDocumentStore::addQueryListener(const backend::Query&, QObject*, backend::QueryCallback) { return {}; }

}  // namespace localbackend
