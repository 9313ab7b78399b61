/*
 * Converts a Generation to and from a variant map. Reading goes through
 * CodingDecoder::decodeRecord, which finds the decodeFields overloads by argument type and decodes
 * the parameters as a nested map; the decoder's sticky failure lets the fields be read in a row
 * without checks between them. Writing uses the same keys and leaves out unset optionals, so both
 * directions must change together. One table of texts serves the status both ways.
 */
#include "models/Generation.h"

#include "backend/Value.h"
#include "models/CodingDecoder.h"

namespace {

// Indexed by the enum's numeric value: entry 2, "completed", is GenerationStatus::completed. The
// order must follow the enum, and a new status also needs the loop bound of 4 in
// generationStatusFromValue raised.
const char* const kStatusValues[] = {"pending", "processing", "completed", "failed"};

// URLs travel as text; a text that is no URL is corrupted data, not a mismatch.
std::optional<QUrl> decodeUrl(CodingDecoder& c, const QString& key) {
  const std::optional<QString> text = c.decodeIfPresent<QString>(key);
  // Nothing comes back for an absent or null key, but also for a value of another kind or after an
  // earlier failure. Those last two are already recorded in c, so they need no handling here.
  if (!text) return std::nullopt;
  const QUrl url(*text, QUrl::StrictMode);
  if (!url.isValid()) {
    c.failDataCorrupted(key, QStringLiteral("Invalid URL string."));
    return std::nullopt;
  }
  return url;
}

template <typename T>
void insertIfPresent(QVariantMap& map, const char* key, const std::optional<T>& value) {
  // An unset field leaves no key behind, not a null entry; decodeIfPresent reads either as unset.
  if (value) map.insert(QLatin1String(key), QVariant::fromValue(*value));
}

}  // namespace

QString generationStatusValue(GenerationStatus status) {
  return QString::fromLatin1(kStatusValues[static_cast<int>(status)]);
}

std::optional<GenerationStatus> generationStatusFromValue(const QString& value) {
  for (int i = 0; i < 4; ++i) {
    if (value == QLatin1String(kStatusValues[i])) return static_cast<GenerationStatus>(i);
  }
  return std::nullopt;
}

// Runs on a nested decoder, so a missing width is reported with the path "parameters" and the key
// "width".
void decodeFields(CodingDecoder& c, Generation::GenerationParameters& p) {
  p.width = c.decode<qint64>(QStringLiteral("width"));
  p.height = c.decode<qint64>(QStringLiteral("height"));
  p.steps = c.decodeIfPresent<qint64>(QStringLiteral("steps"));
  p.guidanceScale = c.decodeIfPresent<double>(QStringLiteral("guidanceScale"));
  p.seed = c.decodeIfPresent<qint64>(QStringLiteral("seed"));
}

void decodeFields(CodingDecoder& c, Generation& g) {
  g.id = c.decode<QString>(QStringLiteral("id"));
  g.modelId = c.decode<QString>(QStringLiteral("modelId"));
  g.modelName = c.decode<QString>(QStringLiteral("modelName"));
  g.prompt = c.decode<QString>(QStringLiteral("prompt"));
  g.imageURL = decodeUrl(c, QStringLiteral("imageURL"));
  g.localPath = decodeUrl(c, QStringLiteral("localPath"));
  g.parameters = c.decode<Generation::GenerationParameters>(QStringLiteral("parameters"));
  const QString statusKey = QStringLiteral("status");
  const QString statusText = c.decode<QString>(statusKey);
  // After a failure statusText is just the empty default, not a text from the map, so it is not
  // looked up. A real but unknown text such as "done" is reported as corrupted data at the path
  // "status".
  if (!c.failed()) {
    if (const auto status = generationStatusFromValue(statusText)) {
      g.status = *status;
    } else {
      c.failDataCorrupted(statusKey,
                          QStringLiteral("Cannot initialize GenerationStatus from invalid String "
                                         "value %1")
                              .arg(statusText));
    }
  }
  g.createdAt = c.decode<QDateTime>(QStringLiteral("createdAt"));
  g.completedAt = c.decodeIfPresent<QDateTime>(QStringLiteral("completedAt"));
  g.error = c.decodeIfPresent<QString>(QStringLiteral("error"));
  g.creditCost = c.decodeIfPresent<qint64>(QStringLiteral("creditCost"));
  g.creditPerImage = c.decodeIfPresent<qint64>(QStringLiteral("creditPerImage"));
  g.numImages = c.decodeIfPresent<qint64>(QStringLiteral("numImages"));
}

QVariantMap Generation::toMap() const {
  QVariantMap params{{QStringLiteral("width"), parameters.width},
                     {QStringLiteral("height"), parameters.height}};
  // The optional entries must go in before params is placed in the outer map, which takes a copy.
  insertIfPresent(params, "steps", parameters.steps);
  insertIfPresent(params, "guidanceScale", parameters.guidanceScale);
  insertIfPresent(params, "seed", parameters.seed);

  QVariantMap map{{QStringLiteral("id"), id},
                  {QStringLiteral("modelId"), modelId},
                  {QStringLiteral("modelName"), modelName},
                  {QStringLiteral("prompt"), prompt},
                  {QStringLiteral("parameters"), params},
                  {QStringLiteral("status"), generationStatusValue(status)},
                  {QStringLiteral("createdAt"), backend::timestampValue(createdAt)}};
  // The percent-encoded form is written because decodeUrl parses the text in strict mode.
  if (imageURL) map.insert(QStringLiteral("imageURL"), imageURL->toString(QUrl::FullyEncoded));
  if (localPath) map.insert(QStringLiteral("localPath"), localPath->toString(QUrl::FullyEncoded));
  if (completedAt) map.insert(QStringLiteral("completedAt"), backend::timestampValue(*completedAt));
  insertIfPresent(map, "error", error);
  insertIfPresent(map, "creditCost", creditCost);
  insertIfPresent(map, "creditPerImage", creditPerImage);
  insertIfPresent(map, "numImages", numImages);
  return map;
}

std::optional<Generation> Generation::fromMap(const QVariantMap& map, DecodingError* error) {
  return CodingDecoder::decodeRecord<Generation>(map, error);
}
