/*
 * Takes one generation request from checked input to a single completion call. A Request, shared
 * by the callbacks working for it, goes through input encoding, an optional upload, the backend
 * call and a document listener; a final status then hands it to the download chain. Callbacks
 * check isGone() before acting, because a time-out, an error or the caller's destruction can end
 * the request while they are in flight. Outcomes of a registered request go through
 * finishGeneration(), whose close() releases the listener, the timer and the stored data.
 */
#include "services/FalAIService.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include "backend/Value.h"
#include "platform/BackgroundWork.h"
#include "platform/Browser.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"

using pictavo::logLine;

// Callbacks capture this by shared pointer, so it outlives its entry in m_requests. One that comes
// late still finds a valid object, with finished set, and returns.
struct FalAIService::Request {
  QString generationId;
  QString uid;
  QString modelId;
  QString prompt;
  QVariantMap parameters;  // a copy; "image_url" is added here
  QPointer<QObject> context;
  // A null QPointer can mean "no context was given" or "the context was destroyed"; this flag
  // tells the two apart.
  bool hasContext = false;
  Completion done;
  bool finalStatusSeen = false;  // "completed" or "failed" arrived: later events are ignored
  bool finished = false;
  // Child of the service. Null before the request is registered and again after close(), so it is
  // tested before use.
  QTimer* bound = nullptr;
  QMetaObject::Connection contextGone;
  QStringList urls;
  qint64 creditCost = 0;
  qint64 partialRefund = 0;
  // One slot an output URL. Fetches run one after another while earlier outputs decode, so a
  // later output can be ready first: its log line and image wait here until every earlier one
  // is settled, and both come out in output order.
  struct Output {
    bool settled = false;
    QString line;
    std::optional<GeneratedImage> image;
  };
  QList<Output> outputs;
  int written = 0;  // outputs whose line and image have been passed on, in order
  QList<GeneratedImage> images;
};

namespace {

// The fallback covers a missing key and a value of another type alike. An empty string in the
// document is still a string and is returned as it is.
QString textOr(const QVariantMap& data, const char* key, const QString& fallback) {
  const QVariant v = data.value(QLatin1String(key));
  return v.typeId() == QMetaType::QString ? v.toString() : fallback;
}

QString renderParameters(const QVariantMap& parameters) {
  return QString::fromUtf8(QJsonDocument::fromVariant(parameters).toJson(QJsonDocument::Compact));
}

}  // namespace

FalAIService::FalAIService(AppContext& ctx)
    : m_ctx(ctx), m_functions(ctx.backend().functions()), m_fetcher(new ImageFetcher(this)) {}

// Stops following the documents still open. Requests running at this point are not completed:
// their callbacks are not called from here.
FalAIService::~FalAIService() {
  for (auto& registration : m_activeListeners) registration.remove();
}

// True once the request has ended or its context has been destroyed. A request started without a
// context can only become gone by ending.
bool FalAIService::isGone(const RequestPtr& request) const {
  return request->finished || (request->hasContext && !request->context);
}

