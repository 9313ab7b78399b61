#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "backend/DocumentDatabase.h"
#include "context/AppContext.h"
#include "services/SubscriptionInfo.h"

// The live user document ("users/<uid>") while someone is signed in: spendable credits, the
// generation count and the subscription.
class UserService : public QObject {
  Q_OBJECT
  Q_PROPERTY(qint64 userCredits READ userCredits NOTIFY userCreditsChanged)
  Q_PROPERTY(qint64 totalGenerations READ totalGenerations NOTIFY totalGenerationsChanged)
  Q_PROPERTY(QString subscriptionPlan READ subscriptionPlanText NOTIFY subscriptionPlanChanged)
  Q_PROPERTY(SubscriptionInfo subscriptionInfo READ subscriptionInfo NOTIFY subscriptionInfoChanged)
  Q_PROPERTY(bool isSubscriptionLoaded READ isSubscriptionLoaded NOTIFY isSubscriptionLoadedChanged)
  Q_PROPERTY(bool hasActiveSubscription READ hasActiveSubscription NOTIFY subscriptionInfoChanged)

 public:
  explicit UserService(AppContext& ctx);
  ~UserService() override;
  static UserService& shared() { return AppContext::current().service<UserService>(); }

  qint64 userCredits() const { return m_userCredits; }
  qint64 totalGenerations() const { return m_totalGenerations; }
  const std::optional<QString>& subscriptionPlan() const { return m_subscriptionPlan; }
  QString subscriptionPlanText() const { return m_subscriptionPlan.value_or(QString()); }
  const SubscriptionInfo& subscriptionInfo() const { return m_subscriptionInfo; }
  bool isSubscriptionLoaded() const { return m_isSubscriptionLoaded; }
  bool isListening() const { return m_userListener.isActive(); }

  // Status exactly "active" and a plan present: the one rule for a running subscription.
  bool hasActiveSubscription() const { return hasActiveSubscription(m_subscriptionInfo); }
  static bool hasActiveSubscription(const SubscriptionInfo& info);

  // Replaces any running listener by one on "users/<uid>".
  void startListening(const QString& uid);
  // Removes the listener and resets every published value.
  void stopListening();

  // The spendable credits of a user document: the whole-number "amount"s of "promo",
  // "subscription" and "purchase" under "credits".
  static qint64 creditsOf(const QVariantMap& document);
  static qint64 totalGenerationsOf(const QVariantMap& document);

 Q_SIGNALS:
  void userCreditsChanged(qint64 credits);
  void totalGenerationsChanged(qint64 total);
  void subscriptionPlanChanged();
  void subscriptionInfoChanged();
  void isSubscriptionLoadedChanged(bool loaded);
  // The backend refused the listener this client's session (not a failure to answer): the
  // account manager decides whether the session has ended.
  void listenerRefused(const QString& description);

 private:
  void handleSnapshot(const std::optional<backend::DocumentSnapshot>& snapshot,
                      const std::optional<backend::Error>& error);
  void publish(qint64 credits, qint64 total, const SubscriptionInfo& info, bool loaded);

  qint64 m_userCredits = 0;
  qint64 m_totalGenerations = 0;
  std::optional<QString> m_subscriptionPlan;
  SubscriptionInfo m_subscriptionInfo;
  bool m_isSubscriptionLoaded = false;
  backend::DocumentDatabase* m_db = nullptr;
  backend::ListenerRegistration m_userListener;
};
