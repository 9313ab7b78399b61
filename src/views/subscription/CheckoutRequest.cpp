/*
 * Forwards a checkout to the payment service and guards the answer with the caller's lifetime.
 */
#include "views/subscription/CheckoutRequest.h"

#include <QPointer>

#include "services/StripeService.h"

void startCheckoutReportingFailure(StripeService& stripe, const Plan& plan, bool yearly,
                                   QObject* context,
                                   std::function<void(const std::optional<QString>&)> done) {
  // A null context leaves the guard empty from the start, so done would not run.
  QPointer<QObject> guard(context);
  stripe.startCheckout(plan, yearly, {},
                       [guard, done = std::move(done)](const std::optional<QString>& failure) {
                         if (guard && done) done(failure);
                       });
}