// Prompt and user are checked before anything is registered, so an early error leaves no timer,
// listener or map entry to undo. The prompt check is for emptiness only; one made of spaces
// passes.
void FalAIService::generateImage(const QString& modelId, const QString& prompt,
                                 const QVariantMap& parameters,
                                 const QList<InputImage>& inputImages, QObject* context,
                                 Completion done) {
  auto request = std::make_shared<Request>();
  request->context = context;
  request->hasContext = context != nullptr;
  request->done = std::move(done);
  // The zero timer makes the error arrive after generateImage() has returned, as other results do.
  // The context can be destroyed in between, hence the isGone() test. The request is not
  // registered yet, so setting finished is enough and close() is not needed.
  auto deliverEarly = [this, request](FalAIError error) {
    QTimer::singleShot(0, this, [this, request, error] {
      if (!isGone(request)) request->done(std::nullopt, error);
      request->finished = true;
    });
  };
  if (prompt.isEmpty()) return deliverEarly(FalAIError::invalidPrompt());
  backend::Identity* identity = m_ctx.backend().identity();
  // A backend without an identity service is treated like one where nobody is signed in.
  const auto user = identity ? identity->currentUser() : std::nullopt;
  if (!user) return deliverEarly(FalAIError::notAuthenticated());

  request->uid = user->uid;
  request->modelId = modelId;
  request->prompt = prompt;
  request->parameters = parameters;
  logLine(QStringLiteral("🎨 Generating image with model: ") + modelId);
  logLine(QStringLiteral("📝 Prompt: ") + prompt);
  logLine(QStringLiteral("⚙️ Parameters: ") + renderParameters(parameters));
  logLine(QStringLiteral("🖼️ Input images: ") + QString::number(inputImages.size()));
  // Making the identifier here means the document's path is known before the backend answers, so
  // listening can begin right after the call is issued.
  request->generationId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  logLine(QStringLiteral("🆔 Client-generated ID: ") + request->generationId);
  m_requests.insert(request->generationId, request);

  // The wait for a final status ends within the bound; the downloads after one are not bound
  // by it (the fetcher has its own time-outs).
  request->bound = new QTimer(this);
  request->bound->setSingleShot(true);
  // After a final status the timer is stopped; the finalStatusSeen test also covers a time-out
  // that would still get through.
  connect(request->bound, &QTimer::timeout, this, [this, request] {
    if (isGone(request) || request->finalStatusSeen) return;
    // The fixed text goes through the same keyword table as backend messages, so a time-out is
    // worded by the same rules. The refund is 0 because no document has reported one.
    finishGeneration(request, std::nullopt,
                     FalAIError::generationFailed(
                         FalAIError::mapUserMessage(QStringLiteral("deadline exceeded")), 0));
  });
  // Started before the inputs are prepared, so encoding and uploading use up part of the same
  // bound.
  request->bound->start(m_waitBoundMs);
  if (context) {
    // The connection's lambda holds the request, so the handle is kept for close() to cut it;
    // otherwise a long-lived context would keep ended requests in memory.
    request->contextGone =
        connect(context, &QObject::destroyed, this, [this, request] { abandon(request); });
  }

  if (inputImages.isEmpty())
    startCall(request);
  else
    prepareInputs(request, inputImages);
}

// Encodes the inputs on a worker, then picks the way they travel: inside the call as data URLs
// when their total is below kInlineLimit, otherwise through storage as uploaded objects.
void FalAIService::prepareInputs(RequestPtr request, const QList<InputImage>& inputImages) {
  struct Encoded {
    QList<InputImageEncoder::ImageData> images;
    // -1 means that all inputs were encoded; otherwise the zero-based position of the first one
    // that was not. The user's message adds one, so index 0 is reported as image 1.
    int failedIndex = -1;
    QStringList dataUrls;
  };
  // Decoding, encoding and base64 of megabytes stay off the main thread; one whole picture is
  // decoded at a time, and goes once it is encoded.
  auto encode = [inputImages] {
    Encoded out;
    for (int i = 0; i < inputImages.size(); ++i) {
      auto data = InputImageEncoder::encodeImage(inputImages[i].wholePicture());
      if (!data) {
        out.failedIndex = i;
        return out;
      }
      out.images << *data;
    }
    // Must stay the same test as the one in the callback below. A total equal to the limit gets no
    // data URLs here and is uploaded there; if the two disagreed, the inline branch would send an
    // empty list.
    if (InputImageEncoder::totalSize(out.images) < InputImageEncoder::kInlineLimit)
      for (const auto& image : out.images) out.dataUrls << InputImageEncoder::dataUrl(image);
    return out;
  };
  pictavo::runInBackground(
      platform::ImageDecoder::workPool(), this, std::move(encode),
      [this, request](const Encoded& encoded) {
        if (isGone(request)) return;
        if (encoded.failedIndex >= 0) {
          // Never go on with fewer inputs than the user gave.
          finishGeneration(
              request, std::nullopt,
              FalAIError::generationFailed(
                  QStringLiteral("Could not read input image %1").arg(encoded.failedIndex + 1), 0));
          return;
        }
        const qint64 total = InputImageEncoder::totalSize(encoded.images);
        // Counted in decimal megabytes with one digit: 2500000 bytes are logged as 2.5MB.
        logLine(QStringLiteral("📦 Total payload: %1MB").arg(double(total) / 1000000.0, 0, 'f', 1));
        if (total < InputImageEncoder::kInlineLimit) {
          // The insertion must come before startCall(), which copies the parameters into its
          // payload. It replaces an "image_url" the caller may have passed.
          request->parameters.insert(QStringLiteral("image_url"),
                                     InputImageEncoder::imageUrlValue(encoded.dataUrls));
          logLine(QStringLiteral("⚡ Using base64 encoding"));
          startCall(request);
        } else {
          logLine(QStringLiteral("📤 Large payload, uploading to Storage..."));
          uploadImages(request, encoded.images);
        }
      });
}

