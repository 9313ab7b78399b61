#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <optional>

// The subscription part of the user document, read field by field (a field of another kind
// is absent).
struct SubscriptionInfo {
  std::optional<QString> plan;
  std::optional<QString> status;
  std::optional<QString> stripeCustomerId;
  std::optional<QString> interval;
  std::optional<QDateTime> currentPeriodEnd;

  // From the document's "subscription" value; anything but a map gives the empty record.
  static SubscriptionInfo fromValue(const QVariant& subscription);

  bool operator==(const SubscriptionInfo& other) const = default;
};
Q_DECLARE_METATYPE(SubscriptionInfo)
