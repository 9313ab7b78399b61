#pragma once

#include <QList>
#include <QObject>
#include <optional>

#include "backend/DocumentDatabase.h"
#include "models/AIModel.h"
#include "context/AppContext.h"

// The live model catalog: one listener on the enabled entries of "models" in their "order",
// attached when the service is made and kept for its whole life. Every snapshot is decoded
// again and replaces `models` as a whole; documents that do not decode are logged and left out.
class ModelService : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<AIModel> models READ models NOTIFY modelsChanged)

 public:
  explicit ModelService(AppContext& ctx);
  ~ModelService() override;

  static ModelService& shared() { return AppContext::current().service<ModelService>(); }

  const QList<AIModel>& models() const { return m_models; }

  // The listener's callback: a snapshot, an error, or neither.
  void handleModelsSnapshot(const std::optional<backend::QuerySnapshot>& snapshot,
                            const std::optional<backend::Error>& error);

 Q_SIGNALS:
  // Emitted for every snapshot, also when the new list equals the old one.
  void modelsChanged();

 private:
  void startListening();
  void publish(QList<AIModel> models);
  static std::optional<AIModel> decodeDocument(const backend::DocumentSnapshot& document);
  void logCatalog() const;

  QList<AIModel> m_models;
  backend::DocumentDatabase* m_db = nullptr;
  std::optional<backend::ListenerRegistration> m_listener;
};
