#include "localbackend/LocalGenerateFunction.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QSemaphore>
#include <atomic>

#include "backend/DocumentPath.h"
#include "backend/Value.h"
#include "localbackend/LocalBackend.h"
#include "localbackend/LocalGenerationControls.h"
#include "localbackend/LocalObjectStorage.h"
#include "localbackend/LocalRemovals.h"
#include "platform/AtomicWrite.h"
#include "platform/BackgroundWork.h"

namespace localbackend {

using backend::Error;
namespace ErrorCode = backend::ErrorCode;

struct LocalGenerateFunction::Job {
  QString uid;
  QString generationId;
  QString docPath;
  LocalImageGenerator::Request request;
  Checked checked;
  QVariantMap debits;
  qint64 cost = 0;
  LocalImageProvider::Work work;  // the provider's, as it was when the credits were taken
  backend::CallableCallback reply;
  // Set at the app's quit: the worker draws no further picture.
  std::atomic<bool> stop{false};
  // Released by the worker once result holds what it stored.
  QSemaphore rendered;
  Rendered result;
  bool ended = false;  // finish() has run
};

namespace {

using backend::wholeNumber;

const QStringList kCreditSources{QStringLiteral("promo"), QStringLiteral("subscription"),
                                 QStringLiteral("purchase")};

// Option values of a descriptor; aspect-ratio options may be plain strings.
QStringList optionValues(const QVariant& descriptor) {
  QStringList values;
  for (const QVariant& o : descriptor.toMap().value("options").toList()) {
    if (o.typeId() == QMetaType::QString)
      values << o.toString();
    else
      values << o.toMap().value("value").toString();
  }
  return values;
}

// The option's own price, when the chosen option carries one.
std::optional<qint64> optionCredits(const QVariant& descriptor, const QVariant& chosen) {
  for (const QVariant& o : descriptor.toMap().value("options").toList()) {
    const QVariantMap m = o.toMap();
    if (!m.isEmpty() && m.value("value") == chosen) return wholeNumber(m.value("credits"));
  }
  return std::nullopt;
}

bool isImageBytes(const QByteArray& b) {
  return b.startsWith("\x89PNG\r\n\x1a\n") || b.startsWith("\xFF\xD8\xFF");
}

Error rejected(const QString& code, const QString& message) { return Error{code, message, {}}; }

// A refusal of the request itself.
Error invalid(const QString& message) { return rejected(ErrorCode::InvalidArgument, message); }

// What the user reads when the disk that holds the data is full: short and plain, so the app
// shows it as it stands. The case is known by its code, never by this text.
Error diskFull() {
  return rejected(ErrorCode::ResourceExhausted,
                  QStringLiteral("The disk is full. Free some space, then try again."));
}

bool isDiskFullError(const std::optional<Error>& e) {
  return e && e->code == QLatin1String(ErrorCode::ResourceExhausted);
}

// A request is refused before its credits are taken when the disk has less than this free: its
// pictures would not fit. The end's own commit needs no free room: it lands in the blocks the
// store's log holds (LocalDocumentStore::holdLogRoom), which no other writer can take.
constexpr qint64 kRoomToStart = 1 << 20;
// Files of the room kept for a generation's end, as earlier versions made them beside the
// database: a start removes what a run that ended mid-generation left.
const QString kOldRoomPrefix = QStringLiteral("room-");

// A generation's end that could not be written (the disk full) is tried again after this, and
// after twice as long each time, up to the last.
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 30'000;

// How long the app's quit waits for the renders to store the picture each is drawing, so that
// one on its last picture still ends completed; the quit itself stays within about a second.
constexpr int kQuitWaitMs = 900;

const QString kInterrupted = QStringLiteral("Generation was interrupted. Please try again.");

// The uploads a generation's inputs were read from, as its document names them: only the
// user's own.
QStringList uploadsOf(const QString& uid, const QVariantMap& generation) {
  const QString own = QStringLiteral("users/%1/temp_inputs/").arg(uid);
  QStringList uploads;
  for (const QVariant& v : generation.value("inputUploads").toList())
    if (v.typeId() == QMetaType::QString && v.toString().startsWith(own)) uploads << v.toString();
  return uploads;
}

QVariantMap failedFields(const QString& message, qint64 refunded) {
  return {{"status", "failed"},
          {"errorMessage", message},
          {"refundedAmount", refunded},
          {"completedAt", backend::timestampValue(QDateTime::currentDateTimeUtc())}};
}

// The credit sources with amount given back to where it was taken, the last source debited
// first.
QVariantMap refunded(QVariantMap credits, const QVariantMap& debits, qint64 amount) {
  qint64 left = amount;
  for (auto it = kCreditSources.crbegin(); it != kCreditSources.crend() && left > 0; ++it) {
    const qint64 taken = debits.value(*it).toLongLong();
    const qint64 back = qMin(taken, left);
    if (back <= 0) continue;
    QVariantMap source = credits.value(*it).toMap();
    source.insert("amount", wholeNumber(source.value("amount")).value_or(0) + back);
    credits.insert(*it, source);
    left -= back;
  }
  return credits;
}

}  // namespace

LocalGenerateFunction::LocalGenerateFunction(LocalBackend& backend, LocalObjectStorage& storage,
                                             std::shared_ptr<const LocalImageProvider> provider,
                                             LocalGenerationControls& controls, QObject* parent)
    : QObject(parent),
      m_backend(backend),
      m_storage(storage),
      m_provider(std::move(provider)),
      m_controls(controls),
      m_removals(new LocalRemovals(backend.store(), storage, this)) {
  m_retryDelayMs = kFirstRetryMs;
  m_retry.setSingleShot(true);
  connect(&m_retry, &QTimer::timeout, this, [this] { retryLateEnds(); });
  // Emitted once the event loop has ended, while the store is still open: the renders' answers
  // that it had not delivered are taken here.
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { endRendersForQuit(); });
}

