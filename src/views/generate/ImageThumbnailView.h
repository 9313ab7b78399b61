#pragma once

#include <QImage>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

class QAbstractButton;

// One input image as a 100 × 100 tile, cropped to fill, with a round × button in its top-right
// corner that shows while the pointer is over the tile and runs onRemove.
class ImageThumbnailView : public QWidget {
  Q_OBJECT
 public:
  ImageThumbnailView(const QImage& image, std::function<void()> onRemove,
                     QWidget* parent = nullptr);

  bool isHovering() const { return m_isHovering; }
  QAbstractButton* removeButton() const { return m_remove; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void setHovering(bool hovering);
  const QImage& scaled();

  QImage m_image;
  QImage m_scaled;
  QAbstractButton* m_remove;
  bool m_isHovering = false;
  QVariantAnimation m_hover;
};
