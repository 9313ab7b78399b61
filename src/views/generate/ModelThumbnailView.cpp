/*
 * Shows a model's picture in a fixed square, with a drawn placeholder until an image is there.
 * CachedImageView does the loading and swaps between two small widgets, which the constructor
 * supplies as factories: RoundedPicture for a loaded image and ModelFallback for the placeholder.
 * The widgets' drawing lives in the static functions roundedImage and paintFallback, which other
 * painting code can call without creating a view.
 */
#include "views/generate/ModelThumbnailView.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "platform/PaintCache.h"
#include "platform/Symbols.h"
#include "views/generate/CachedImageView.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/ModelPickerRules.h"
#include "workspace/ExampleImageCache.h"

namespace {

// The loaded look: the picture rounded, rendered again only for another pixel ratio.
class RoundedPicture : public QWidget {
 public:
  RoundedPicture(const QImage& image, qreal size, qreal radius)
      : m_image(image), m_size(size), m_radius(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const qreal dpr = devicePixelRatioF();
    // Image, size and radius are set once in the constructor, so the pixel ratio is the one input
    // that can outdate the pixmap, for example when the window moves to another screen.
    if (m_rendered.isNull() || m_rendered.devicePixelRatio() != dpr)
      m_rendered = ModelThumbnailView::roundedImage(m_image, m_size, m_radius, dpr);
    QPainter(this).drawPixmap(QPointF(0, 0), m_rendered);
  }

 private:
  QImage m_image;
  qreal m_size;
  qreal m_radius;
  QPixmap m_rendered;
};

// The placeholder: drawn from the thumbnail's current model, so a model with the same address
// shows its own symbol without a rebuild.
class ModelFallback : public QWidget {
 public:
  // Holds a reference to the owner, which therefore has to outlive this widget.
  explicit ModelFallback(const ModelThumbnailView& owner) : m_owner(owner) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const qreal size = m_owner.thumbnailSize();
    ModelThumbnailView::paintFallback(painter, QRectF(0, 0, size, size), m_owner.model(),
                                      m_owner.cornerRadius(), this);
  }

 private:
  const ModelThumbnailView& m_owner;
};

}  // namespace

// Members initialise in the order the class declares them, so the model, size and radius are ready
// before m_view receives factories that read them. Moving m_view ahead of them would break that.
ModelThumbnailView::ModelThumbnailView(const AIModel& model, qreal size,
                                       std::optional<qreal> cornerRadius, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_size(size),
      m_radius(this->cornerRadius(size, cornerRadius)),
      m_view(new CachedImageView(
          thumbnailUrl(model).value_or(QUrl()),
          [this](const QImage& image) { return new RoundedPicture(image, m_size, m_radius); },
          [this] { return new ModelFallback(*this); }, this)) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TranslucentBackground);
  // Placed once, after setFixedSize has settled rect(); the size does not change later.
  m_view->setGeometry(rect());
  connect(m_view, &CachedImageView::answered, this, &ModelThumbnailView::imageChanged);
}

void ModelThumbnailView::setModel(const AIModel& model) {
  // Stored before setUrl, since a fallback painted from then on reads the model through the owner.
  m_model = model;
  // Another address is another identity: the image view starts over from the fallback.
  m_view->setUrl(thumbnailUrl(model).value_or(QUrl()));
  // Needed when both models share an address: the placeholder on screen has to repaint to pick up
  // the new symbol.
  if (QWidget* shown = m_view->currentView()) shown->update();
}

bool ModelThumbnailView::hasImage() const { return m_view->image().has_value(); }

bool ModelThumbnailView::isLoading() const { return m_view->isLoading(); }

qreal ModelThumbnailView::cornerRadius(qreal size, std::optional<qreal> given) {
  if (given) return *given;
  return size > 50 ? 14 : 6;
}