void LocalGenerateFunction::handle(const CallContext& caller,
                                   const std::optional<QVariantMap>& payload,
                                   backend::CallableCallback reply) {
  if (m_controls.failCallWith) {
    reply(std::nullopt, rejected(ErrorCode::Unavailable, *m_controls.failCallWith));
    return;
  }
  if (!caller.uid) {
    reply(std::nullopt, rejected(ErrorCode::Unauthenticated,
                                 QStringLiteral("The function must be called while signed in")));
    return;
  }
  const QVariantMap data = payload.value_or(QVariantMap());
  const QString generationId = data.value("generationId").toString();
  static const QRegularExpression uuid(
      QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"),
      QRegularExpression::CaseInsensitiveOption);
  if (data.value("generationId").typeId() != QMetaType::QString ||
      !uuid.match(generationId).hasMatch() || backend::DocumentPath::validateSegment(*caller.uid)) {
    // Without a usable identifier there is no document to end.
    reply(std::nullopt,
          rejected(ErrorCode::InvalidArgument, QStringLiteral("Invalid generation identifier")));
    return;
  }
  const QString docPath = QStringLiteral("users/%1/generations/%2").arg(*caller.uid, generationId);
  auto& store = m_backend.store();
  std::optional<Error> readError;
  const bool used = store.getDocument(docPath, &readError).exists;
  // A document that cannot be read may be there: nothing is written over it.
  if (readError) {
    reply(std::nullopt, readError);
    return;
  }
  if (used) {
    reply(std::nullopt, rejected(QStringLiteral("already-exists"),
                                 QStringLiteral("This generation identifier is already used")));
    return;
  }

  const QVariant now = backend::timestampValue(QDateTime::currentDateTimeUtc());
  QVariantMap pending{{"status", "pending"},
                      {"jobId", QStringLiteral("local-") + generationId.toLower()},
                      {"modelId", data.value("modelId").toString()},
                      {"prompt", data.value("prompt").toString()},
                      {"generatedAt", now}};
  if (auto e = store.setDocument(docPath, pending)) {
    reply(std::nullopt, isDiskFullError(e) ? diskFull() : e);
    return;
  }

  Checked checked;
  std::optional<Error> problem = check(*caller.uid, generationId, data, &checked);
  // Before any input is kept, the document names the uploads they are read from: a run that
  // ends before the credits are taken, or a refusal, leaves it naming them, so that deleting it
  // removes them.
  if (!checked.inputUploads.isEmpty())
    if (auto e = store.mergeDocument(docPath, {{"inputUploads", checked.inputUploads}});
        e && !problem)
      problem = isDiskFullError(e) ? diskFull() : e;
  if (problem) return refuse(*caller.uid, docPath, *problem, reply);
  if (checked.keptInputs.isEmpty())
    return charge(*caller.uid, generationId, docPath, data, checked, std::move(reply));
  // The inputs' files are written and synced on a worker, before the credits are taken: the
  // window never waits for the disk, and the history finds them once the document names them.
  pictavo::runInBackground(
      LocalBackend::workPool(), this,
      [storage = m_storage.writer(), folder = m_backend.storageFolder(),
       files = checked.keptInputs]() -> std::optional<Error> {
        for (const Checked::KeptInput& file : files)
          if (auto e = storage.write(file.path, file.bytes, file.contentType))
            return platform::isDiskFull(folder, file.bytes.size())
                       ? diskFull()
                       : invalid(e->localizedDescription());
        return std::nullopt;
      },
      [this, uid = *caller.uid, generationId, docPath, data, checked,
       reply = std::move(reply)](const std::optional<Error>& problem) mutable {
        if (problem) return refuse(uid, docPath, *problem, reply);
        charge(uid, generationId, docPath, data, checked, std::move(reply));
      },
      platform::WorkPools::Load::disk);
}

