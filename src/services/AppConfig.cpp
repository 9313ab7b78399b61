/*
 * Fills AppConfig by key: the sections are read as optional, the fields inside them with plain
 * decode, under keys spelled exactly like the members.
 */
#include "services/AppConfig.h"

#include "models/CodingDecoder.h"

void decodeFields(CodingDecoder& c, AppConfig::FreeCredits& part) {
  part.enabled = c.decode<bool>(QStringLiteral("enabled"));
  part.amount = c.decode<qint64>(QStringLiteral("amount"));
  part.deviceLimitEnabled = c.decode<bool>(QStringLiteral("deviceLimitEnabled"));
}

void decodeFields(CodingDecoder& c, AppConfig::StripeConfig& part) {
  part.customerPortalUrl = c.decode<QString>(QStringLiteral("customerPortalUrl"));
}

// Both sections are assigned anew, so a reused config keeps neither from before.
void decodeFields(CodingDecoder& c, AppConfig& config) {
  config.freeCredits = c.decodeIfPresent<AppConfig::FreeCredits>(QStringLiteral("freeCredits"));
  config.stripe = c.decodeIfPresent<AppConfig::StripeConfig>(QStringLiteral("stripe"));
}
