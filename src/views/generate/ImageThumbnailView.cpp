/*
 * Shows an input image as a fixed square with a remove button that follows the pointer. prepare
 * asks for a rounded copy in device pixels, from the constructor and again at each paint; a copy
 * that is ready is shown at once, and a later one arrives through the same show lambda, which
 * stores it and repaints. Enter and leave events drive m_hover, whose value becomes the button's
 * opacity.
 */
#include "views/generate/ImageThumbnailView.h"

#include <QAbstractButton>
#include <QPainter>

#include "platform/PaintCache.h"
#include "platform/Symbols.h"
#include "views/common/ThumbnailScaler.h"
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
    // Opacity 0 only skips the painting; the button is not hidden and keeps its place for clicks.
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
  // Top right corner: x is 100 - 4 - 20 = 76 and y is 4.
  m_remove->move(kSide - kInset - kButton, kInset);
  connect(m_remove, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove)] {
    if (onRemove) onRemove();
  });
  inputimagestyle::setUpFade(m_hover, this, [this] {
    // The cast holds because the constructor itself made m_remove as a RemoveButton.
    static_cast<RemoveButton*>(m_remove)->setOpacity(m_hover.currentValue().toReal());
  });
  prepare();
}

void ImageThumbnailView::prepare() {
  const qreal dpr = devicePixelRatioF();
  const int side = qRound(kSide * dpr);
  // This test ends the cycle of paint, prepare, show and update: once a side has been asked for,
  // later paints at the same pixel ratio ask for nothing.
  if (m_image.isNull() || side == m_requestedSide) return;
  // Recorded before the request, since show compares against it and may run before prepare
  // returns.
  m_requestedSide = side;
  // Side and radius are both in device pixels: at a ratio of 1.5 the request is for 150 by 150
  // with corners of 9.
  const thumbnailscaler::Request request{QSize(side, side),
                                         thumbnailscaler::Request::Shape::roundedSquare, 6 * dpr};
  auto show = [this, side, dpr](const QImage& thumbnail) {
    // An answer for an earlier pixel ratio can arrive after a newer request, and must not replace
    // its picture.
    if (side != m_requestedSide) return;
    m_scaled = thumbnail;
    // With the ratio set, a picture 200 pixels wide at ratio 2 is drawn 100 units wide.
    m_scaled.setDevicePixelRatio(dpr);
    update();
  };
  if (const auto ready = thumbnailscaler::thumbnail(m_image, request, this, show)) show(*ready);
}

void ImageThumbnailView::paintEvent(QPaintEvent*) {
  // A new pixel ratio (the window moved to another screen) asks for a new picture; the one in
  // hand is drawn meanwhile.
  prepare();
  QPainter painter(this);
  if (!m_scaled.isNull()) painter.drawImage(QPointF(0, 0), m_scaled);
  const QColor border = viewstyle::withAlpha(viewstyle::primaryText(this), 0.1);
  paintcache::paint(painter, rect(),
                    QStringLiteral("thumbnail-border|%1").arg(border.rgba(), 0, 16),
                    [&](QPainter& p, const QRectF& box) {
                      p.setRenderHint(QPainter::Antialiasing);
                      p.setPen(QPen(border, 1));
                      p.setBrush(Qt::NoBrush);
                      // The border's centre line lies half a unit inside the edge, so its radius
                      // is the picture's 6 less 0.5.
                      p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
                    });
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
