#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>

#include "models/DecodingError.h"

enum class GenerationStatus { pending, processing, completed, failed };

// The coded text of each status ("pending", ...), and back; nothing for an unknown text.
QString generationStatusValue(GenerationStatus status);
std::optional<GenerationStatus> generationStatusFromValue(const QString& value);

// A local record of one image generation, the element type of a session's run history.
// Coded under keys equal to the field names: optional fields may be absent, the others must be
// present; URLs are coded as text, dates as timestamps, the status as its text.
struct Generation {
  struct GenerationParameters {
    qint64 width = 0;
    qint64 height = 0;
    std::optional<qint64> steps{};
    std::optional<double> guidanceScale{};
    std::optional<qint64> seed{};

    bool operator==(const GenerationParameters& other) const = default;
  };

  QString id{};
  QString modelId{};
  QString modelName{};
  QString prompt{};
  std::optional<QUrl> imageURL{};
  std::optional<QUrl> localPath{};
  GenerationParameters parameters{};
  GenerationStatus status = GenerationStatus::pending;
  QDateTime createdAt{};
  std::optional<QDateTime> completedAt{};
  std::optional<QString> error{};
  std::optional<qint64> creditCost{};
  std::optional<qint64> creditPerImage{};
  std::optional<qint64> numImages{};

  bool operator==(const Generation& other) const = default;

  QVariantMap toMap() const;
  static std::optional<Generation> fromMap(const QVariantMap& map, DecodingError* error = nullptr);
};

using GenerationParameters = Generation::GenerationParameters;

Q_DECLARE_METATYPE(Generation)
