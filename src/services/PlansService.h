#pragma once

#include <QList>
#include <QObject>
#include <functional>
#include <optional>

#include "backend/DocumentDatabase.h"
#include "models/DecodingError.h"
#include "services/AppConfig.h"
#include "context/AppContext.h"
#include "services/Plan.h"

// The plan catalog ("plans") and the app configuration ("config/app"), each read once right
// after the service is made; later changes are not followed.
class PlansService : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<Plan> plans READ plans NOTIFY plansChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

 public:
  explicit PlansService(AppContext& ctx);
  static PlansService& shared() { return AppContext::current().service<PlansService>(); }

  const QList<Plan>& plans() const { return m_plans; }
  const std::optional<AppConfig>& appConfig() const { return m_appConfig; }
  bool isLoading() const { return m_isLoading; }

  // Reads the plans and publishes the active ones by ascending order; `done` runs when the
  // outcome is published (also after a failure, which leaves the list as it was).
  void fetchPlans(std::function<void()> done = {});
  // Reads "config/app"; `done` runs when the read has been handled.
  void fetchAppConfig(std::function<void()> done = {});
  // The configured customer-portal link, unchecked; absent until the configuration has one.
  std::optional<QString> customerPortalURL() const;

  // The conversions of one document (without "createdAt" and "updatedAt"; a plan takes its
  // document id as "id"). A value with no JSON form (a timestamp) fails the conversion.
  static std::optional<Plan> planFromDocument(const backend::DocumentSnapshot& document);
  static std::optional<AppConfig> appConfigFromData(const QVariantMap& data,
                                                    DecodingError* error = nullptr);

 Q_SIGNALS:
  void plansChanged();
  void appConfigChanged();
  void isLoadingChanged(bool loading);

 private:
  void setLoading(bool loading);

  QList<Plan> m_plans;
  std::optional<AppConfig> m_appConfig;
  bool m_isLoading = false;
  backend::DocumentDatabase* m_db = nullptr;
};
