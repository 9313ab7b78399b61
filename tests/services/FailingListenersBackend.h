#pragma once

#include <QPointer>
#include <vector>

#include "backend/Backend.h"
#include "backend/DocumentDatabase.h"

// The local backend as the app sees it, except that a test can make its live snapshot listeners
// fail with an error of its choosing, as a hosted database's do when the network or the service
// goes away. Everything else reaches the real backend.
class FailingListenersBackend : public backend::Backend, private backend::DocumentDatabase {
 public:
  explicit FailingListenersBackend(backend::Backend& real) : m_real(real) {}

  // Tells every live listener on a path starting with `prefix` of the error, once.
  void failListeners(const QString& prefix, const backend::Error& error) {
    for (const Live& live : std::vector<Live>(m_live))
      if (live.path.startsWith(prefix) && live.state && !live.state->removed && live.context)
        live.fail(error);
  }

  backend::DocumentDatabase* database() override { return this; }
  backend::Functions* functions(const QString& region) override { return m_real.functions(region); }
  backend::ObjectStorage* storage() override { return m_real.storage(); }
  backend::Identity* identity() override { return m_real.identity(); }
  QUrl siteBaseUrl() const override { return m_real.siteBaseUrl(); }

 private:
  struct Live {
    QString path;
    QPointer<QObject> context;
    std::shared_ptr<backend::ListenerRegistration::State> state;
    std::function<void(const backend::Error&)> fail;
  };

  backend::ListenerRegistration addDocumentListener(const QString& path, QObject* context,
                                                    backend::DocumentCallback callback) override {
    auto registration = db().addDocumentListener(path, context, callback);
    m_live.push_back({path, context, registration.state(),
                      [callback](const backend::Error& e) { callback(std::nullopt, e); }});
    return registration;
  }
  backend::ListenerRegistration addQueryListener(const backend::Query& query, QObject* context,
                                                 backend::QueryCallback callback) override {
    auto registration = db().addQueryListener(query, context, callback);
    m_live.push_back({query.collectionPath, context, registration.state(),
                      [callback](const backend::Error& e) { callback(std::nullopt, e); }});
    return registration;
  }
  void getDocument(const QString& path, QObject* context,
                   backend::DocumentCallback callback) override {
    db().getDocument(path, context, std::move(callback));
  }
  void getDocuments(const backend::Query& query, QObject* context,
                    backend::QueryCallback callback) override {
    db().getDocuments(query, context, std::move(callback));
  }
  void deleteDocument(const QString& path, QObject* context,
                      backend::CompletionCallback callback) override {
    db().deleteDocument(path, context, std::move(callback));
  }
  void onDataLoss(QObject* context, std::function<void(const backend::Error&)> callback) override {
    db().onDataLoss(context, std::move(callback));
  }

  backend::DocumentDatabase& db() { return *m_real.database(); }

  backend::Backend& m_real;
  std::vector<Live> m_live;
};
