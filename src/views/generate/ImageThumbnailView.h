#pragma once

#include <QImage>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

class QAbstractButton;

// One input image as a 100 × 100 tile, cropped to fill, with a round × button in its top-right
// corner that shows while the pointer is over the tile and runs onRemove. The picture is scaled
// on the thread pool; until it is ready the tile shows its border only.
class ImageThumbnailView : public QWidget {
  Q_OBJECT
 public:
  ImageThumbnailView(const QImage& image, std::function<void()> onRemove,
                     QWidget* parent = nullptr);

  bool isHovering() const { return m_isHovering; }
  QAbstractButton* removeButton() const { return m_remove; }
  // The scaled picture is ready and painted.
  bool hasThumbnail() const { return !m_scaled.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void setHovering(bool hovering);
  // Asks for the picture at the current pixel ratio, unless it is already there.
  void prepare();

  QImage m_image;
  QImage m_scaled;
  int m_requestedSide = 0;
  QAbstractButton* m_remove;
  bool m_isHovering = false;
  QVariantAnimation m_hover;
};