// Needs at least one image: the last upload's answer is what starts the call, so with an empty
// list nothing would move the request on. generateImage() skips this path when there are no
// inputs.
void FalAIService::uploadImages(RequestPtr request,
                                const QList<InputImageEncoder::ImageData>& images) {
  backend::Identity* identity = m_ctx.backend().identity();
  // Looked up again because encoding ran in between; a user who signed out meanwhile ends the
  // request here.
  const auto user = identity ? identity->currentUser() : std::nullopt;
  if (!user) return finishGeneration(request, std::nullopt, FalAIError::notAuthenticated());
  backend::ObjectStorage* storage = m_ctx.backend().storage();
  if (!storage) return finishGeneration(request, std::nullopt, FalAIError::uploadFailed());

  const qint64 ms = m_ctx.now().toMSecsSinceEpoch();
  const QString bucket = storage->bucket();
  const QString prefix = storage->publicPrefix();
  // Shared by the upload callbacks. Each image has its own slot, so the URLs keep the input order
  // whichever upload finishes first: if the third of three does, urls[2] is filled and pending
  // drops from 3 to 2.
  struct Batch {
    QList<std::optional<QString>> urls;
    int pending = 0;
  };
  auto batch = std::make_shared<Batch>();
  batch->urls.resize(images.size());
  // Set to the full count before the first upload starts, so an early answer cannot bring it to
  // zero while others are still to be issued.
  batch->pending = int(images.size());
  for (int index = 0; index < images.size(); ++index) {
    const auto& image = images[index];
    const QString path = InputImageEncoder::objectPath(user->uid, ms, index, image.ext);
    storage->putData(
        path, image.data, QStringLiteral("image/") + image.ext, this,
        [this, request, batch, index,
         url = prefix + bucket + '/' + path](const std::optional<backend::Error>& error) {
          // A failure leaves its slot empty and does not end the request yet; the outcome is
          // decided when the last answer is in.
          if (error) {
            logLine(QStringLiteral("❌ Upload failed: ") + error->localizedDescription());
          } else {
            logLine(QStringLiteral("✅ Image %1 uploaded: ").arg(index + 1) +
                    platform::Browser::loggableAddress(QUrl(url)));
            batch->urls[index] = url;
          }
          // The decrement stands first so that it happens on each answer, even for a request that
          // is already gone.
          if (--batch->pending > 0 || isGone(request)) return;
          QStringList urls;
          for (const auto& u : batch->urls) {
            // One missing input fails the request: the user asked for all of them.
            if (!u) return finishGeneration(request, std::nullopt, FalAIError::uploadFailed());
            urls << *u;
          }
          request->parameters.insert(QStringLiteral("image_url"),
                                     InputImageEncoder::imageUrlValue(urls));
          logLine(QStringLiteral("✅ Uploaded %1 image(s) to Storage").arg(urls.size()));
          startCall(request);
        });
  }
}

// The call's answer never carries the result: success is only logged, and the images are learned
// from the document. Only an error of the call has an effect, through handleCallFailure().
void FalAIService::startCall(RequestPtr request) {
  const QVariantMap payload{{"generationId", request->generationId},
                            {"modelId", request->modelId},
                            {"prompt", request->prompt},
                            {"parameters", request->parameters}};
  logLine(QStringLiteral("🚀 Starting generation (fire-and-forget)..."));
  m_functions->call(
      QStringLiteral("generateImage"), payload, this,
      [this, request](const std::optional<QVariant>&, const std::optional<backend::Error>& error) {
        if (!error) {
          logLine(QStringLiteral("✅ Function completed in background"));
          return;
        }
        logLine(QStringLiteral("⚠️ Function error (will be handled by listener): ") +
                error->localizedDescription());
        handleCallFailure(request, *error);
      });
  logLine(QStringLiteral("👂 Waiting for result via Firestore listener..."));
  listenForGeneration(request);
}

