#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class CodingDecoder;

// One entry of the plan catalog (a document of "plans"), decoded by its coding keys.
struct Plan {
  QString id;
  QString name;
  std::optional<QString> description;
  qint64 monthlyCredits = 0;
  qint64 monthlyPrice = 0;
  qint64 yearlyPrice = 0;  // per month, billed yearly
  QString monthlyPriceId;
  QString yearlyPriceId;
  QString monthlyPaymentLink;
  QString yearlyPaymentLink;
  QList<QString> features;
  bool active = false;
  qint64 order = 0;

  bool operator==(const Plan& other) const = default;
};

void decodeFields(CodingDecoder& c, Plan& plan);
