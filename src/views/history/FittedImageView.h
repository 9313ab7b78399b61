#pragma once

#include <QImage>
#include <QWidget>

// An image fitted whole into the widget and centred (the hovered input image of the history
// details, in place of the output).
class FittedImageView : public QWidget {
 public:
  using QWidget::QWidget;
  void setImage(const QImage& image);
  const QImage& image() const { return m_image; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage m_image;
};
