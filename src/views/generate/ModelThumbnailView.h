#pragma once

#include <QImage>
#include <QPixmap>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/AIModel.h"

class CachedImageView;

// The square picture of a model: its thumbnail through a CachedImageView, scaled to fill and
// rounded, else a blue-to-purple gradient with the model's symbol. The image view asks the
// shared cache each time it comes on screen and never shows a reply for another address.
class ModelThumbnailView : public QWidget {
  Q_OBJECT
 public:
  using ImageCompletion = std::function<void(std::optional<QImage>)>;

  ModelThumbnailView(const AIModel& model, qreal size,
                     std::optional<qreal> cornerRadius = std::nullopt, QWidget* parent = nullptr);

  const AIModel& model() const { return m_model; }
  // Another model's address starts again from the fallback.
  void setModel(const AIModel& model);
  qreal thumbnailSize() const { return m_size; }
  qreal cornerRadius() const { return m_radius; }
  bool hasImage() const;
  bool isLoading() const;

  // The given radius, else 14 above a side of 50 and 6 up to it.
  static qreal cornerRadius(qreal size, std::optional<qreal> given);
  // The thumbnail's address when the model has one that parses.
  static std::optional<QUrl> thumbnailUrl(const AIModel& model);
  // The painted grid's way to the same cache the image view asks: calls completion once while
  // context lives.
  static void loadImage(const QUrl& url, QObject* context, ImageCompletion completion);

  // The image scaled to fill a square of `size` (aspect kept, overflow cut), rounded.
  static QPixmap roundedImage(const QImage& image, qreal size, qreal radius,
                              qreal devicePixelRatio);
  // The fallback: gradient and symbol, colours resolved against drawnIn.
  static void paintFallback(QPainter& painter, const QRectF& square, const AIModel& model,
                            qreal radius, const QWidget* drawnIn);

  QSize sizeHint() const override;

 Q_SIGNALS:
  // An image arrived, or a load ended without one.
  void imageChanged();

 private:
  AIModel m_model;
  qreal m_size;
  qreal m_radius;
  CachedImageView* m_view;
};
