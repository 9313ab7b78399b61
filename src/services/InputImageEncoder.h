#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

// Turns a request's input images into encoded files and into the "image_url" parameter.
// Pure functions, safe on worker threads.
class InputImageEncoder {
 public:
  // One encoded input image (FalAIService.ImageData).
  struct ImageData {
    QByteArray data;
    QString ext;  // "png" or "jpeg"
    bool operator==(const ImageData& other) const = default;
  };

  // Below this total of encoded bytes the images travel inline.
  static constexpr qint64 kInlineLimit = 9'000'000;

  // PNG when the image has an alpha channel, else JPEG at full quality; PNG when JPEG fails.
  static std::optional<ImageData> encodeImage(const QImage& image);
  // "data:image/" + ext + ";base64," + the standard base64 text.
  static QString dataUrl(const ImageData& image);
  // "users/" + uid + "/temp_inputs/" + ms + "_" + index + "." + ext
  static QString objectPath(const QString& uid, qint64 ms, int index, const QString& ext);
  // One URL alone as a string, any other number as a list.
  static QVariant imageUrlValue(const QStringList& urls);
  static qint64 totalSize(const QList<ImageData>& images);
};
