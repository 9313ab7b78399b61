#include "views/subscription/CheckoutRequest.h"

#include <QPointer>
#include <QTimer>

#include "services/StripeService.h"

void startCheckoutReportingFailure(StripeService& stripe, const Plan& plan, bool yearly,
                                   QObject* context,
                                   std::function<void(const std::optional<QString>&)> done) {
  QPointer<QObject> guard(context);
  QPointer<StripeService> service(&stripe);
  stripe.startCheckout(plan, yearly, [guard, service, done] {
    // The service records the outcome right after this finish action; read it once it has.
    QTimer::singleShot(0, guard.data(), [guard, service, done] {
      if (!guard || !done) return;
      done(service ? service->error() : std::optional<QString>(QStringLiteral("Invalid response")));
    });
  });
}
