#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <utility>

// History thumbnails: at most 1000 pixels on the longer side, transparent areas on white.
// Pure functions, safe on worker threads.
class ThumbnailMaker {
 public:
  static constexpr int kMaxSide = 1000;

  // The size for a w x h image (truncated; 1216 x 832 gives 999 x 684), or an empty size when
  // a side would be under one pixel.
  static QSize thumbnailSize(int width, int height);
  // The thumbnail of a decoded image; the image itself when no thumbnail can be drawn.
  static QImage makeThumbnail(const QImage& image);
  // Decoded full image and its thumbnail from downloaded bytes; null images when the bytes are
  // no image.
  static std::pair<QImage, QImage> fromBytes(const QByteArray& bytes);
  // Only the thumbnail, decoding at a reduced size where the format allows it.
  static QImage thumbnailFromBytes(const QByteArray& bytes);
};
