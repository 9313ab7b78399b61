#pragma once

#include <QString>
#include <optional>

#include "models/AIModel.h"

// The header of the input image area tells how many images the model takes: "(1-4 images)",
// "(1 image)", "(3 images)". Only a model that sets a maximum of at least 1 gets a label.
class InputImageCountLabel {
 public:
  static std::optional<QString> text(const AIModel::ModelParameters& parameters);
};