void LocalGenerateFunction::refuse(const QString& uid, const QString& docPath, const Error& error,
                                   const backend::CallableCallback& reply) {
  markFailed(uid, docPath, error.message);  // with the inputs it kept, when it got that far
  reply(std::nullopt, error);
}

void LocalGenerateFunction::charge(const QString& uid, const QString& generationId,
                                   const QString& docPath, const QVariantMap& data,
                                   const Checked& checked, backend::CallableCallback reply) {
  if (m_controls.afterInputsKept) m_controls.afterInputsKept();
  auto& store = m_backend.store();
  const QVariantMap parameters = data.value("parameters").toMap();
  const qint64 cost = checked.pricePerImage * checked.count;
  QVariantMap debits;
  std::optional<QString> shortOf;
  QVariantMap processing{
      {"status", "processing"},
      {"modelName", checked.model.value("name").toString()},
      {"creditCost", cost},
      {"creditPerImage", checked.pricePerImage},
      {"numImages", checked.count},
      {"parameters", [&] {
         QVariantMap kept = parameters;
         kept.remove(QStringLiteral("image_url"));  // may be megabytes of data URLs
         return kept;
       }()}};
  if (parameters.contains("aspect_ratio"))
    processing.insert("aspectRatio", parameters.value("aspect_ratio").toString());
  if (parameters.value("negative_prompt").typeId() == QMetaType::QString)
    processing.insert("negativePrompt", parameters.value("negative_prompt"));
  if (!checked.inputUrls.isEmpty()) processing.insert("inputImageUrls", checked.inputUrls);
  if (!checked.inputUploads.isEmpty()) processing.insert("inputUploads", checked.inputUploads);

  // No credit is taken where the pictures would not fit, nor where the log has no room for the
  // end (a file system that cannot keep room has none held: its end is tried again if it fails).
  if (platform::isDiskFull(m_backend.storageFolder(), kRoomToStart) ||
      isDiskFullError(store.holdLogRoom()))
    return refuse(uid, docPath, diskFull(), reply);
  const QString userPath = QStringLiteral("users/") + uid;
  auto txError = store.runTransaction([&](LocalTransaction& tx) -> std::optional<Error> {
    std::optional<Error> readError;
    const auto user = tx.get(userPath, &readError);
    if (readError) return readError;
    QVariantMap credits = user.data.value("credits").toMap();
    qint64 available = 0;
    for (const QString& s : kCreditSources)
      available +=
          qMax<qint64>(0, wholeNumber(credits.value(s).toMap().value("amount")).value_or(0));
    if (available < cost) {
      shortOf = QStringLiteral("Insufficient credits: this generation needs %1, the balance is %2")
                    .arg(cost)
                    .arg(available);
      return tx.merge(docPath, {});
    }
    qint64 left = cost;
    for (const QString& s : kCreditSources) {
      QVariantMap source = credits.value(s).toMap();
      const qint64 have = qMax<qint64>(0, wholeNumber(source.value("amount")).value_or(0));
      const qint64 take = qMin(have, left);
      if (take == 0) continue;
      source.insert("amount", have - take);
      credits.insert(s, source);
      debits.insert(s, take);
      left -= take;
    }
    if (cost > 0)
      if (auto e = tx.merge(userPath, {{"credits", credits}})) return e;
    QVariantMap fields = processing;
    fields.insert("creditDebits", debits);
    return tx.merge(docPath, fields);
  });
  if (shortOf)
    return refuse(uid, docPath, rejected(ErrorCode::FailedPrecondition, *shortOf), reply);
  if (txError)
    return refuse(uid, docPath,
                  isDiskFullError(txError)
                      ? diskFull()
                      : rejected(ErrorCode::Internal, txError->localizedDescription()),
                  reply);

  auto job = std::make_shared<Job>();
  job->uid = uid;
  job->generationId = generationId;
  job->docPath = docPath;
  job->request.prompt = data.value("prompt").toString();
  job->request.parameters = parameters;
  job->checked = checked;
  job->debits = debits;
  job->cost = cost;
  job->work = m_provider->work();
  job->reply = std::move(reply);
  render(job);
}

