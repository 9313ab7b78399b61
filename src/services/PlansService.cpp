/*
 * Reads the plan catalog and the app configuration from the document database and publishes each
 * through its changed signal. Both go through the same steps: the top-level timestamps are
 * removed, what is left must have a JSON form, and then CodingDecoder builds the record. A failed
 * read leaves the previously published value in place. The loading flag follows the plans read
 * only.
 */
#include "services/PlansService.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

#include "backend/Value.h"
#include "models/CodingDecoder.h"
#include "platform/Log.h"

namespace {

// Whether a value could be written as JSON: timestamps and non-finite numbers cannot.
bool hasJsonForm(const QVariant& value) {
  // Lists and maps are checked to their full depth and one bad value rejects the whole: a map
  // holding the list [1, NaN] fails at the NaN. Empty ones pass.
  switch (backend::kindOf(value)) {
    case backend::ValueKind::Null:
    case backend::ValueKind::Bool:
    case backend::ValueKind::Integer:
    case backend::ValueKind::String:
      return true;
    case backend::ValueKind::Double:
      return std::isfinite(value.toDouble());
    case backend::ValueKind::List: {
      const QVariantList items = value.toList();
      return std::all_of(items.cbegin(), items.cend(), hasJsonForm);
    }
    case backend::ValueKind::Map: {
      const QVariantMap map = value.toMap();
      return std::all_of(map.cbegin(), map.cend(), hasJsonForm);
    }
    case backend::ValueKind::Timestamp:
    case backend::ValueKind::Unsupported:
      break;
  }
  return false;
}

// Only these two top-level keys are removed; a timestamp under another key, or nested deeper,
// still makes hasJsonForm refuse the document.
QVariantMap withoutTimestamps(QVariantMap data) {
  data.remove(QStringLiteral("createdAt"));
  data.remove(QStringLiteral("updatedAt"));
  return data;
}

}  // namespace

// The zero timer fires from the event loop, so no fetch starts inside the constructor, and it is
// dropped if this object goes first. The configuration is read even when the plans fail, because
// fetchPlans runs its callback on both paths.
PlansService::PlansService(AppContext& ctx) : m_db(ctx.backend().database()) {
  // One task after creation: the plans first, then the configuration.
  QTimer::singleShot(0, this, [this] { fetchPlans([this] { fetchAppConfig(); }); });
}

void PlansService::setLoading(bool loading) {
  m_isLoading = loading;
  Q_EMIT isLoadingChanged(loading);
}

std::optional<Plan> PlansService::planFromDocument(const backend::DocumentSnapshot& document) {
  QVariantMap data = withoutTimestamps(document.data);
  // Inserted after the copy, so the document's id replaces an "id" field stored in the data.
  data.insert(QStringLiteral("id"), document.id);
  if (!hasJsonForm(data)) return std::nullopt;
  return CodingDecoder::decodeRecord<Plan>(data);
}

// error may be null; otherwise it receives either the refusal made here or the decoder's own
// error.
std::optional<AppConfig> PlansService::appConfigFromData(const QVariantMap& data,
                                                         DecodingError* error) {
  const QVariantMap cleaned = withoutTimestamps(data);
  if (!hasJsonForm(cleaned)) {
    if (error)
      *error = DecodingError{DecodingError::Kind::DataCorrupted,
                             {},
                             {},
                             {},
                             QStringLiteral("The configuration holds a value with no JSON form.")};
    return std::nullopt;
  }
  return CodingDecoder::decodeRecord<AppConfig>(cleaned, error);
}

void PlansService::fetchPlans(std::function<void()> done) {
  setLoading(true);
  backend::Query query;
  query.collectionPath = QStringLiteral("plans");
  m_db->getDocuments(
      query, this,
      [this, done](const std::optional<backend::QuerySnapshot>& snapshot,
                   const std::optional<backend::Error>& error) {
        // The plans already published stay, and plansChanged is not emitted.
        if (error || !snapshot) {
          pictavo::logLine(QStringLiteral("❌ Error fetching plans: ") +
                           (error ? error->localizedDescription() : QStringLiteral("no answer")));
          setLoading(false);
          if (done) done();
          return;
        }
        QList<Plan> plans;
        // A document that does not decode is skipped without a log line, as is an inactive plan,
        // so one bad entry does not cost the rest.
        for (const auto& document : snapshot->documents)
          if (auto plan = planFromDocument(document); plan && plan->active) plans.append(*plan);
        // Stable, so plans of equal order keep the order of the answer: A(2), B(1), C(1) becomes
        // B, C, A.
        std::stable_sort(plans.begin(), plans.end(),
                         [](const Plan& a, const Plan& b) { return a.order < b.order; });
        m_plans = plans;
        Q_EMIT plansChanged();
        pictavo::logLine(QStringLiteral("📦 Fetched %1 plans from Firestore").arg(m_plans.size()));
        // Cleared after plansChanged, so an observer that sees loading end finds the new list in
        // place.
        setLoading(false);
        if (done) done();
      });
}

void PlansService::fetchAppConfig(std::function<void()> done) {
  m_db->getDocument(QStringLiteral("config/app"), this,
                    [this, done](const std::optional<backend::DocumentSnapshot>& snapshot,
                                 const std::optional<backend::Error>& error) {
                      if (error) {
                        pictavo::logLine(QStringLiteral("❌ Error fetching app config: ") +
                                         error->localizedDescription());
                      } else if (!snapshot || !snapshot->exists) {
                        pictavo::logLine(QStringLiteral("⚠️ No app config found"));
                      } else {
                        DecodingError decodingError;
                        // m_appConfig is replaced only by a configuration that decoded; the other
                        // outcomes just log.
                        if (auto config = appConfigFromData(snapshot->data, &decodingError)) {
                          m_appConfig = config;
                          Q_EMIT appConfigChanged();
                          pictavo::logLine(QStringLiteral("⚙️ Fetched app config"));
                        } else {
                          pictavo::logLine(QStringLiteral("❌ Error fetching app config: ") +
                                           decodingError.description());
                        }
                      }
                      // Runs on every outcome, so a caller must look at the configuration itself
                      // to learn whether it arrived.
                      if (done) done();
                    });
}

std::optional<QString> PlansService::customerPortalURL() const {
  // Nothing until a configuration with a stripe part has been fetched.
  if (m_appConfig && m_appConfig->stripe) return m_appConfig->stripe->customerPortalUrl;
  return std::nullopt;
}
