#pragma once

#include <QList>
#include <QString>

#include "services/GeneratedImage.h"

// The outcome of one successful generation request.
struct GenerationListenerResult {
  QString generationId;
  QList<GeneratedImage> images;  // in the order of the document's URLs, failed ones left out
  qint64 creditCost = 0;
  qint64 partialRefundAmount = 0;

  bool operator==(const GenerationListenerResult& other) const = default;
};
