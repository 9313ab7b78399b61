#pragma once

#include <QImage>
#include <QPixmap>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/AIModel.h"

// The square picture of a model: its thumbnail from the shared example image cache, scaled to
// fill and rounded, else a blue-to-purple gradient with the model's symbol. Asks the cache
// each time it comes on screen (first painted after being shown); a reply for another model's
// address is dropped.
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
  bool hasImage() const { return !m_image.isNull(); }
  bool isLoading() const { return m_loading; }

  // The given radius, else 14 above a side of 50 and 6 up to it.
  static qreal cornerRadius(qreal size, std::optional<qreal> given);
  // The thumbnail's address when the model has one that parses.
  static std::optional<QUrl> thumbnailUrl(const AIModel& model);
  // The one place model thumbnails are fetched: calls completion once while context lives.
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

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void requestImage();

  AIModel m_model;
  qreal m_size;
  qreal m_radius;
  QImage m_image;
  QPixmap m_rendered;
  bool m_askedSinceShown = false;
  bool m_loading = false;
  quint64 m_loadToken = 0;
};
