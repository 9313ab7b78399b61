#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "backend/Error.h"
#include "localbackend/LocalWebServer.h"

namespace localbackend {

class LocalBackend;

// The payment service of the local backend: the callables "createCheckoutSession" and
// "createPortalSession", and the checkout and customer-portal pages they point to, whose
// buttons change the user's subscription and credits and return to the app through
// "pictavo://payment-success" or "pictavo://payment-cancelled".
class LocalPayments : public QObject {
  Q_OBJECT
 public:
  explicit LocalPayments(LocalBackend& backend);

 private:
  struct Plan {
    QString id;
    QString name;
    qint64 monthlyCredits = 0;
    qint64 monthlyPrice = 0;
    qint64 yearlyPrice = 0;
    QString monthlyPriceId;
    QString yearlyPriceId;
  };
  struct CheckoutSession {
    QString uid;
    Plan plan;
    bool yearly = false;
    QDateTime expiresAt;
  };
  struct PortalSession {
    QString uid;
    QDateTime expiresAt;
    bool changed = false;  // a change was made on the page
  };

  QList<Plan> activePlans() const;
  void pointConfigAtPortal();
  void createCheckoutSession(
      const std::optional<QString>& uid, const std::optional<QVariantMap>& payload,
      const std::function<void(const std::optional<QVariant>&,
                               const std::optional<backend::Error>&)>& reply);
  WebResponse checkoutPage(const WebRequest& request);
  WebResponse portalPage(const WebRequest& request);
  // Rewrites the user's subscription map in one transaction; the change returns the credits
  // the subscription grants.
  std::optional<backend::Error> changeSubscription(
      const QString& uid, const std::function<qint64(QVariantMap& subscription)>& change);
  std::optional<backend::Error> subscribe(const QString& uid, const Plan& plan, bool yearly);
  std::optional<backend::Error> cancelSubscription(const QString& uid);
  void dropExpiredSessions();
  QString newSessionId() const;

  LocalBackend& m_backend;
  QHash<QString, CheckoutSession> m_checkouts;
  QHash<QString, PortalSession> m_portals;
};

}  // namespace localbackend
