/*
 * Follows one user document and publishes credits, generation count and subscription from it.
 * startListening resets the published values and registers a listener; each snapshot goes to
 * handleSnapshot, which extracts the values and queues a publish for a later turn of the event
 * loop. The listener's registration state ties a queued publish to the listener it came from.
 */
#include "services/UserService.h"

#include <QPointer>
#include <QTimer>

#include "backend/Value.h"
#include "platform/Log.h"

UserService::UserService(AppContext& ctx) : m_db(ctx.backend().database()) {}

// Removes the listener directly and not through stopListening, which would also emit signals from
// an object being destroyed.
UserService::~UserService() { m_userListener.remove(); }

bool UserService::hasActiveSubscription(const SubscriptionInfo& info) {
  // The status must match exactly, case included, and an absent status never equals the text.
  return info.status == QStringLiteral("active") && info.plan.has_value();
}

qint64 UserService::creditsOf(const QVariantMap& document) {
  const QVariant credits = document.value(QStringLiteral("credits"));
  if (backend::kindOf(credits) != backend::ValueKind::Map) return 0;
  const QVariantMap sources = credits.toMap();
  // A source that is missing, is no map or has no whole amount adds nothing. With promo 5,
  // purchase 20 and no subscription entry, the sum is 25.
  qint64 sum = 0;
  for (const auto& source :
       {QStringLiteral("promo"), QStringLiteral("subscription"), QStringLiteral("purchase")}) {
    const QVariant entry = sources.value(source);
    if (backend::kindOf(entry) != backend::ValueKind::Map) continue;
    if (auto amount = backend::wholeNumber(entry.toMap().value(QStringLiteral("amount"))))
      sum += *amount;
  }
  return sum;
}

qint64 UserService::totalGenerationsOf(const QVariantMap& document) {
  return backend::wholeNumber(document.value(QStringLiteral("totalGenerations"))).value_or(0);
}

void UserService::startListening(const QString& uid) {
  pictavo::logLine(QStringLiteral("👂 Starting to listen to user credits for: ") + uid);
  // Comes before the new listener so that the previous user's values are gone and the loaded flag
  // is false until the new document arrives.
  stopListening();
  QPointer<UserService> self(this);
  m_userListener =
      m_db->addDocumentListener(QStringLiteral("users/") + uid, this,
                                [self](const std::optional<backend::DocumentSnapshot>& snapshot,
                                       const std::optional<backend::Error>& error) {
                                  if (self) self->handleSnapshot(snapshot, error);
                                });
}

void UserService::stopListening() {
  m_userListener.remove();
  // The fresh registration replaces the old state, so a publish still queued for the old listener
  // no longer matches.
  m_userListener = backend::ListenerRegistration();
  publish(0, 0, SubscriptionInfo(), false);
  pictavo::logLine(QStringLiteral("🛑 Stopped listening to user credits"));
}

void UserService::handleSnapshot(const std::optional<backend::DocumentSnapshot>& snapshot,
                                 const std::optional<backend::Error>& error) {
  if (error) {
    pictavo::logLine(QStringLiteral("❌ Error listening to user document: ") +
                     error->localizedDescription());
    // The values published so far stay in place after an error; only a refusal of access is
    // signalled onward.
    if (backend::refusesAccess(*error)) Q_EMIT listenerRefused(error->localizedDescription());
    return;
  }
  if (!snapshot || !snapshot->exists) {
    // Nothing is published for a missing document, so the loaded flag does not turn true on its
    // account.
    pictavo::logLine(QStringLiteral("⚠️ User document doesn't exist yet"));
    return;
  }
  const qint64 credits = creditsOf(snapshot->data);
  const qint64 total = totalGenerationsOf(snapshot->data);
  const SubscriptionInfo info =
      SubscriptionInfo::fromValue(snapshot->data.value(QStringLiteral("subscription")));
  pictavo::logLine(QStringLiteral("💰 User credits updated: %1").arg(credits));
  pictavo::logLine(QStringLiteral("📊 Total generations: %1").arg(total));
  pictavo::logLine(QStringLiteral("🎫 Subscription: ") + info.plan.value_or(QStringLiteral("none")) +
                   QStringLiteral(" (") + info.status.value_or(QStringLiteral("no status")) +
                   QStringLiteral(")"));
  // One separate step publishes all five together. A snapshot of a listener that has been
  // replaced or stopped meanwhile publishes nothing.
  const auto registration = m_userListener.state();
  // Passing this as the context drops the queued step if the service is destroyed first. The state
  // is compared again when the step runs, because the listener may have changed in between.
  QTimer::singleShot(0, this, [this, registration, credits, total, info] {
    if (!registration || registration != m_userListener.state() || registration->removed) return;
    publish(credits, total, info, true);
  });
}

void UserService::publish(qint64 credits, qint64 total, const SubscriptionInfo& info, bool loaded) {
  // All members are set before the first signal, so a slot reading several properties sees values
  // from the same snapshot. The signals go out even for unchanged values.
  m_userCredits = credits;
  m_totalGenerations = total;
  m_subscriptionPlan = info.plan;
  m_subscriptionInfo = info;
  m_isSubscriptionLoaded = loaded;
  Q_EMIT userCreditsChanged(credits);
  Q_EMIT totalGenerationsChanged(total);
  Q_EMIT subscriptionPlanChanged();
  Q_EMIT subscriptionInfoChanged();
  Q_EMIT isSubscriptionLoadedChanged(loaded);
}
