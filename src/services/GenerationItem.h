#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "backend/DocumentDatabase.h"

// One finished generation in the user's history: the document
// "users/uid/generations/id", read field by field.
struct GenerationItem {
  std::optional<QString> id;
  std::optional<QString> jobId;
  QString modelId;
  QString modelName;
  QString prompt;
  std::optional<QString> negativePrompt;
  qint64 creditCost = 0;
  std::optional<qint64> creditPerImage;
  std::optional<qint64> numImages;
  std::optional<QString> aspectRatio;
  std::optional<QString> resolution;
  std::optional<QString> outputFormat;
  QString status;
  std::optional<QStringList> inputImageUrls;
  QStringList outputImageUrls;
  std::optional<QDateTime> generatedAt;
  std::optional<QDateTime> completedAt;
  std::optional<QString> errorMessage;

  bool operator==(const GenerationItem& other) const = default;

  // Every field taken only when it has the expected type, else its default. sharedTexts
  // (optional) holds the texts met before, for records read together (a page): the few values
  // that every record repeats (status, model, aspect ratio, resolution, format) are then held
  // once rather than once per record.
  static GenerationItem read(const backend::DocumentSnapshot& document,
                             QSet<QString>* sharedTexts = nullptr);
  // The record of a history document when it lists: "completed" with at least one output.
  static std::optional<GenerationItem> fromHistoryDocument(
      const backend::DocumentSnapshot& document, QSet<QString>* sharedTexts = nullptr);
};
