#include "views/subscription/CheckoutRequest.h"

#include <QPointer>
#include <QTimer>
#include <memory>

#include "services/StripeService.h"

void startCheckoutReportingFailure(StripeService& stripe, const Plan& plan, bool yearly,
                                   QObject* context,
                                   std::function<void(const std::optional<QString>&)> done) {
  QPointer<QObject> guard(context);
  QPointer<StripeService> service(&stripe);
  stripe.startCheckout(plan, yearly, [guard, service, done] {
    // The service records this answer's outcome right after this finish action. Keep that
    // record as it is made: another checkout's answer may replace it before `done` runs.
    auto outcome = std::make_shared<std::optional<std::optional<QString>>>();
    if (service) {
      QObject::connect(
          service.data(), &StripeService::errorChanged, service.data(),
          [service, outcome] {
            if (!*outcome && service) *outcome = service->error();
          },
          Qt::SingleShotConnection);
    }
    QTimer::singleShot(0, guard.data(), [guard, service, outcome, done] {
      if (!guard || !done) return;
      if (*outcome)
        done(**outcome);
      else
        done(service ? service->error()
                     : std::optional<QString>(QStringLiteral("Invalid response")));
    });
  });
}
