#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

// One result image of a session. Results of a model's example carry ids starting with
// "example_" (see isExample), which the screens use to tell them from real results.
struct GeneratedImageItem {
  QString id{};
  std::optional<QImage> image{};
  std::optional<QString> url{};
  bool isLoading = false;
  std::optional<QByteArray> imageData{};

  bool isExample() const { return id.startsWith(QLatin1String("example_")); }
  static QString exampleId(const QString& modelId, qsizetype position) {
    return QStringLiteral("example_%1_%2").arg(modelId).arg(position);
  }

  bool operator==(const GeneratedImageItem& other) const = default;
};
