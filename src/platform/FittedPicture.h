#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QVector>
#include <memory>

class QPainter;
class QWidget;

namespace platform {

// A picture a widget paints at a size of its choosing (fitted, magnified), from copies scaled
// on the threads of shown work to the device pixels of each size it is shown at. A paint never
// scales, converts or draws through a rounded clip itself: Qt splits any of those, for a large
// picture, over its global pool and waits there, and a busy machine kept the window waiting
// behind the app's own workers. Until the copy of a size is in, the paint draws the largest copy
// it has (or the picture itself, when drawing it costs a plain copy) that is no larger than the
// target, enlarged without smoothing, which Qt neither splits nor converts; with none, nothing.
// Main thread only; the widget is repainted when a copy comes in.
class FittedPicture {
 public:
  // What a paint asks a worker for: the device pixels of the target, their ratio to points and,
  // in those pixels relative to the copy, the frame whose corners are cut and their radius.
  struct Shape {
    QSize pixels;
    qreal ratio = 1;
    QRectF frame;
    qreal radius = 0;
    bool operator==(const Shape&) const = default;
  };

  explicit FittedPicture(QWidget* widget) : m_widget(widget) {}
  ~FittedPicture();
  FittedPicture(const FittedPicture&) = delete;
  FittedPicture& operator=(const FittedPicture&) = delete;

  // Another picture than the one held replaces it, and its copies go.
  void setImage(const QImage& image);
  const QImage& image() const { return m_image; }

  // Paints the picture into target (painter coordinates, on the widget). With a radius, the
  // corners of frame (painter coordinates, around target) are cut from it, rounded by radius.
  void paint(QPainter& painter, const QRectF& target, const QRectF& frame = {}, qreal radius = 0);

  // Asks now for the copy a paint into target on a device of that pixel ratio draws, where the
  // widget's place is known before it paints (a view shown again, laid out while hidden), so
  // that its first paint finds the copy rather than a stand-in.
  void prepare(const QRectF& target, qreal dpr, const QRectF& frame = {}, qreal radius = 0);

  // Takes a copy of the picture made elsewhere (copyOf) as if it had been asked for; one of
  // another size or of a format the paint would convert is left out.
  void offer(const QImage& copy, const Shape& shape);
  bool hasCopy(const Shape& shape) const;
  // The copy of that shape held, null when none is.
  QImage copyFor(const Shape& shape) const;

  // The shape a paint into target on a device of that pixel ratio asks for.
  static Shape shapeOf(const QRectF& target, const QRectF& frame, qreal radius, qreal dpr);
  // The copy itself, safe on any thread: scaled, in a format the paint draws as a plain copy,
  // the corners cut, its pixel ratio set.
  static QImage copyOf(const QImage& image, const Shape& shape);
  // Whether the raster engine draws the image without converting its pixels.
  static bool drawsAsCopy(const QImage& image);

 private:
  struct Copy {
    QImage image;
    Shape shape;
  };
  // Whether a paint of that shape draws without a copy: the picture itself is in its pixels.
  bool drawsItself(const Shape& shape) const;
  void ask(const Shape& shape);
  void keep(const QImage& copy, const Shape& shape);

  QWidget* m_widget;
  QImage m_image;
  // The newest copy and the smallest one, which stands in while a smaller size is asked for.
  QVector<Copy> m_copies;
  bool m_inFlight = false;
  // Copies that come in after this object has gone are dropped.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace platform
