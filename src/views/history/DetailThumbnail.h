#pragma once

#include <QAbstractButton>
#include <QImage>

// A square thumbnail of the history details: the image filling a rounded square (radius 6),
// outlined by its style. The history dialog's variations are outlined only while selected (in the
// highlight colour); inputs, and every thumbnail of the floating panel's detail, in blue 2 pt
// while marked and a faint hairline otherwise. Colours come from the palette at paint time.
// The picture is drawn from a smoothly scaled copy at the size it shows on the screen it is
// painted on (device pixels), made on the image pool and made again when that size changes;
// scaling the full image while painting would break thin lines into dashes.
class DetailThumbnail : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Outline { markedOnly, always };
  DetailThumbnail(const QImage& image, int size, Outline outline, bool marked, QWidget* parent);

  void setMarked(bool marked);
  bool isMarked() const { return m_marked; }
  // The scaled copy last painted: null until it is ready. For tests.
  QImage shownPicture() const { return m_picture; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The copy that fits pixels, asked for when the painted size differs from the last asked.
  void prepare(const QSize& pixels, qreal ratio);

  QImage m_image;
  QImage m_picture;  // rounded, pixels of the last size asked, its device pixel ratio set
  QSize m_asked;
  Outline m_outline;
  bool m_marked;
};