std::optional<Error> LocalGenerateFunction::check(const QString& uid, const QString& generationId,
                                                  const QVariantMap& payload, Checked* out) {
  const QString modelId = payload.value("modelId").toString();
  if (payload.value("modelId").typeId() != QMetaType::QString || modelId.isEmpty() ||
      backend::DocumentPath::validateSegment(modelId))
    return invalid(QStringLiteral("Model not found"));
  if (payload.value("prompt").typeId() != QMetaType::QString)
    return invalid(QStringLiteral("A prompt is required"));
  const auto doc = m_backend.store().getDocument(QStringLiteral("models/") + modelId);
  if (!doc.exists || doc.data.value("enabled") != QVariant(true))
    return invalid(QStringLiteral("Model not found"));
  out->model = doc.data;
  const QVariantMap descriptors = doc.data.value("parameters").toMap();
  if (descriptors.value("prompt_required") == QVariant(true) &&
      payload.value("prompt").toString().trimmed().isEmpty())
    return invalid(QStringLiteral("A prompt is required"));

  const QVariant rawParameters = payload.value("parameters", QVariantMap());
  if (rawParameters.typeId() != QMetaType::QVariantMap)
    return invalid(QStringLiteral("Invalid parameters"));
  const QVariantMap parameters = rawParameters.toMap();

  // Choices must be among the model's options.
  for (const char* key : {"aspect_ratio", "resolution", "output_format", "quality", "background",
                          "acceleration", "input_fidelity"}) {
    if (!parameters.contains(key)) continue;
    if (!descriptors.contains(key))
      return invalid(QStringLiteral("This model does not support %1").arg(key));
    const QString value = parameters.value(key).toString();
    if (parameters.value(key).typeId() != QMetaType::QString ||
        (!optionValues(descriptors.value(key)).contains(value) &&
         !(QLatin1String(key) == QLatin1String("aspect_ratio") &&
           descriptors.value("supports_custom_aspect_ratio") == QVariant(true))))
      return invalid(QStringLiteral("Invalid value for %1: %2").arg(key, value));
  }
  // Numbers must be within their ranges.
  for (const char* key : {"num_images", "num_inference_steps", "guidance_scale", "strength"}) {
    if (!parameters.contains(key)) continue;
    if (!descriptors.contains(key))
      return invalid(QStringLiteral("This model does not support %1").arg(key));
    const QVariantMap d = descriptors.value(key).toMap();
    const QVariant v = parameters.value(key);
    const auto kind = backend::kindOf(v);
    if (kind != backend::ValueKind::Integer && kind != backend::ValueKind::Double)
      return invalid(QStringLiteral("Invalid value for %1").arg(key));
    const bool integral = QLatin1String(key) == QLatin1String("num_images") ||
                          QLatin1String(key) == QLatin1String("num_inference_steps");
    if (integral && !wholeNumber(v))
      return invalid(QStringLiteral("Invalid value for %1").arg(key));
    if (v.toDouble() < d.value("min").toDouble() || v.toDouble() > d.value("max").toDouble())
      return invalid(QStringLiteral("Invalid value for %1: out of range").arg(key));
  }
  for (const char* key : {"custom_width", "custom_height"}) {
    if (!parameters.contains(key)) continue;
    if (descriptors.value("supports_custom_aspect_ratio") != QVariant(true))
      return invalid(QStringLiteral("This model does not support custom sizes"));
    const auto n = wholeNumber(parameters.value(key));
    if (!n || *n < 64 || *n > LocalImageGenerator::kMaxSide)
      return invalid(QStringLiteral("Invalid value for %1").arg(key));
  }
  out->count = wholeNumber(parameters.value("num_images")).value_or(1);
  if (out->count < 1 || out->count > 8)
    return invalid(QStringLiteral("Invalid value for num_images"));

  if (parameters.contains("image_url")) {
    if (descriptors.value("supports_input_image") != QVariant(true))
      return invalid(QStringLiteral("This model does not support input images"));
    if (auto problem = readInputs(uid, generationId, parameters.value("image_url"), out))
      return problem;
    const qint64 maxImages = wholeNumber(descriptors.value("max_images")).value_or(10);
    if (out->inputs.size() > maxImages) return invalid(QStringLiteral("Too many input images"));
  }
  if (descriptors.value("input_images_required") == QVariant(true) && out->inputs.isEmpty())
    return invalid(QStringLiteral("This model needs an input image"));

  const auto credits = wholeNumber(doc.data.value("credits"));
  if (!credits || *credits < 0) return invalid(QStringLiteral("Model not found"));
  qint64 price = *credits;
  if (!out->inputs.isEmpty())
    if (auto i2i = wholeNumber(doc.data.value("i2iCredits"))) price = *i2i;
  // A chosen option's own price wins, resolution first, then aspect ratio, then quality.
  for (const char* key : {"resolution", "aspect_ratio", "quality"}) {
    if (auto own = optionCredits(descriptors.value(key), parameters.value(key))) {
      price = *own;
      break;
    }
  }
  out->pricePerImage = price;
  return std::nullopt;
}

