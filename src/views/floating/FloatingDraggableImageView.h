#pragma once

#include <QByteArray>
#include <QDrag>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/FittedPicture.h"

// Writes a drag copy (the bytes as they are, named by their format, e.g. ".jpg" for JPEG bytes;
// else the image as PNG) into the private temporary folder, runs a QDrag (copy outside the app,
// copy and move inside) and removes the copy a while after the exchange is over (the target
// done with it). False when nothing could be written (logged).
bool runImageFileDrag(QWidget* source, const QImage& image, const QByteArray& imageData,
                      const QString& namePrefix);

namespace imagefiledrag {
inline constexpr int kCleanupDelayMs = 2000;
// What runs the drag in place of QDrag::exec (none by default) and what removes its copy later
// (a main-thread timer by default); tests replace both, {} restores them.
using Runner = std::function<Qt::DropAction(QDrag& drag, Qt::DropActions offered)>;
using CleanupScheduler = std::function<void(int delayMs, std::function<void()> removal)>;
void setRunnerForTesting(Runner runner);
void setCleanupSchedulerForTesting(CleanupScheduler scheduler);
}  // namespace imagefiledrag

// An image fitted into the view (aspect kept, never enlarged, centred) that the user can drag
// out as a real file once the pointer has moved more than 5 points from the press; a press
// released without a drag is a click. A press never moves the window.
class FloatingDraggableImageView : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kDragDistance = 5.0;

  explicit FloatingDraggableImageView(QWidget* parent = nullptr);

  void setImage(const QImage& image, const QByteArray& imageData = {});
  const QImage& image() const { return m_image; }
  // The frame's rounded corners, which clip the picture where it reaches them (none by default).
  void setCornerRadius(qreal radius);
  // Where the picture is drawn.
  QRectF imageRect() const;
  // True from a drag's start until it has ended.
  bool isDragging() const { return m_isDragging; }
  // The file name prefix of drag copies ("Pictavo_" by default).
  void setDragFilePrefix(const QString& prefix) { m_prefix = prefix; }

  QSize sizeHint() const override { return {}; }
  QSize minimumSizeHint() const override { return {}; }

 Q_SIGNALS:
  // A press and release without a drag.
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage m_image;
  QByteArray m_imageData;
  platform::FittedPicture m_picture;  // scaled on a worker once per size
  qreal m_cornerRadius = 0;
  QString m_prefix = QStringLiteral("Pictavo_");
  std::optional<QPointF> m_pressAt;  // window coordinates
  bool m_isDragging = false;
};
