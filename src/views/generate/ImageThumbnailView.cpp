#include "views/generate/ImageThumbnailView.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>

#include "platform/Symbols.h"
#include "views/common/ViewStyle.h"
#include "views/generate/InputImageStyle.h"

namespace {

constexpr int kSide = 100;
constexpr int kButton = 20;
constexpr int kInset = 4;

// The × over the thumbnail: dark over a translucent material, drawn at the opacity it is given.
class RemoveButton : public QAbstractButton {
 public:
  explicit RemoveButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(kButton, kButton);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QString());
  }
  void setOpacity(qreal opacity) {
    m_opacity = opacity;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (m_opacity <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(viewstyle::withAlpha(palette().color(QPalette::Window), 0.7));
    painter.drawEllipse(rect());
    painter.setBrush(QColor(0, 0, 0, 128));
    painter.drawEllipse(rect());
    const QPixmap cross =
        Symbols::pixmap(QStringLiteral("xmark"), QSize(9, 9), Qt::white, devicePixelRatioF());
    painter.drawPixmap(QPointF((kButton - 9) / 2.0, (kButton - 9) / 2.0), cross);
  }

 private:
  qreal m_opacity = 0;
};

}  // namespace

ImageThumbnailView::ImageThumbnailView(const QImage& image, std::function<void()> onRemove,
                                       QWidget* parent)
    : QWidget(parent), m_image(image), m_remove(new RemoveButton(this)) {
  setFixedSize(kSide, kSide);
  m_remove->move(kSide - kInset - kButton, kInset);
  connect(m_remove, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove)] {
    if (onRemove) onRemove();
  });
  inputimagestyle::setUpFade(m_hover, this, [this] {
    static_cast<RemoveButton*>(m_remove)->setOpacity(m_hover.currentValue().toReal());
  });
}

const QImage& ImageThumbnailView::scaled() {
  // Scaled once per pixel ratio: input images can be many megapixels.
  const qreal dpr = devicePixelRatioF();
  const int side = qRound(kSide * dpr);
  if (m_scaled.isNull() || m_scaled.width() != side) {
    const QImage filled = m_image.scaled(side, side, Qt::KeepAspectRatioByExpanding,
                                         Qt::SmoothTransformation);
    m_scaled = filled.copy((filled.width() - side) / 2, (filled.height() - side) / 2, side, side);
    m_scaled.setDevicePixelRatio(dpr);
  }
  return m_scaled;
}

void ImageThumbnailView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  QPainterPath shape;
  shape.addRoundedRect(box, 6, 6);
  painter.save();
  painter.setClipPath(shape);
  if (!m_image.isNull()) painter.drawImage(QPointF(0, 0), scaled());
  painter.restore();
  painter.setPen(QPen(viewstyle::withAlpha(viewstyle::primaryText(this), 0.1), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
}

void ImageThumbnailView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setHovering(true);
}

void ImageThumbnailView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHovering(false);
}

void ImageThumbnailView::setHovering(bool hovering) {
  if (hovering == m_isHovering) return;
  m_isHovering = hovering;
  inputimagestyle::fadeTo(m_hover, hovering);
}