std::optional<Error> LocalGenerateFunction::readInputs(const QString& uid,
                                                       const QString& generationId,
                                                       const QVariant& imageUrl, Checked* out) {
  QStringList urls;
  if (imageUrl.typeId() == QMetaType::QString) {
    urls << imageUrl.toString();
  } else if (imageUrl.typeId() == QMetaType::QVariantList) {
    for (const QVariant& v : imageUrl.toList()) {
      if (v.typeId() != QMetaType::QString) return invalid(QStringLiteral("Invalid input image"));
      urls << v.toString();
    }
  } else {
    return invalid(QStringLiteral("Invalid input image"));
  }
  qint64 inlineBytes = 0;
  const QString ownInputs = QStringLiteral("users/%1/temp_inputs/").arg(uid);
  for (int i = 0; i < urls.size(); ++i) {
    const QString& url = urls[i];
    QByteArray bytes;
    QString ext;
    if (url.startsWith(QLatin1String("data:"))) {
      static const QRegularExpression form(
          QStringLiteral("^data:image/(png|jpeg);base64,([A-Za-z0-9+/]*={0,2})$"));
      // Checked on the text's length first, so that no huge text is decoded.
      if ((url.size() - 40) / 4 * 3 >= m_controls.maxInlineInputBytes)
        return invalid(QStringLiteral("Input image too large"));
      const auto m = form.match(url);
      if (!m.hasMatch()) return invalid(QStringLiteral("Unsupported input image format"));
      auto decoded = QByteArray::fromBase64Encoding(m.captured(2).toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) return invalid(QStringLiteral("Invalid input image"));
      bytes = *decoded;
      ext = m.captured(1);
      inlineBytes += bytes.size();
      if (inlineBytes >= m_controls.maxInlineInputBytes)
        return invalid(QStringLiteral("Input image too large"));
    } else {
      const auto path = m_storage.pathOfPublicUrl(url);
      if (!path || !path->startsWith(ownInputs))
        return invalid(QStringLiteral("Input image URL not allowed"));
      const auto object = m_storage.read(*path);
      if (!object) return invalid(QStringLiteral("Input image not found"));
      out->inputUploads << *path;
      bytes = object->bytes;
      ext = object->contentType.startsWith(QLatin1String("image/png")) ? QStringLiteral("png")
                                                                       : QStringLiteral("jpeg");
    }
    if (!isImageBytes(bytes)) return invalid(QStringLiteral("Unsupported input image format"));
    // Inputs are kept with the generation so the history can show them.
    const QString keptPath = QStringLiteral("users/%1/generations/%2/input_%3.%4")
                                 .arg(uid, generationId, QString::number(i), ext);
    out->keptInputs.append({keptPath, bytes, QStringLiteral("image/") + ext});
    out->inputs << bytes;
    out->inputUrls << m_storage.publicUrl(keptPath);
  }
  return std::nullopt;
}

