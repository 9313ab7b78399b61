#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

// One downloaded output image of a generation.
struct GeneratedImage {
  QImage image;
  QString url;  // the output URL as the generation document gives it
  std::optional<qint64> width;
  std::optional<qint64> height;
  std::optional<QByteArray> imageData;  // the downloaded bytes, unchanged

  bool operator==(const GeneratedImage& other) const = default;
};
