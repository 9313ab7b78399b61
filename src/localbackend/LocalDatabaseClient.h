#pragma once

#include <functional>
#include <optional>

#include "backend/DocumentDatabase.h"
#include "localbackend/LocalDocumentStore.h"

namespace localbackend {

// The database as the app sees it: the store behind the access rules of a hosted backend.
// Anyone reads "models", "plans" and "config/app"; a signed-in uid reads and deletes only
// below "users/<uid>"; everything else is refused with "permission-denied".
class LocalDatabaseClient : public backend::DocumentDatabase {
 public:
  LocalDatabaseClient(LocalDocumentStore& store,
                      std::function<std::optional<QString>()> currentUid);

  backend::ListenerRegistration addDocumentListener(const QString& documentPath, QObject* context,
                                                    backend::DocumentCallback callback) override;
  backend::ListenerRegistration addQueryListener(const backend::Query& query, QObject* context,
                                                 backend::QueryCallback callback) override;
  void getDocument(const QString& documentPath, QObject* context,
                   backend::DocumentCallback callback) override;
  void getDocuments(const backend::Query& query, QObject* context,
                    backend::QueryCallback callback) override;
  void deleteDocument(const QString& documentPath, QObject* context,
                      backend::CompletionCallback callback) override;
  void onDataLoss(QObject* context,
                  std::function<void(const backend::Error& error)> callback) override;

  // What the backend does with each deletion of a document that existed, given what it held:
  // it removes what only that document kept. inTransaction runs inside the deletion's
  // transaction, so what it records commits with the deletion or not at all (its error undoes
  // the deletion); afterCommit runs once the deletion has committed.
  struct DeletionHook {
    std::function<std::optional<backend::Error>(LocalTransaction& tx, const QString& path,
                                                const QVariantMap& data)>
        inTransaction;
    std::function<void()> afterCommit;
  };
  void setDeletionHook(DeletionHook hook) { m_onDeletion = std::move(hook); }

 private:
  std::optional<QString> uid() const;
  template <typename Callback, typename Attach>
  backend::ListenerRegistration listen(const QString& path, QObject* context, Callback callback,
                                       Attach attach);

  LocalDocumentStore& m_store;
  std::function<std::optional<QString>()> m_currentUid;
  DeletionHook m_onDeletion;
};

}  // namespace localbackend
