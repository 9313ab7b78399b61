/*
 * Fills a Plan from one record, each field under a key of the same name. The record must already
 * carry "id", which PlansService adds from the document's own id before it decodes.
 */
#include "services/Plan.h"

#include "models/CodingDecoder.h"

void decodeFields(CodingDecoder& c, Plan& plan) {
  plan.id = c.decode<QString>(QStringLiteral("id"));
  plan.name = c.decode<QString>(QStringLiteral("name"));
  // The one field read as optional: a plan may come without a description, while the others use
  // the plain decode.
  plan.description = c.decodeIfPresent<QString>(QStringLiteral("description"));
  plan.monthlyCredits = c.decode<qint64>(QStringLiteral("monthlyCredits"));
  plan.monthlyPrice = c.decode<qint64>(QStringLiteral("monthlyPrice"));
  plan.yearlyPrice = c.decode<qint64>(QStringLiteral("yearlyPrice"));
  plan.monthlyPriceId = c.decode<QString>(QStringLiteral("monthlyPriceId"));
  plan.yearlyPriceId = c.decode<QString>(QStringLiteral("yearlyPriceId"));
  plan.monthlyPaymentLink = c.decode<QString>(QStringLiteral("monthlyPaymentLink"));
  plan.yearlyPaymentLink = c.decode<QString>(QStringLiteral("yearlyPaymentLink"));
  plan.features = c.decode<QList<QString>>(QStringLiteral("features"));
  plan.active = c.decode<bool>(QStringLiteral("active"));
  plan.order = c.decode<qint64>(QStringLiteral("order"));
}
