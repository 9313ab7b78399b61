#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "backend/DocumentDatabase.h"
#include "backend/Functions.h"
#include "context/AppContext.h"
#include "services/FalAIError.h"
#include "services/GenerationListenerResult.h"
#include "services/InputImage.h"
#include "services/InputImageEncoder.h"

class ImageFetcher;

// Runs one image generation: starts the backend's "generateImage" without waiting for its
// answer, follows the generation's own document until it is "completed" or "failed", then
// downloads the outputs one after another, each decoding on a worker while the next one
// downloads. Main thread only.
class FalAIService : public QObject {
  Q_OBJECT
 public:
  using Completion = std::function<void(const std::optional<GenerationListenerResult>& result,
                                        const std::optional<FalAIError>& error)>;

  // No request waits longer than this for a final status.
  static constexpr int kDefaultWaitBoundMs = 10 * 60 * 1000;
  // An output whose download fails on the way (no answer, or a server error) is fetched again,
  // up to this many times in all, the n-th retry n times this delay later.
  static constexpr int kOutputAttempts = 3;
  static constexpr int kOutputRetryDelayMs = 1000;

  explicit FalAIService(AppContext& ctx);
  ~FalAIService() override;
  static FalAIService& shared() { return AppContext::current().service<FalAIService>(); }

  // The generations whose documents are being followed, by generation identifier.
  const QHash<QString, backend::ListenerRegistration>& activeListeners() const {
    return m_activeListeners;
  }

  // Exactly one of result and error arrives, later, on the main thread — unless the context
  // is destroyed first: then the request stops following its document and delivers nothing.
  void generateImage(const QString& modelId, const QString& prompt, const QVariantMap& parameters,
                     const QList<InputImage>& inputImages, QObject* context, Completion done);

  void setWaitBoundMs(int ms) { m_waitBoundMs = ms; }

 private:
  struct Request;
  using RequestPtr = std::shared_ptr<Request>;

  void prepareInputs(RequestPtr request, const QList<InputImage>& inputImages);
  void uploadImages(RequestPtr request, const QList<InputImageEncoder::ImageData>& images);
  void startCall(RequestPtr request);
  void listenForGeneration(RequestPtr request);
  void handleGenerationSnapshot(RequestPtr request,
                                const std::optional<backend::DocumentSnapshot>& snapshot,
                                const std::optional<backend::Error>& error);
  void handleCallFailure(RequestPtr request, const backend::Error& error);
  // A final status arrived: later events are ignored and the bound stops.
  void endWait(const RequestPtr& request);
  void downloadOutputImages(RequestPtr request, QStringList urls, qint64 creditCost,
                            qint64 partialRefund);
  void downloadNext(RequestPtr request, int index);
  // One attempt at output index; goOn: the next output's download follows this one.
  void fetchOutput(RequestPtr request, int index, int attempt, bool goOn);
  // Output index has its log line and, when it loaded, its image; passes on every output
  // now settled in order, and ends the request after the last.
  void settleOutput(RequestPtr request, int index, const QString& line,
                    std::optional<GeneratedImage> image);
  void finishGeneration(RequestPtr request, const std::optional<GenerationListenerResult>& result,
                        const std::optional<FalAIError>& error);
  void failWithBackendError(RequestPtr request, const backend::Error& error);
  void abandon(RequestPtr request);
  // Ends the wait; false when it had ended already.
  bool close(const RequestPtr& request);
  void removeListener(const QString& generationId);
  bool isGone(const RequestPtr& request) const;

  AppContext& m_ctx;
  backend::Functions* m_functions;
  QHash<QString, backend::ListenerRegistration> m_activeListeners;
  QHash<QString, RequestPtr> m_requests;
  ImageFetcher* m_fetcher;
  int m_waitBoundMs = kDefaultWaitBoundMs;
};
