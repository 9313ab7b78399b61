#include "views/generate/ModelThumbnailView.h"

#include <QHideEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "platform/Symbols.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/ModelPickerRules.h"
#include "workspace/ExampleImageCache.h"

ModelThumbnailView::ModelThumbnailView(const AIModel& model, qreal size,
                                       std::optional<qreal> cornerRadius, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_size(size),
      m_radius(this->cornerRadius(size, cornerRadius)) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TranslucentBackground);
}

void ModelThumbnailView::setModel(const AIModel& model) {
  const bool sameAddress = thumbnailUrl(model) == thumbnailUrl(m_model);
  m_model = model;
  if (!sameAddress) {
    // Its own identity: the old picture never shows under the new address.
    m_image = {};
    m_rendered = {};
    m_loading = false;
    ++m_loadToken;
    m_askedSinceShown = false;
  }
  update();
}

qreal ModelThumbnailView::cornerRadius(qreal size, std::optional<qreal> given) {
  if (given) return *given;
  return size > 50 ? 14 : 6;
}

std::optional<QUrl> ModelThumbnailView::thumbnailUrl(const AIModel& model) {
  if (!model.thumbnailUrl || model.thumbnailUrl->isEmpty()) return std::nullopt;
  const QUrl url(*model.thumbnailUrl, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

void ModelThumbnailView::loadImage(const QUrl& url, QObject* context, ImageCompletion completion) {
  ExampleImageCache::shared().loadCachedImage(url, context, std::move(completion));
}

QPixmap ModelThumbnailView::roundedImage(const QImage& image, qreal size, qreal radius,
                                         qreal devicePixelRatio) {
  const int edge = qMax(1, qRound(size * devicePixelRatio));
  QImage out(edge, edge, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(0, 0, edge, edge), radius * devicePixelRatio,
                       radius * devicePixelRatio);
  painter.fillPath(shape, Qt::white);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  const QImage filled =
      image.scaled(edge, edge, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  painter.drawImage(QPointF((edge - filled.width()) / 2.0, (edge - filled.height()) / 2.0), filled);
  painter.end();
  QPixmap pixmap = QPixmap::fromImage(out);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

void ModelThumbnailView::paintFallback(QPainter& painter, const QRectF& square,
                                       const AIModel& model, qreal radius, const QWidget* drawnIn) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QColor blue = generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(drawnIn);
  QColor purple = generatecolors::systemColor(generatecolors::SystemColor::purple).resolved(drawnIn);
  QColor fadedBlue = blue;
  fadedBlue.setAlphaF(0.15f);
  purple.setAlphaF(0.15f);
  QLinearGradient gradient(square.topLeft(), square.bottomRight());
  gradient.setColorAt(0, fadedBlue);
  gradient.setColorAt(1, purple);
  QPainterPath shape;
  shape.addRoundedRect(square, radius, radius);
  painter.fillPath(shape, gradient);
  const qreal symbolEdge = square.width() * 0.4;
  const QSize symbolSize(qMax(1, qRound(symbolEdge)), qMax(1, qRound(symbolEdge)));
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QPixmap symbol = Symbols::pixmap(model.iconName(), symbolSize, blue, dpr);
  const QRectF target(square.center().x() - symbolSize.width() / 2.0,
                      square.center().y() - symbolSize.height() / 2.0, symbolSize.width(),
                      symbolSize.height());
  painter.drawPixmap(target, symbol, QRectF(symbol.rect()));
  painter.restore();
}

QSize ModelThumbnailView::sizeHint() const {
  const int edge = qMax(1, qCeil(m_size));
  return {edge, edge};
}

void ModelThumbnailView::requestImage() {
  m_askedSinceShown = true;
  const std::optional<QUrl> url = thumbnailUrl(m_model);
  if (!url) return;
  const quint64 token = ++m_loadToken;
  m_loading = true;
  QPointer<ModelThumbnailView> self(this);
  loadImage(*url, this, [self, token](std::optional<QImage> image) {
    if (!self || token != self->m_loadToken) return;
    self->m_loading = false;
    // A failure puts the view back on its fallback.
    self->m_image = image ? *image : QImage();
    self->m_rendered = {};
    self->update();
    Q_EMIT self->imageChanged();
  });
}

void ModelThumbnailView::paintEvent(QPaintEvent*) {
  // Coming on screen: a memory or disk hit arrives inside this call and is drawn at once.
  if (!m_askedSinceShown) requestImage();
  QPainter painter(this);
  const QRectF square(0, 0, m_size, m_size);
  if (m_image.isNull()) {
    paintFallback(painter, square, m_model, m_radius, this);
    return;
  }
  const qreal dpr = devicePixelRatioF();
  if (m_rendered.isNull() || m_rendered.devicePixelRatio() != dpr)
    m_rendered = roundedImage(m_image, m_size, m_radius, dpr);
  painter.drawPixmap(square.topLeft(), m_rendered);
}

void ModelThumbnailView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) m_askedSinceShown = false;
}
