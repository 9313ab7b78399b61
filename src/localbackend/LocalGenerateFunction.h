#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "localbackend/LocalFunctions.h"
#include "localbackend/LocalImageGenerator.h"

namespace localbackend {

class LocalBackend;
class LocalGenerationControls;
class LocalObjectStorage;

// The "generateImage" callable: checks the caller, the payload and the credits, follows the
// generation in its document ("pending", "processing", then "completed" or "failed"), renders
// on a worker thread and stores the pictures. Every request whose document could be named ends
// in "completed" or "failed", also when it is rejected; the callable's answer comes after that.
class LocalGenerateFunction : public QObject {
  Q_OBJECT
 public:
  LocalGenerateFunction(LocalBackend& backend, LocalObjectStorage& storage,
                        LocalGenerationControls& controls, QObject* parent = nullptr);

  void handle(const CallContext& caller, const std::optional<QVariantMap>& payload,
              backend::CallableCallback reply);

  // Ends every generation that a previous run left "pending" or "processing" (the app quit
  // while it rendered) as "failed" with its credits given back, so no document waits for ever.
  void failInterruptedGenerations();

  // "Insufficient credits", "Model not found", ... for a request, or nothing when it may run.
  struct Checked {
    QVariantMap model;
    QList<QByteArray> inputs;  // PNG or JPEG bytes, in order
    QStringList inputUrls;     // where the inputs are kept, for the history
    // The inputs' files, written (and synced) on a worker before the credits are taken.
    struct KeptInput {
      QString path;
      QByteArray bytes;
      QString contentType;
    };
    QList<KeptInput> keptInputs;
    qint64 count = 1;
    qint64 pricePerImage = 0;
  };

 private:
  struct Job;
  std::optional<QString> check(const QString& uid, const QString& generationId,
                               const QVariantMap& payload, Checked* out);
  std::optional<QString> readInputs(const QString& uid, const QString& generationId,
                                    const QVariant& imageUrl, Checked* out);
  void fail(const QString& docPath, const QString& message, qint64 refunded);
  // The request checked and its inputs kept: takes the credits, then renders.
  void charge(const QString& uid, const QString& generationId, const QString& docPath,
              const QVariantMap& data, const Checked& checked, backend::CallableCallback reply);
  // What the render worker stored: each output's URL, in order, the object paths it wrote (gone
  // again when the generation fails), and whether a write found the disk full.
  struct Rendered {
    QStringList urls;
    QStringList stored;
    bool diskFull = false;
  };
  void render(std::shared_ptr<Job> job);
  void finish(std::shared_ptr<Job> job, const Rendered& rendered);
  // Gives refund of the debits back to the user and writes the generation's final fields (and,
  // when completed, counts it) in one transaction: a crash leaves both written or neither, so a
  // refund is never paid twice.
  std::optional<backend::Error> endGeneration(const QString& uid, const QString& docPath,
                                              const QVariantMap& debits, qint64 refund,
                                              const QVariantMap& fields, bool completed);

  LocalBackend& m_backend;
  LocalObjectStorage& m_storage;
  LocalGenerationControls& m_controls;
};

}  // namespace localbackend
