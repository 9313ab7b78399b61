#include "platform/FittedPicture.h"

#include <QCoreApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "platform/ImageWork.h"
#include "platform/QtSplitWork.h"
#include "platform/WorkPools.h"

namespace platform {

namespace {

qint64 areaOf(const QSize& size) { return qint64(size.width()) * size.height(); }

bool fitsIn(const QSize& picture, const QSize& pixels) {
  return picture.width() <= pixels.width() && picture.height() <= pixels.height();
}

}  // namespace

FittedPicture::Shape FittedPicture::shapeOf(const QRectF& target, const QRectF& frame, qreal radius,
                                            qreal dpr) {
  Shape shape;
  shape.pixels = (target.size() * dpr).toSize();
  shape.ratio = dpr;
  if (radius <= 0 || frame.isEmpty()) return shape;
  // A corner is cut only where the picture reaches into its rounding on both axes.
  const qreal left = target.left() - frame.left(), right = frame.right() - target.right();
  const qreal top = target.top() - frame.top(), bottom = frame.bottom() - target.bottom();
  const auto reaches = [radius](qreal x, qreal y) { return x < radius && y < radius; };
  if (!reaches(left, top) && !reaches(right, top) && !reaches(left, bottom) &&
      !reaches(right, bottom))
    return shape;
  shape.frame = QRectF((frame.topLeft() - target.topLeft()) * dpr, frame.size() * dpr);
  shape.radius = radius * dpr;
  return shape;
}

bool FittedPicture::drawsAsCopy(const QImage& image) {
  return image.format() == QImage::Format_RGB32 ||
         image.format() == QImage::Format_ARGB32_Premultiplied;
}

QImage FittedPicture::copyOf(const QImage& image, const Shape& shape) {
  if (image.isNull() || shape.pixels.isEmpty()) return {};
  // Qt's own smooth scale of a picture it needs no conversion for is four times quicker at a
  // detail's size than ImageWork's; what it splits runs here, on a lowered worker, never on its
  // pool. Anywhere else ImageWork's, which Qt never splits.
  const bool qtsInPlace = drawsAsCopy(image) && WorkPools::isLoweredThread() &&
                          QtSplitWork::isInPlace() && image.size() != shape.pixels;
  const QImage scaled =
      qtsInPlace ? image.scaled(shape.pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                 : ImageWork::scaled(image, shape.pixels);
  QImage copy;
  if (shape.radius > 0) {
    QPainterPath keep;
    keep.addRoundedRect(shape.frame, shape.radius, shape.radius);
    copy = ImageWork::clipped(scaled, keep);
  } else {
    copy =
        ImageWork::converted(scaled, scaled.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
  }
  // Given here: set on the main thread, it would detach and copy every pixel there.
  copy.setDevicePixelRatio(shape.ratio);
  return copy;
}

FittedPicture::~FittedPicture() = default;

void FittedPicture::setImage(const QImage& image) {
  if (image.cacheKey() == m_image.cacheKey()) return;
  m_image = image;
  m_copies.clear();
}

bool FittedPicture::hasCopy(const Shape& shape) const { return !copyFor(shape).isNull(); }

QImage FittedPicture::copyFor(const Shape& shape) const {
  for (const Copy& copy : m_copies)
    if (copy.shape == shape) return copy.image;
  return {};
}

void FittedPicture::paint(QPainter& painter, const QRectF& target, const QRectF& frame,
                          qreal radius) {
  if (m_image.isNull() || target.isEmpty() || !painter.device()) return;
  const Shape shape = shapeOf(target, frame, radius, painter.device()->devicePixelRatioF());
  if (shape.pixels.isEmpty()) return;
  for (const Copy& copy : m_copies) {
    if (copy.shape == shape) {
      painter.drawImage(target.topLeft(), copy.image);
      return;
    }
  }
  if (drawsItself(shape)) {
    painter.drawImage(target, m_image, QRectF(m_image.rect()));
    return;
  }
  ask(shape);
  // The picture itself stands in where it is in the format a paint copies and no larger.
  const bool own =
      shape.radius == 0 && drawsAsCopy(m_image) && fitsIn(m_image.size(), shape.pixels);
  const QImage* standIn = own ? &m_image : nullptr;
  for (const Copy& copy : m_copies)
    if (fitsIn(copy.image.size(), shape.pixels) &&
        (!standIn || areaOf(copy.image.size()) > areaOf(standIn->size())))
      standIn = &copy.image;
  if (!standIn) return;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(target, *standIn, QRectF(standIn->rect()));
  painter.restore();
}

bool FittedPicture::drawsItself(const Shape& shape) const {
  return shape.radius == 0 && drawsAsCopy(m_image) && m_image.size() == shape.pixels;
}

void FittedPicture::prepare(const QRectF& target, qreal dpr, const QRectF& frame, qreal radius) {
  if (m_image.isNull() || target.isEmpty()) return;
  const Shape shape = shapeOf(target, frame, radius, dpr);
  if (shape.pixels.isEmpty() || hasCopy(shape) || drawsItself(shape)) return;
  ask(shape);
}

void FittedPicture::offer(const QImage& copy, const Shape& shape) {
  if (!drawsAsCopy(copy) || copy.size() != shape.pixels) return;
  keep(copy, shape);
}

void FittedPicture::ask(const Shape& shape) {
  // One copy at a time: a size reached meanwhile is asked for by the repaint that brings this one.
  if (m_inFlight) return;
  m_inFlight = true;
  const qint64 key = m_image.cacheKey();
  std::weak_ptr<int> alive = m_alive;
  QPointer<QWidget> widget = m_widget;
  // On the threads of shown work: on the picture pool it waited behind the grids' look-ahead,
  // and on a busy machine the picture shown stayed a stand-in for seconds.
  WorkPools::start(
      WorkPools::shownPool(),
      [image = m_image, shape, key, alive, widget, this] {
        QImage copy = copyOf(image, shape);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [copy = std::move(copy), shape, key, alive, widget, this] {
              if (alive.expired()) return;
              m_inFlight = false;
              if (key == m_image.cacheKey() && !copy.isNull()) keep(copy, shape);
              if (widget) widget->update();
            },
            Qt::QueuedConnection);
      },
      WorkPools::Load::shown);
}

void FittedPicture::keep(const QImage& copy, const Shape& shape) {
  Copy smallest{copy, shape};
  for (const Copy& held : m_copies)
    if (areaOf(held.shape.pixels) < areaOf(smallest.shape.pixels)) smallest = held;
  m_copies = {Copy{copy, shape}};
  if (!(smallest.shape == shape)) m_copies.append(smallest);
}

}  // namespace platform