void FalAIService::listenForGeneration(RequestPtr request) {
  const QString path =
      QStringLiteral("users/%1/generations/%2").arg(request->uid, request->generationId);
  logLine(QStringLiteral("👂 Listening to generation: ") + request->generationId);
  // Guards the callback against running on a destroyed service.
  QPointer<FalAIService> self(this);
  auto registration = m_ctx.backend().database()->addDocumentListener(
      path, this,
      [self, request](const std::optional<backend::DocumentSnapshot>& snapshot,
                      const std::optional<backend::Error>& error) {
        if (self) self->handleGenerationSnapshot(request, snapshot, error);
      });
  // Kept under the generation's identifier so that close() can find and remove it.
  m_activeListeners.insert(request->generationId, registration);
}

// An error that arrives after a final status is ignored, so a call that breaks off late cannot
// spoil downloads already running.
void FalAIService::handleCallFailure(RequestPtr request, const backend::Error& error) {
  if (isGone(request) || request->finalStatusSeen) return;
  // The backend may have ended the document before answering; read it once, and end with the
  // call's error only when no final status is there.
  const QString path =
      QStringLiteral("users/%1/generations/%2").arg(request->uid, request->generationId);
  m_ctx.backend().database()->getDocument(
      path, this,
      [this, request, error](const std::optional<backend::DocumentSnapshot>& snapshot,
                             const std::optional<backend::Error>&) {
        // Tested again because the listener may have delivered the final status, or the request
        // may have ended, during the read.
        if (isGone(request) || request->finalStatusSeen) return;
        // A failed read, a missing document or a status that is not final all lead to the call's
        // own error; the error of the read itself is not reported.
        if (snapshot && snapshot->exists) {
          const QString status = textOr(snapshot->data, "status", QStringLiteral("pending"));
          if (status == QLatin1String("completed") || status == QLatin1String("failed"))
            return handleGenerationSnapshot(request, snapshot, std::nullopt);
        }
        failWithBackendError(request, error);
      });
}

// Reached from the listener and from the single read in handleCallFailure(). Whichever brings a
// final status first sets finalStatusSeen, and the other then returns at the top.
void FalAIService::handleGenerationSnapshot(
    RequestPtr request, const std::optional<backend::DocumentSnapshot>& snapshot,
    const std::optional<backend::Error>& error) {
  if (isGone(request) || request->finalStatusSeen) return;
  if (error) {
    logLine(QStringLiteral("❌ Listener error: ") + error->localizedDescription());
    return failWithBackendError(request, *error);
  }
  // Normal at the start, since listening begins before the backend has necessarily written the
  // document. The wait goes on until a later snapshot or the time bound.
  if (!snapshot || !snapshot->exists || snapshot->data.isEmpty()) {
    logLine(QStringLiteral("⏳ Waiting for generation document..."));
    return;
  }
  const QVariantMap& data = snapshot->data;
  const QString status = textOr(data, "status", QStringLiteral("pending"));
  logLine(QStringLiteral("📊 Generation status: ") + status);
  logLine(QStringLiteral("📊 [") + request->generationId.left(8) + QStringLiteral("] Status: ") +
          status);
  if (status == QLatin1String("failed")) {
    endWait(request);
    const QString text = FalAIError::mapUserMessage(
        textOr(data, "errorMessage", QStringLiteral("Generation failed")));
    const qint64 refunded = backend::wholeNumber(data.value("refundedAmount")).value_or(0);
    logLine(QStringLiteral("❌ Generation failed: ") + text + QStringLiteral(", refunded: ") +
            QString::number(refunded));
    return finishGeneration(request, std::nullopt, FalAIError::generationFailed(text, refunded));
  }
  // A missing, "pending" or unknown status keeps the request waiting.
  if (status != QLatin1String("completed")) return;
  // Must precede the downloads: it stops the time bound and makes further snapshots return early,
  // so the downloads are started once. The listener itself stays registered until close().
  endWait(request);
  const QVariant rawUrls = data.value("outputImageUrls");
  QStringList urls;
  // One entry that is not a string makes the whole list unusable and gives noImages. An empty
  // string passes here and is settled later as an invalid URL for that output alone.
  bool usable = rawUrls.typeId() == QMetaType::QVariantList;
  for (const QVariant& u : rawUrls.toList()) {
    usable = usable && u.typeId() == QMetaType::QString;
    urls << u.toString();
  }
  if (!usable || urls.isEmpty()) {
    logLine(QStringLiteral("❌ No outputImageUrls in completed generation"));
    return finishGeneration(request, std::nullopt, FalAIError::noImages());
  }
  const qint64 cost = backend::wholeNumber(data.value("creditCost")).value_or(0);
  const qint64 refund = backend::wholeNumber(data.value("partialRefundAmount")).value_or(0);
  logLine(QStringLiteral("📸 Loading %1 images from Firestore...").arg(urls.size()));
  logLine(QStringLiteral("💳 Credit cost: %1, partial refund: %2").arg(cost).arg(refund));
  // Lets the listener's callback return before the downloads begin.
  QTimer::singleShot(0, this, [this, request, urls, cost, refund] {
    downloadOutputImages(request, urls, cost, refund);
  });
}