void LocalGenerateFunction::failInterruptedGenerations() {
  // The room files an earlier version kept for a generation's end, whatever the case of their
  // names; their generations end below.
  const QDir data(m_backend.dataFolder());
  for (const QString& left : data.entryList({kOldRoomPrefix + QLatin1Char('*')}, QDir::Files))
    QFile::remove(data.filePath(left));
  // What a run ended before it could remove.
  m_removals->carryOut();
  LocalDocumentStore& store = m_backend.store();
  auto collection = [](const QString& path) {
    backend::Query query;
    query.collectionPath = path;
    return query;
  };
  const backend::QuerySnapshot users = store.runQuery(collection(QStringLiteral("users")));
  for (const backend::DocumentSnapshot& user : users.documents) {
    const backend::Query generations = collection(user.path + QStringLiteral("/generations"));
    for (const char* status : {"pending", "processing"}) {
      const backend::QuerySnapshot stuck = store.runQuery(
          generations.whereField(QStringLiteral("status"), QString::fromLatin1(status)));
      for (const backend::DocumentSnapshot& generation : stuck.documents) {
        const QVariantMap debits = generation.data.value("creditDebits").toMap();
        qint64 debited = 0;
        for (const QVariant& taken : debits) debited += qMax<qint64>(0, taken.toLongLong());
        // With its kept inputs and whatever outputs it stored: nothing names them now.
        settle({user.id, generation.path, debits, debited, failedFields(kInterrupted, debited),
                false, true});
      }
    }
  }
}

