#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace localbackend {

// The local backend's own pictures: a deterministic composition of gradients and shapes drawn
// from the prompt, the seed, the parameters and the variation index, so that every prompt and
// variation looks different and the same request always gives the same picture. With input
// images (image-to-image) the picture is drawn over them. A hosted backend calls real model
// providers instead. Pure and thread-safe: it runs on worker threads.
class LocalImageGenerator {
 public:
  struct Request {
    QString prompt;
    QVariantMap parameters;  // "aspect_ratio", "resolution", "custom_width", "custom_height",
                             // "seed", "output_format"
    QList<QImage> inputs;
  };
  struct Output {
    QByteArray bytes;
    QString extension;  // "png" or "jpeg"
  };

  static constexpr int kMaxSide = 4096;

  // The size the parameters ask for: a custom pair first, else the aspect ratio ("W:H"),
  // scaled so that the longer side follows the resolution ("1K", "2K", "4K"; 1K by default).
  static QSize outputSize(const QVariantMap& parameters);
  static QImage render(const Request& request, int index);
  // render() encoded in the requested output format (JPEG unless "png" or "webp" is asked;
  // WebP falls back to PNG when the plugin is missing).
  static Output renderEncoded(const Request& request, int index);
};

}  // namespace localbackend
