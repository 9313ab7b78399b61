#pragma once

#include <QtGlobal>
#include <optional>

// The run data of a session: how long the current or last generation took and what it cost.
struct GenerationMetadata {
  double generationTime = 0;
  std::optional<qint64> lastGenerationCreditCost{};

  bool operator==(const GenerationMetadata& other) const = default;
};