std::optional<Error> LocalGenerateFunction::recordDeleted(LocalTransaction& tx, const QString& path,
                                                          const QVariantMap& data) {
  const QStringList segments = path.split(QLatin1Char('/'));
  if (segments.size() != 4 || segments[0] != QLatin1String("users") ||
      segments[2] != QLatin1String("generations"))
    return std::nullopt;
  return LocalRemovals::record(tx, path, uploadsOf(segments[1], data));
}

void LocalGenerateFunction::removeRecorded() { m_removals->carryOut(); }

void LocalGenerateFunction::markFailed(const QString& uid, const QString& docPath,
                                       const QString& message) {
  settle({uid, docPath, {}, 0, failedFields(message, 0), false, true});
}

std::optional<Error> LocalGenerateFunction::settle(const End& end) {
  auto error = endGeneration(end);
  if (isDiskFullError(error)) {
    // Nothing of it was written: it is written as soon as the disk takes it, so that no request
    // stays pending and no charge is kept for the rest of the run.
    m_lateEnds.append(end);
    if (!m_retry.isActive()) m_retry.start(m_retryDelayMs);
    // Its room comes back now: the document stands unfinished, which the next start ends and
    // removes what it stored.
    if (end.dropsObjects) m_storage.removeObjects(end.docPath);
  } else if (error && end.refund > 0) {
    // Credits that cannot be given back (a damaged user document) must not keep the generation
    // waiting for ever.
    settle({end.uid,
            end.docPath,
            {},
            0,
            failedFields(end.fields.value("errorMessage").toString(), 0),
            false,
            end.dropsObjects});
  }
  return error;
}

void LocalGenerateFunction::retryLateEnds() {
  const QList<End> ends = std::exchange(m_lateEnds, {});
  for (const End& end : ends)
    if (isDiskFullError(endGeneration(end))) m_lateEnds.append(end);
  if (m_lateEnds.isEmpty()) {
    m_retryDelayMs = kFirstRetryMs;
    return;
  }
  m_retryDelayMs = qMin(2 * m_retryDelayMs, kLastRetryMs);
  m_retry.start(m_retryDelayMs);
}

void LocalGenerateFunction::render(std::shared_ptr<Job> job) {
  // The pictures are rendered and stored (each file synced) on the worker: the window never
  // waits for the disk.
  m_rendering.append(job);
  pictavo::runInBackground(
      LocalBackend::workPool(), this,
      [job, storage = m_storage.writer(), folder = m_backend.storageFolder(),
       publicUrl = m_storage.publicUrl(QString()), afterStored = m_controls.afterOutputsStored] {
        LocalImageGenerator::Request request = job->request;
        for (const QByteArray& b : job->checked.inputs) request.inputs << QImage::fromData(b);
        Rendered rendered;
        for (int i = 0; i < job->checked.count; ++i) {
          if (job->stop) {
            rendered.interrupted = true;
            break;
          }
          const auto picture = job->work.picture(request, i);
          if (!picture || job->work.failure) continue;
          const QString path =
              QStringLiteral("users/%1/generations/%2/output_%3.%4")
                  .arg(job->uid, job->generationId, QString::number(i), picture->extension);
          if (picture->stored) {
            if (storage.write(path, picture->bytes,
                              QStringLiteral("image/") + picture->extension)) {
              // Its bytes are gone again: a disk without room for them is full.
              rendered.diskFull =
                  rendered.diskFull || platform::isDiskFull(folder, picture->bytes.size());
              continue;
            }
          }
          rendered.urls << publicUrl + path;
        }
        if (!rendered.interrupted && afterStored) afterStored();
        job->result = rendered;
        job->rendered.release();
        return rendered;
      },
      [this, job](const Rendered& rendered) {
        if (!job->ended) finish(job, rendered);
      },
      // Only the provider's drawing takes a processor turn; its waits and the disk do not.
      platform::WorkPools::Load::disk);
}