// Only stops the timer; close() disposes of it.
void FalAIService::endWait(const RequestPtr& request) {
  request->finalStatusSeen = true;
  if (request->bound) request->bound->stop();
}

void FalAIService::downloadOutputImages(RequestPtr request, QStringList urls, qint64 creditCost,
                                        qint64 partialRefund) {
  request->urls = std::move(urls);
  request->creditCost = creditCost;
  request->partialRefund = partialRefund;
  // Sized like urls, so one index is valid in both lists.
  request->outputs.resize(request->urls.size());
  request->written = 0;
  downloadNext(request, 0);
}

// Starts the transfer of output i, or settles a bad URL at once and moves on. Running past the
// last index just ends the chain; the request itself is ended by settleOutput(). That may happen
// just before the recursive call, so isGone() is tested before urls is read.
void FalAIService::downloadNext(RequestPtr request, int i) {
  if (isGone(request) || i >= request->urls.size()) return;
  const QString urlText = request->urls[i];
  const QUrl url(urlText, QUrl::StrictMode);
  // Strict parsing rejects malformed text instead of repairing it. A relative address such as
  // "a/b.png" can parse as valid, so the missing scheme is tested separately.
  if (urlText.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
    settleOutput(request, i, QStringLiteral("⚠️ Invalid URL for image %1").arg(i),
                 std::nullopt);
    return downloadNext(request, i + 1);
  }
  fetchOutput(request, i, 1, true);
}

// Only the first attempt is made with goOn set. Its answer, good or bad, starts the next output;
// retries pass false, or the following outputs would be fetched again.
void FalAIService::fetchOutput(RequestPtr request, int i, int attempt, bool goOn) {
  const QString urlText = request->urls[i];
  m_fetcher->fetch(
      QUrl(urlText, QUrl::StrictMode), this,
      [this, request, i, attempt, goOn, urlText](const ImageFetcher::Result& r) {
        if (isGone(request)) return;
        if (!r.ok()) {
          // A busy or briefly unreachable server is no reason to lose a charged picture; a missing
          // object or a refused address will not come back by asking again.
          const bool transient =
              r.outcome == ImageFetcher::Result::Outcome::TransferFailed
                  ? !r.errorString.startsWith(QLatin1String("Refusing")) &&
                        !r.errorString.contains(QLatin1String("larger than"))
                  : r.httpStatus >= 500 || r.httpStatus == 408 || r.httpStatus == 429;
          // Attempts count from 1. With three allowed, a failed first attempt is repeated after
          // 1000 ms and a failed second after 2000 ms; a third failure settles the output without
          // an image. A 503 is retried, a 404 is not. For failed transfers the choice rests on the
          // wording of errorString, so the two phrases must match the fetcher's texts.
          if (transient && attempt < kOutputAttempts) {
            logLine(QStringLiteral("⏳ Image %1 not downloaded yet, trying again: ").arg(i) +
                    r.errorString);
            QTimer::singleShot(kOutputRetryDelayMs * attempt, this, [this, request, i, attempt] {
              if (!isGone(request)) fetchOutput(request, i, attempt + 1, false);
            });
          } else {
            settleOutput(request, i,
                         QStringLiteral("❌ Failed to download image %1: ").arg(i) + r.errorString,
                         std::nullopt);
          }
          // The chain does not wait for a pending retry; the output being retried settles later,
          // on its own.
          if (goOn) downloadNext(request, i + 1);
          return;
        }
        pictavo::runInBackground(
            platform::ImageDecoder::workPool(), this,
            [bytes = r.data] { return ImageFetcher::decode(bytes); },
            [this, request, i, urlText, bytes = r.data](const QImage& image) {
              if (isGone(request)) return;
              // Bytes that do not decode are not fetched again; the output settles without an
              // image.
              if (image.isNull())
                settleOutput(request, i, QStringLiteral("⚠️ Failed to decode image %1").arg(i),
                             std::nullopt);
              else
                settleOutput(request, i, QStringLiteral("✅ Image %1 loaded").arg(i + 1),
                             GeneratedImage{image, urlText, std::nullopt, std::nullopt, bytes});
            });
        // The next transfer overlaps this decode.
        if (goOn) downloadNext(request, i + 1);
      });
}