std::optional<QUrl> ModelThumbnailView::thumbnailUrl(const AIModel& model) {
  if (!model.thumbnailUrl || model.thumbnailUrl->isEmpty()) return std::nullopt;
  // Strict parsing rejects a malformed address instead of repairing it, so the model is treated as
  // having no thumbnail.
  const QUrl url(*model.thumbnailUrl, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

void ModelThumbnailView::loadImage(const QUrl& url, QObject* context, ImageCompletion completion) {
  ExampleImageCache::shared().loadCachedImage(url, context, std::move(completion));
}

QPixmap ModelThumbnailView::roundedImage(const QImage& image, qreal size, qreal radius,
                                         qreal devicePixelRatio) {
  // Works in device pixels: a size of 40 at ratio 1.5 gives an edge of 60. The floor of 1 avoids
  // an empty image.
  const int edge = qMax(1, qRound(size * devicePixelRatio));
  QImage out(edge, edge, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(0, 0, edge, edge), radius * devicePixelRatio,
                       radius * devicePixelRatio);
  // The white shape is only a mask. SourceIn then keeps the picture where the mask is opaque and
  // scales it by the mask's alpha along the antialiased corners, which a clip path would leave
  // jagged.
  painter.fillPath(shape, Qt::white);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  const QImage filled =
      image.scaled(edge, edge, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  // Centres the overflow: a 200 by 100 image at edge 60 scales to 120 by 60 and is drawn at x =
  // -30, losing 30 on either side.
  painter.drawImage(QPointF((edge - filled.width()) / 2.0, (edge - filled.height()) / 2.0), filled);
  painter.end();
  QPixmap pixmap = QPixmap::fromImage(out);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

void ModelThumbnailView::paintFallback(QPainter& painter, const QRectF& square,
                                       const AIModel& model, qreal radius, const QWidget* drawnIn) {
  // Colours are resolved here, from the widget, so that the drawing closure below holds plain
  // copies and never touches drawnIn.
  const QColor blue =
      generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(drawnIn);
  QColor purple =
      generatecolors::systemColor(generatecolors::SystemColor::purple).resolved(drawnIn);
  QColor fadedBlue = blue;
  fadedBlue.setAlphaF(0.15f);
  purple.setAlphaF(0.15f);
  const QString symbol = Symbols::resourcePath(model.iconName());
  // Names what the drawing depends on besides the square. fadedBlue is left out because it follows
  // from blue; anything new that the closure captures belongs in the key too.
  const QString key = QStringLiteral("modelFallback|%1|%2|%3|%4")
                          .arg(symbol)
                          .arg(blue.rgba(), 0, 16)
                          .arg(purple.rgba(), 0, 16)
                          .arg(radius);
  // A translucent gradient through an antialiased edge: drawn on a worker, painted as a copy.
  paintcache::paintMadeAhead(
      painter, square, key,
      [blue, fadedBlue, purple, symbol, radius](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(r.topLeft(), r.bottomRight());
        gradient.setColorAt(0, fadedBlue);
        gradient.setColorAt(1, purple);
        QPainterPath shape;
        shape.addRoundedRect(r, radius, radius);
        p.fillPath(shape, gradient);
        // The symbol takes 40% of the side: 16 in a square of 40. At ratio 2 it is requested at 32
        // pixels and drawn into a 16 unit target, which keeps it sharp.
        const qreal symbolEdge = r.width() * 0.4;
        const QSize symbolSize(qMax(1, qRound(symbolEdge)), qMax(1, qRound(symbolEdge)));
        const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        QImage tinted = Symbols::tintedImage(symbol, (QSizeF(symbolSize) * dpr).toSize(), blue);
        tinted.setDevicePixelRatio(dpr);
        const QRectF target(r.center().x() - symbolSize.width() / 2.0,
                            r.center().y() - symbolSize.height() / 2.0, symbolSize.width(),
                            symbolSize.height());
        p.drawImage(target, tinted, QRectF(tinted.rect()));
      },
      const_cast<QWidget*>(drawnIn));
}

QSize ModelThumbnailView::sizeHint() const {
  // Rounds up, so a fractional size such as 33.5 gets 34 and the picture is not cut at the edge.
  const int edge = qMax(1, qCeil(m_size));
  return {edge, edge};
}
