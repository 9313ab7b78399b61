/*
 * Puts access rules in front of the document store: a path is checked against the uid of the
 * moment before the store reads or deletes anything. One-time reads and deletions run at once on
 * the store, and their outcome, refusals included, goes to the callback through deliverLater.
 * Listeners pass through listen(), which wraps the callback so that the check is repeated when the
 * store delivers. A deletion also runs the backend's hook, partly inside the store's transaction
 * and partly after it.
 */
#include "localbackend/LocalDatabaseClient.h"

#include <QStringList>

#include "backend/DocumentPath.h"
#include "localbackend/StoreDelivery.h"

namespace localbackend {

using backend::Error;

namespace {

enum class Access { Read, Delete };

// The rules of the hosted backend this stands in for:
//   models/{id}, plans/{id} (and the two collections)  read by anyone
//   config/app                                         read by anyone
//   users/{uid} and everything below it                read and delete by uid only
std::optional<Error> check(const QString& path, Access access, const std::optional<QString>& uid) {
  // A malformed path gets the validator's own error rather than a permission error.
  if (auto e = backend::DocumentPath::validate(path)) return e;
  const QStringList segments = path.split(QLatin1Char('/'));
  // With uid "u1", "users/u1" and "users/u1/a/b" pass for both kinds of access, while "users"
  // alone has one segment and is refused. The size test must come before segments[1] is read. An
  // empty uid counts as signed out.
  if (segments.size() >= 2 && segments[0] == QLatin1String("users") && uid && !uid->isEmpty() &&
      segments[1] == *uid)
    return std::nullopt;
  if (access == Access::Read) {
    // "models" and "models/m1" have one and two segments and pass; "models/m1/x" has three and
    // does not.
    const bool catalog =
        (segments[0] == QLatin1String("models") || segments[0] == QLatin1String("plans")) &&
        segments.size() <= 2;
    const bool config = path == QLatin1String("config/app");
    if (catalog || config) return std::nullopt;
  }
  const QString what = access == Access::Read ? QStringLiteral("read") : QStringLiteral("delete");
  // Only paths under "users" get the hint to sign in, since signing in opens nothing else.
  if (segments[0] == QLatin1String("users") && (!uid || uid->isEmpty()))
    return Error{
        backend::ErrorCode::PermissionDenied,
        QStringLiteral("Missing or insufficient permissions: sign in to %1 \"%2\"").arg(what, path),
        {}};
  return Error{backend::ErrorCode::PermissionDenied,
               QStringLiteral("Missing or insufficient permissions to %1 \"%2\"").arg(what, path),
               {}};
}

}  // namespace

LocalDatabaseClient::LocalDatabaseClient(LocalDocumentStore& store,
                                         std::function<std::optional<QString>()> currentUid)
    : m_store(store), m_currentUid(std::move(currentUid)) {}

// Asked afresh for each check, so a sign-in or sign-out counts from the next call on. Without a
// function to ask, nobody is signed in.
std::optional<QString> LocalDatabaseClient::uid() const {
  return m_currentUid ? m_currentUid() : std::nullopt;
}

// A listener the rules refuse, now or later (after a sign-out), gets one error and then
// nothing: the rule is checked again before every delivery. `attach` adds the store listener
// with the wrapped callback.
template <typename Callback, typename Attach>
backend::ListenerRegistration LocalDatabaseClient::listen(const QString& path, QObject* context,
                                                          Callback callback, Attach attach) {
  if (!callback) return {};  // nobody to tell
  if (auto e = check(path, Access::Read, uid())) {
    // This state belongs to no store listener. The returned registration shares it with the queued
    // call, so removing the registration first silences the error.
    auto state = std::make_shared<backend::ListenerRegistration::State>();
    deliverLater(&m_store, context, [state, callback, e] {
      if (!state->removed) callback(std::nullopt, e);
    });
    return backend::ListenerRegistration(state);
  }
  // Allocated before attach runs, because the wrapped callback needs the handle that attach has
  // yet to return.
  auto registration = std::make_shared<backend::ListenerRegistration>();
  *registration = attach(
      [uid = m_currentUid, path, callback, registration](const auto& snapshot, const auto& error) {
        // A sign-out alone sends nothing: the refusal arrives with the store's next delivery for
        // this listener.
        if (auto e = check(path, Access::Read, uid ? uid() : std::nullopt)) {
          registration->remove();
          callback(std::nullopt, e);
          return;
        }
        callback(snapshot, error);
      });
  return *registration;
}

backend::ListenerRegistration LocalDatabaseClient::addDocumentListener(
    const QString& documentPath, QObject* context, backend::DocumentCallback callback) {
  // Capturing by reference works because listen() calls attach before it returns.
  return listen(documentPath, context, std::move(callback), [&](backend::DocumentCallback cb) {
    return m_store.addDocumentListener(documentPath, context, std::move(cb));
  });
}

backend::ListenerRegistration LocalDatabaseClient::addQueryListener(
    const backend::Query& query, QObject* context, backend::QueryCallback callback) {
  return listen(query.collectionPath, context, std::move(callback), [&](backend::QueryCallback cb) {
    return m_store.addQueryListener(query, context, std::move(cb));
  });
}

void LocalDatabaseClient::getDocument(const QString& documentPath, QObject* context,
                                      backend::DocumentCallback callback) {
  if (!callback) return;
  std::optional<Error> error = check(documentPath, Access::Read, uid());
  std::optional<backend::DocumentSnapshot> snapshot;
  if (!error) snapshot = m_store.getDocument(documentPath, &error);
  // A failed read still returns a snapshot marked as not existing. Dropping it keeps an error from
  // passing for a missing document, which is itself no error.
  if (error) snapshot.reset();
  deliverLater(&m_store, context, [callback, snapshot, error] { callback(snapshot, error); });
}

void LocalDatabaseClient::getDocuments(const backend::Query& query, QObject* context,
                                       backend::QueryCallback callback) {
  if (!callback) return;
  std::optional<Error> error = check(query.collectionPath, Access::Read, uid());
  std::optional<backend::QuerySnapshot> snapshot;
  if (!error) snapshot = m_store.runQuery(query, &error);
  // Likewise, a failed query returns an empty snapshot that would look like an empty collection.
  if (error) snapshot.reset();
  deliverLater(&m_store, context, [callback, snapshot, error] { callback(snapshot, error); });
}

void LocalDatabaseClient::onDataLoss(QObject* context,
                                     std::function<void(const backend::Error& error)> callback) {
  if (!callback) return;
  // The store emits its signal only for the first damage it finds, so a caller arriving after that
  // must be told from the kept error.
  if (const auto found = m_store.dataLoss()) {
    deliverLater(&m_store, context, [callback, found] { callback(*found); });
    return;
  }
  // Later: the store reports from inside the read or write that met the damage.
  QObject* receiver = context ? context : &m_store;
  QObject::connect(&m_store, &LocalDocumentStore::dataLossFound, receiver,
                   [receiver, callback](const backend::Error& error) {
                     deliverLater(receiver, receiver, [callback, error] { callback(error); });
                   });
}

void LocalDatabaseClient::deleteDocument(const QString& documentPath, QObject* context,
                                         backend::CompletionCallback callback) {
  std::optional<Error> error = check(documentPath, Access::Delete, uid());
  std::optional<backend::DocumentSnapshot> removed;
  if (!error)
    error = m_store.runTransaction([&](LocalTransaction& tx) -> std::optional<Error> {
      std::optional<Error> readError;
      // Read before the removal, in the same transaction, because the hook needs what the document
      // held.
      removed = tx.get(documentPath, &readError);
      if (readError) return readError;
      if (auto e = tx.remove(documentPath)) return e;
      // Deleting a document that does not exist succeeds without running the hook.
      if (!removed->exists || !m_onDeletion.inTransaction) return std::nullopt;
      return m_onDeletion.inTransaction(tx, documentPath, removed->data);
    });
  // The error is tested too, because `removed` stays filled when the transaction was rolled back.
  if (!error && removed && removed->exists && m_onDeletion.afterCommit) m_onDeletion.afterCommit();
  deliverLater(&m_store, context, [callback, error] {
    if (callback) callback(error);
  });
}

}  // namespace localbackend
