/*
 * Holds the values of one generation form as a plain, comparable struct that ModelSession copies,
 * edits and stores back whole. An unset optional means that neither the user nor the model's
 * schema has given a value.
 */
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "services/InputImage.h"

// Everything the user has entered for one session.
struct GenerationInputs {
  QString prompt{};
  std::optional<QImage> inputImage{};
  QList<InputImage> inputImages{};
  qint64 variationCount = 1;
  QString selectedAspectRatio = QStringLiteral("1:1");
  std::optional<QString> selectedResolution{};
  QString customWidth{};
  QString customHeight{};
  QString imageURL{};
  std::optional<double> guidanceScale{};
  std::optional<qint64> numInferenceSteps{};
  std::optional<double> strength{};
  QString seed{};
  std::optional<QString> acceleration{};
  std::optional<bool> enablePromptExpansion{};
  std::optional<QString> selectedQuality{};
  std::optional<QString> selectedBackground{};
  std::optional<QString> selectedInputFidelity{};

  // ModelSession::setInputs compares with this and publishes nothing for an equal value; being
  // defaulted, it takes in a newly added field by itself.
  bool operator==(const GenerationInputs& other) const = default;
};