void LocalGenerateFunction::endRendersForQuit() {
  for (const auto& job : std::as_const(m_rendering)) job->stop = true;
  const QDeadlineTimer deadline(kQuitWaitMs);
  const QList<std::shared_ptr<Job>> rendering = m_rendering;
  for (const auto& job : rendering) {
    // One still drawing when the time is up stays "processing": the next start ends it.
    if (!job->rendered.tryAcquire(1, int(qMax<qint64>(0, deadline.remainingTime())))) continue;
    finish(job, job->result);
  }
}

void LocalGenerateFunction::finish(std::shared_ptr<Job> job, const Rendered& rendered) {
  job->ended = true;
  m_rendering.removeOne(job);
  const qint64 price = job->checked.pricePerImage;
  const QStringList& urls = rendered.urls;

  auto endFailed = [&](const Error& error, qint64 refund) {
    // With its outputs and kept inputs: a failed generation is shown nowhere.
    settle({job->uid, job->docPath, job->debits, refund, failedFields(error.message, refund), false,
            true});
    job->reply(std::nullopt, error);
  };
  if (rendered.interrupted) {
    endFailed(rejected(ErrorCode::Unavailable, kInterrupted), job->cost);
    return;
  }
  const std::optional<QString>& failure = job->work.failure;
  if (failure || urls.isEmpty()) {
    endFailed(failure             ? rejected(ErrorCode::Internal, *failure)
              : rendered.diskFull ? diskFull()
                                  : rejected(ErrorCode::Internal,
                                             QStringLiteral("The provider returned no images")),
              failure && !job->work.refundsFailure ? 0 : job->cost);
    return;
  }
  const qint64 missing = job->checked.count - urls.size();
  const qint64 partialRefund = missing * price;
  const QVariantMap completed{
      {"status", "completed"},
      {"outputImageUrls", urls},
      {"creditCost", job->cost - partialRefund},
      {"partialRefundAmount", partialRefund},
      {"completedAt", backend::timestampValue(QDateTime::currentDateTimeUtc())}};
  if (auto e =
          endGeneration({job->uid, job->docPath, job->debits, partialRefund, completed, true})) {
    endFailed(
        isDiskFullError(e) ? diskFull() : rejected(ErrorCode::Internal, e->localizedDescription()),
        job->cost);
    return;
  }
  job->reply(QVariantMap{{"success", true}, {"generationId", job->generationId}}, std::nullopt);
}

std::optional<Error> LocalGenerateFunction::endGeneration(const End& end) {
  const QString& docPath = end.docPath;
  const QString userPath = QStringLiteral("users/") + end.uid;
  bool drops = false;
  auto error = m_backend.store().runTransaction([&](LocalTransaction& tx) -> std::optional<Error> {
    std::optional<Error> readError;
    const auto generation = tx.get(docPath, &readError);
    if (readError) return readError;
    // Gone (deleted while it rendered): nothing is owed, and what it stored meanwhile goes.
    drops = !generation.exists;
    if (drops) return LocalRemovals::record(tx, docPath);
    // Ended already (a late end meets one written meanwhile): nothing is owed twice.
    const QString status = generation.data.value("status").toString();
    if (status == QLatin1String("completed") || status == QLatin1String("failed"))
      return std::nullopt;
    if (end.refund > 0 || end.completed) {
      const auto user = tx.get(userPath, &readError);
      if (readError) return readError;
      QVariantMap changes;
      if (end.refund > 0)
        changes.insert("credits",
                       refunded(user.data.value("credits").toMap(), end.debits, end.refund));
      if (end.completed)
        changes.insert("totalGenerations",
                       wholeNumber(user.data.value("totalGenerations")).value_or(0) + 1);
      if (auto e = tx.merge(userPath, changes)) return e;
    }
    if (m_controls.afterCreditChange) m_controls.afterCreditChange();
    drops = end.dropsObjects;
    if (drops)
      if (auto e = LocalRemovals::record(tx, docPath)) return e;
    return tx.merge(docPath, end.fields);
  });
  if (!error && drops) m_removals->carryOut();
  return error;
}

}  // namespace localbackend
