#include "views/history/DetailThumbnail.h"

#include <QPainter>
#include <QPointer>
#include <cmath>

#include "views/common/ThumbnailScaler.h"
#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"

namespace {
constexpr qreal kRadius = 6;
}  // namespace

DetailThumbnail::DetailThumbnail(const QImage& image, int size, Outline outline, bool marked,
                                 QWidget* parent)
    : QAbstractButton(parent), m_image(image), m_outline(outline), m_marked(marked) {
  setProperty("thumbnail", true);
  setFixedSize(size, size);
  setFocusPolicy(Qt::NoFocus);
  // Asked for as the tile is made, at the ratio of the window it shows in, so that a detail's
  // tiles are in by its first paint rather than each coming in after it.
  const qreal ratio = devicePixelRatioF();
  prepare(QSize(qRound(size * ratio), qRound(size * ratio)), ratio);
}

void DetailThumbnail::setMarked(bool marked) {
  if (marked == m_marked) return;
  m_marked = marked;
  update();
}

void DetailThumbnail::prepare(const QSize& pixels, qreal ratio) {
  if (pixels == m_asked || m_image.isNull()) return;
  m_asked = pixels;
  QPointer<DetailThumbnail> self(this);
  const auto take = [self, pixels, ratio](const QImage& picture) {
    // An answer for a size no longer asked for is dropped.
    if (!self || self->m_asked != pixels) return;
    self->m_picture = picture;
    self->m_picture.setDevicePixelRatio(ratio);
    self->update();
  };
  const thumbnailscaler::Request request{pixels, thumbnailscaler::Request::Shape::roundedSquare,
                                         kRadius * ratio};
  if (auto ready = thumbnailscaler::thumbnail(m_image, request, this, take)) take(*ready);
}

void DetailThumbnail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  // The device pixels per point of what is painted on: the screen's ratio, or the scale an image
  // that a grab renders into brings (it reaches the painter as its transform).
  const QTransform toDevice = painter.deviceTransform();
  const qreal ratio = qMax(devicePixelRatioF(), std::hypot(toDevice.m11(), toDevice.m12()));
  prepare(QSize(qRound(width() * ratio), qRound(width() * ratio)), ratio);
  if (!m_picture.isNull()) painter.drawImage(box, m_picture);
  QColor stroke;
  qreal line = 2;
  if (m_outline == Outline::markedOnly) {
    if (m_marked) stroke = palette().color(QPalette::Highlight);
  } else if (m_marked) {
    stroke = generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(this);
  } else {
    stroke = viewstyle::withAlpha(viewstyle::primaryText(this), 0.1);
    line = 1;
  }
  if (!stroke.isValid()) return;
  painter.setPen(QPen(stroke, line));
  painter.setBrush(Qt::NoBrush);
  const qreal inset = line / 2;
  painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), kRadius - inset,
                          kRadius - inset);
}
