/*
 * Turns a loosely typed document value into a typed record, checking the kind of each field
 * separately so that one bad field does not cost the others.
 */
#include "services/SubscriptionInfo.h"

#include "backend/Value.h"

namespace {
std::optional<QString> textField(const QVariantMap& map, const QString& key) {
  const QVariant v = map.value(key);
  // Empty text still counts as present; a missing key does not.
  if (backend::kindOf(v) == backend::ValueKind::String) return v.toString();
  return std::nullopt;
}
}  // namespace

SubscriptionInfo SubscriptionInfo::fromValue(const QVariant& subscription) {
  SubscriptionInfo info;
  if (backend::kindOf(subscription) != backend::ValueKind::Map) return info;
  const QVariantMap map = subscription.toMap();
  info.plan = textField(map, QStringLiteral("plan"));
  info.status = textField(map, QStringLiteral("status"));
  info.stripeCustomerId = textField(map, QStringLiteral("stripeCustomerId"));
  info.interval = textField(map, QStringLiteral("interval"));
  const QVariant end = map.value(QStringLiteral("currentPeriodEnd"));
  // A date given as text or as a number is not converted and leaves the field absent.
  if (backend::kindOf(end) == backend::ValueKind::Timestamp)
    info.currentPeriodEnd = end.toDateTime();
  return info;
}