// With three outputs where 0 is being retried, settling 1 and 2 leaves written at 0 and logs
// nothing. When 0 settles, the loop passes on 0, 1 and 2, written becomes 3 and the request ends.
void FalAIService::settleOutput(RequestPtr request, int i, const QString& line,
                                std::optional<GeneratedImage> image) {
  if (isGone(request)) return;
  Request::Output& output = request->outputs[i];
  output.settled = true;
  output.line = line;
  output.image = std::move(image);
  while (request->written < request->outputs.size() && request->outputs[request->written].settled) {
    Request::Output& next = request->outputs[request->written++];
    logLine(next.line);
    if (next.image) request->images << std::move(*next.image);
    // Frees the slot's contents. Clearing settled does no harm, because written has already moved
    // past this slot.
    next = {};
  }
  // Outputs are still open. Once none are, one loaded image is enough for success: two out of
  // three give a result with two images.
  if (request->written < request->outputs.size()) return;
  // The document said "completed": the generation happened and is charged, only its pictures
  // did not arrive.
  if (request->images.isEmpty())
    return finishGeneration(request, std::nullopt, FalAIError::imagesNotLoaded());
  logLine(QStringLiteral("🎉 Successfully loaded %1 images").arg(request->images.size()));
  // The result holds its own list of images, so it stays complete when close() clears the
  // request's.
  finishGeneration(request,
                   GenerationListenerResult{request->generationId, request->images,
                                            request->creditCost, request->partialRefund},
                   std::nullopt);
}

// For errors of the call or the listener. The refund is 0 because refunds are read only from a
// "failed" document.
void FalAIService::failWithBackendError(RequestPtr request, const backend::Error& error) {
  const QString message = FalAIError::mapUserMessage(FalAIError::extractMessage(error));
  finishGeneration(request, std::nullopt, FalAIError::generationFailed(message, 0));
}

// Finding no entry is normal: a request that ends while its inputs are encoded or uploaded has not
// begun to listen.
void FalAIService::removeListener(const QString& generationId) {
  auto it = m_activeListeners.find(generationId);
  if (it == m_activeListeners.end()) return;
  it->remove();
  m_activeListeners.erase(it);
}

// Without a result, error must be set, as it is dereferenced. A destroyed caller still needs
// close(), so that the listener and timer go, but its callback is not run. The callback comes
// after close(), when the request is already unregistered.
void FalAIService::finishGeneration(RequestPtr request,
                                    const std::optional<GenerationListenerResult>& result,
                                    const std::optional<FalAIError>& error) {
  const bool callerGone = request->hasContext && !request->context;
  const Completion done = request->done;      // close() lets go of it
  if (!close(request) || callerGone) return;  // a request is resumed exactly once
  if (result) {
    logLine(QStringLiteral("🎉 Generation complete! %1 images").arg(result->images.size()));
    done(result, std::nullopt);
  } else {
    logLine(QStringLiteral("❌ Generation error: ") + error->errorDescription());
    done(std::nullopt, error);
  }
}

void FalAIService::abandon(RequestPtr request) { close(request); }

// Sets finished before releasing anything, so work still in flight sees the request as gone. A
// second call returns false, which keeps finishGeneration() from calling back twice.
bool FalAIService::close(const RequestPtr& request) {
  if (request->finished) return false;
  request->finished = true;
  removeListener(request->generationId);
  // The map's reference may be dropped here because the callers hold a shared pointer of their
  // own.
  m_requests.remove(request->generationId);
  // Deleted later, not at once, since close() can be running inside this timer's own timeout
  // handler.
  if (request->bound) request->bound->deleteLater();
  request->bound = nullptr;
  // An ended request holds nothing: no connection to its caller, no images, no callback.
  QObject::disconnect(request->contextGone);
  request->done = nullptr;
  request->images.clear();
  request->outputs.clear();
  request->parameters.clear();
  request->urls.clear();
  return true;
}
