#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "localbackend/LocalFunctions.h"
#include "localbackend/LocalImageGenerator.h"
#include "localbackend/LocalImageProvider.h"

namespace localbackend {

class LocalBackend;
class LocalGenerationControls;
class LocalObjectStorage;
class LocalRemovals;
class LocalTransaction;

// The "generateImage" callable: checks the caller, the payload and the credits, follows the
// generation in its document ("pending", "processing", then "completed" or "failed"), has the
// provider make the pictures on a worker thread and stores them. Every request whose document could
// be named ends in "completed" or "failed", also when it is rejected; the callable's answer comes
// after that.
class LocalGenerateFunction : public QObject {
  Q_OBJECT
 public:
  // controls outlive it.
  LocalGenerateFunction(LocalBackend& backend, LocalObjectStorage& storage,
                        std::shared_ptr<const LocalImageProvider> provider,
                        LocalGenerationControls& controls, QObject* parent = nullptr);

  void handle(const CallContext& caller, const std::optional<QVariantMap>& payload,
              backend::CallableCallback reply);

  // Ends every generation that a previous run left "pending" or "processing" (the app quit
  // while it rendered) as "failed" with its credits given back, so no document waits for ever,
  // and removes what it stored, and what earlier runs left to remove.
  void failInterruptedGenerations();
  // Inside the transaction that deletes the document at path, which held data: when it is a
  // generation, its pictures (outputs and kept inputs) and the uploads its inputs came from are
  // recorded to go with it, so they are no longer served and their room comes back; once it
  // has committed, removeRecorded() removes them.
  std::optional<backend::Error> recordDeleted(LocalTransaction& tx, const QString& path,
                                              const QVariantMap& data);
  void removeRecorded();

  // "Insufficient credits", "Model not found", ... for a request, or nothing when it may run.
  struct Checked {
    QVariantMap model;
    QList<QByteArray> inputs;  // PNG or JPEG bytes, in order
    QStringList inputUrls;     // where the inputs are kept, for the history
    QStringList inputUploads;  // the uploaded objects they were read from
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
  std::optional<backend::Error> check(const QString& uid, const QString& generationId,
                                      const QVariantMap& payload, Checked* out);
  std::optional<backend::Error> readInputs(const QString& uid, const QString& generationId,
                                           const QVariant& imageUrl, Checked* out);
  // Ends the request's document as failed (nothing was charged) and answers with error.
  void refuse(const QString& uid, const QString& docPath, const backend::Error& error,
              const backend::CallableCallback& reply);
  void markFailed(const QString& uid, const QString& docPath, const QString& message);
  // The request checked and its inputs kept: takes the credits, then renders.
  void charge(const QString& uid, const QString& generationId, const QString& docPath,
              const QVariantMap& data, const Checked& checked, backend::CallableCallback reply);
  // What the render worker stored: each output's URL, in order, whether a write found the disk
  // full, and whether the app's quit stopped it before its last picture.
  struct Rendered {
    QStringList urls;
    bool diskFull = false;
    bool interrupted = false;
  };
  void render(std::shared_ptr<Job> job);
  void finish(std::shared_ptr<Job> job, const Rendered& rendered);
  // At the app's quit: renders stop before their next picture; those whose pictures are all
  // stored end as they would have, the others as interrupted.
  void endRendersForQuit();
  // The end of a generation: refund of the debits goes back to the user, fields are its final
  // ones, and a completed one is counted. The objects a failed one stored (below its document's
  // path) go with it.
  struct End {
    QString uid;
    QString docPath;
    QVariantMap debits;
    qint64 refund = 0;
    QVariantMap fields;
    bool completed = false;
    bool dropsObjects = false;
  };
  // Writes the end in one transaction, with the record of the objects that go: a crash leaves
  // all written or none, and a generation that has ended already is left as it is, so a refund
  // is never paid twice. A generation deleted meanwhile leaves nothing it stored.
  std::optional<backend::Error> endGeneration(const End& end);
  // endGeneration, and on a full disk the end is kept and written once the disk takes it. The
  // error of the first try.
  std::optional<backend::Error> settle(const End& end);
  void retryLateEnds();

  LocalBackend& m_backend;
  LocalObjectStorage& m_storage;
  std::shared_ptr<const LocalImageProvider> m_provider;
  LocalGenerationControls& m_controls;
  LocalRemovals* m_removals;
  QList<End> m_lateEnds;  // ends a full disk refused, oldest first
  QList<std::shared_ptr<Job>> m_rendering;
  QTimer m_retry;
  int m_retryDelayMs = 0;
};

}  // namespace localbackend
