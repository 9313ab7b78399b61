#pragma once

#include <QAbstractButton>
#include <QImage>

// A square thumbnail of the history details: the image filling a rounded square (radius 6),
// outlined by its style. The history dialog's variations are outlined only while selected (in the
// highlight colour); inputs, and every thumbnail of the floating panel's detail, in blue 2 pt
// while marked and a faint hairline otherwise. Colours come from the palette at paint time.
class DetailThumbnail : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Outline { markedOnly, always };
  DetailThumbnail(const QImage& image, int size, Outline outline, bool marked, QWidget* parent);

  void setMarked(bool marked);
  bool isMarked() const { return m_marked; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage m_image;
  Outline m_outline;
  bool m_marked;
};
