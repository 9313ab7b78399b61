/*
 * Keeps a list of models in step with a database query. The constructor attaches the listener,
 * whose callback passes each result to handleModelsSnapshot; that decodes the documents one by
 * one, publishes the new list and then logs it. The destructor detaches the listener. Without a
 * database nothing is attached and the list stays empty.
 */
#include "models/ModelService.h"

#include <QPointer>

#include "platform/Log.h"

ModelService::ModelService(AppContext& ctx) : m_db(ctx.backend().database()) { startListening(); }

ModelService::~ModelService() {
  // Empty when there was no database to listen to.
  if (m_listener) m_listener->remove();
}

void ModelService::startListening() {
  if (!m_db) return;
  backend::Query catalog;
  catalog.collectionPath = QStringLiteral("models");
  // Filtering is part of the query, so disabled entries are not decoded or logged here.
  const backend::Query query =
      catalog.whereField(QStringLiteral("enabled"), true).order(QStringLiteral("order"));
  // The callback holds a guarded pointer, which turns null when the service is destroyed, so a
  // late call does nothing instead of touching a dead object.
  QPointer<ModelService> self(this);
  m_listener = m_db->addQueryListener(query, this,
                                      [self](const std::optional<backend::QuerySnapshot>& snapshot,
                                             const std::optional<backend::Error>& error) {
                                        if (self) self->handleModelsSnapshot(snapshot, error);
                                      });
}

void ModelService::handleModelsSnapshot(const std::optional<backend::QuerySnapshot>& snapshot,
                                        const std::optional<backend::Error>& error) {
  // An error keeps the last good list and emits no signal, whereas a missing snapshot clears the
  // list.
  if (error) {
    pictavo::logLine(QStringLiteral("❌ Firestore error: ") + error->localizedDescription());
    return;
  }
  if (!snapshot) {
    pictavo::logLine(QStringLiteral("⚠️ No documents found in Firestore"));
    publish({});
    return;
  }
  QList<AIModel> decoded;
  decoded.reserve(snapshot->documents.size());
  for (const backend::DocumentSnapshot& document : snapshot->documents) {
    // A document that fails is skipped without stopping the rest: five documents with one bad
    // entry give four models, still in query order.
    if (auto model = decodeDocument(document)) decoded.append(std::move(*model));
  }
  publish(std::move(decoded));
  // Must follow publish, since it reads m_models; slots connected directly to modelsChanged have
  // run by then.
  logCatalog();
}

void ModelService::publish(QList<AIModel> models) {
  // The list is replaced before the signal, so a slot that calls models() sees the new one.
  m_models = std::move(models);
  Q_EMIT modelsChanged();
}

std::optional<AIModel> ModelService::decodeDocument(const backend::DocumentSnapshot& document) {
  DecodingError error;
  if (auto model = AIModel::decode(document.data, &error)) return model;
  // Each failure is logged twice: a full sentence with the document's id, then a short line by
  // kind with the raw dotted path, which is empty at the top level.
  pictavo::logLine(QStringLiteral("❌ Failed to decode model '") + document.id +
                   QStringLiteral("': ") + error.description());
  const QString path = error.pathText();
  switch (error.kind) {
    case DecodingError::Kind::TypeMismatch:
      pictavo::logLine(QStringLiteral("   Type mismatch for ") + error.expectedType +
                       QStringLiteral(" at ") + path);
      break;
    case DecodingError::Kind::ValueNotFound:
      pictavo::logLine(QStringLiteral("   Value not found for ") + error.expectedType +
                       QStringLiteral(" at ") + path);
      break;
    case DecodingError::Kind::KeyNotFound:
      pictavo::logLine(QStringLiteral("   Missing key: ") + error.key + QStringLiteral(" at ") +
                       path);
      break;
    case DecodingError::Kind::DataCorrupted:
      pictavo::logLine(QStringLiteral("   Data corrupted at ") + path + QStringLiteral(": ") +
                       error.debugDescription);
      break;
  }
  return std::nullopt;
}

void ModelService::logCatalog() const {
  pictavo::logLine(QStringLiteral("✅ Loaded ") + QString::number(m_models.size()) +
                   QStringLiteral(" models from Firestore"));
  for (const AIModel& model : m_models) {
    QString line = QStringLiteral("   📦 Model: ") + model.name + QStringLiteral(" - Credits: ") +
                   QString::number(model.credits);
    if (model.i2iCredits)
      line += QStringLiteral(", i2iCredits: ") + QString::number(*model.i2iCredits);
    pictavo::logLine(line);
    if (!model.parameters.aspectRatio) continue;
    for (const AIModel::AspectRatioOption& option : model.parameters.aspectRatio->options) {
      pictavo::logLine(QStringLiteral("      🎯 AR: value=") + option.value +
                       QStringLiteral(", label=") + option.label.value_or(QStringLiteral("NIL")));
    }
  }
}
