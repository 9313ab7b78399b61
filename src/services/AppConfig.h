/*
 * Holds the configuration as two optional sections with memberwise equality, so two decoded values
 * can be compared whole.
 */
#pragma once

#include <QString>
#include <optional>

class CodingDecoder;

// The app-wide configuration ("config/app"), decoded by its coding keys.
struct AppConfig {
  struct FreeCredits {
    bool enabled = false;
    qint64 amount = 0;
    bool deviceLimitEnabled = false;
    bool operator==(const FreeCredits& other) const = default;
  };
  struct StripeConfig {
    QString customerPortalUrl;
    bool operator==(const StripeConfig& other) const = default;
  };

  // No value differs from a section of defaults: an empty freeCredits is unequal to one holding
  // false, 0 and false.
  std::optional<FreeCredits> freeCredits;
  std::optional<StripeConfig> stripe;

  bool operator==(const AppConfig& other) const = default;
};

void decodeFields(CodingDecoder& c, AppConfig::FreeCredits& part);
void decodeFields(CodingDecoder& c, AppConfig::StripeConfig& part);
void decodeFields(CodingDecoder& c, AppConfig& config);
