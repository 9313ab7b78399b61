#pragma once

#include <QImage>
#include <QList>

// One generation's images as the history's in-memory caches hold them.
class ImageArrayWrapper {
 public:
  explicit ImageArrayWrapper(QList<QImage> images) : images(std::move(images)) {}
  const QList<QImage> images;

  // Decoded bytes, the measure of the caches' cost limits.
  qint64 cost() const {
    qint64 total = 0;
    for (const QImage& i : images) total += i.sizeInBytes();
    return total;
  }
};
