#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "services/Plan.h"

class StripeService;

// Starts a checkout through the payment service and tells the caller how it went: `done` runs
// once on the main thread after the service has handled the answer, with the failure's
// description (also when no browser could open the page), or none when the checkout page was
// opened. Nothing runs when `context` is gone by then.
void startCheckoutReportingFailure(StripeService& stripe, const Plan& plan, bool yearly,
                                   QObject* context,
                                   std::function<void(const std::optional<QString>&)> done);
