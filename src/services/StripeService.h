#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "backend/Functions.h"
#include "context/AppContext.h"
#include "services/Plan.h"

class PlansService;
class UserService;

// Checkout and customer portal: the callables "createCheckoutSession" and
// "createPortalSession" (region "us-central1") answer with a hosted page's address, which opens
// in the browser. The portal falls back to the configured customer-portal link.
class StripeService : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)

 public:
  using Completion = std::function<void()>;

  explicit StripeService(AppContext& ctx);
  static StripeService& shared() { return AppContext::current().service<StripeService>(); }

  // Returns at once; `completion` runs exactly once, on the main thread, when the answer or the
  // failure arrives and before anything is opened.
  void startCheckout(const Plan& plan, bool yearly, Completion completion);
  void openCustomerPortal(Completion completion);

  // The description of the last failed checkout ("Invalid response" for an unusable answer).
  const std::optional<QString>& error() const { return m_error; }
  QString errorText() const { return m_error.value_or(QString()); }

  // Made on first use and kept.
  backend::Functions* functions();

 Q_SIGNALS:
  void errorChanged();

 private:
  void checkoutCompletion(const std::optional<QVariant>& data,
                          const std::optional<backend::Error>& error);
  void portalCompletion(const std::optional<QVariant>& data,
                        const std::optional<backend::Error>& error);
  void openFallbackPortal();
  void setError(const std::optional<QString>& error);

  AppContext& m_ctx;
  UserService& m_userService;
  PlansService& m_plansService;
  backend::Functions* m_functions = nullptr;
  std::optional<QString> m_error;
};
