#pragma once

#include <QImage>
#include <QWidget>

#include "platform/FittedPicture.h"

// An image fitted whole into the widget and centred (the hovered input image of the history
// details, in place of the output), drawn from a copy scaled on a worker.
class FittedImageView : public QWidget {
 public:
  explicit FittedImageView(QWidget* parent = nullptr) : QWidget(parent), m_picture(this) {}
  void setImage(const QImage& image);
  const QImage& image() const { return m_picture.image(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Where the picture is painted: fitted whole, centred.
  QRectF target() const;
  platform::FittedPicture m_picture;
};
