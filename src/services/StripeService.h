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
  // How a request ended, after its answer was handled: the failure to show, or none (the page
  // opened, or a portal with no address to open, which only logs).
  using Outcome = std::function<void(const std::optional<QString>& failure)>;

  static inline const QString browserFailure = QStringLiteral("The browser could not be opened");

  explicit StripeService(AppContext& ctx);
  static StripeService& shared() { return AppContext::current().service<StripeService>(); }

  // Returns at once; `completion` runs exactly once, on the main thread, when the answer or the
  // failure arrives and before anything is opened; `outcome` runs right after the answer was
  // handled, while the service lives.
  void startCheckout(const Plan& plan, bool yearly, Completion completion, Outcome outcome = {});
  void openCustomerPortal(Completion completion, Outcome outcome = {});

  // The description of the last failed checkout ("Invalid response" for an unusable answer).
  const std::optional<QString>& error() const { return m_error; }
  QString errorText() const { return m_error.value_or(QString()); }

  // Made on first use and kept.
  backend::Functions* functions();

 Q_SIGNALS:
  void errorChanged();

 private:
  std::optional<QString> checkoutCompletion(const std::optional<QVariant>& data,
                                            const std::optional<backend::Error>& error);
  std::optional<QString> portalCompletion(const std::optional<QVariant>& data,
                                          const std::optional<backend::Error>& error);
  std::optional<QString> openFallbackPortal();
  // Opens the address in the browser; the failure when none could be opened.
  static std::optional<QString> openInBrowser(const QUrl& url);
  void setError(const std::optional<QString>& error);

  AppContext& m_ctx;
  UserService& m_userService;
  PlansService& m_plansService;
  backend::Functions* m_functions = nullptr;
  std::optional<QString> m_error;
};
