/*
 * Draws one generated result and handles the pointer on it: a tap, a download through the button
 * that fades in, or a drag out as a file. setItem() is the entry for content; it hands the image
 * to the worker-side copies, and showsImage() then decides whether painting, hovering, downloading
 * and dragging do anything. A press is only recorded, and the following move or release decides
 * which gesture it was. The geometry all derives from imageRect(), so the button and the painted
 * picture stay aligned.
 */
#include "views/generate/SingleImageView.h"

#include <QApplication>
#include <QDateTime>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QUrl>

#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"
#include "platform/Symbols.h"
#include "views/common/BusyIndicator.h"
#include "views/common/DragPicture.h"
#include "views/common/FileDrag.h"
#include "views/common/ResultImageFiles.h"
#include "views/common/ViewStyle.h"

namespace {
// Shared by all tiles and read when a drag's exchange ends, not when it starts.
int gDragCleanupDelayMs = SingleImageView::kDefaultDragCleanupDelayMs;
constexpr int kSpinnerDiameter = 38;  // a large spinner scaled 1.2 times
constexpr int kDragThumbnail = 128;
}  // namespace

SingleImageView::SingleImageView(const GeneratedImageItem& item, int index,
                                 std::function<void(int)> onTap,
                                 std::function<void(const QString&)> onDownloadComplete,
                                 QWidget* parent)
    : QWidget(parent),
      m_index(index),
      m_onTap(std::move(onTap)),
      m_onDownloadComplete(std::move(onDownloadComplete)) {
  setAttribute(Qt::WA_Hover);
  // Moves must arrive without a pressed button, because mouseMoveEvent() can start the hover.
  setMouseTracking(true);
  m_fade.setDuration(150);
  m_fade.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    m_buttonOpacity = value.toReal();
    // The margin of 8 covers the shadow, which reaches 4 around the button and 2 further down.
    update(downloadButtonRect().adjusted(-8, -8, 8, 8));
  });
  // m_hasItem is still false, so the first item is never skipped as unchanged.
  setItem(item, index);
}

void SingleImageView::setDragCleanupDelayMs(int ms) { gDragCleanupDelayMs = qMax(0, ms); }
int SingleImageView::dragCleanupDelayMs() { return gDragCleanupDelayMs; }

void SingleImageView::setItem(const GeneratedImageItem& item, int index) {
  // Set before the early return: an unchanged result may have moved to another position, and a tap
  // must report the new one.
  m_index = index;
  if (m_hasItem && item == m_item) return;
  const bool newImage = !m_hasItem || item.image != m_item.image;
  m_hasItem = true;
  m_item = item;
  if (newImage) m_sizeLogged = false;
  // A full-size result smooth-scaled in the paint held the window up (four at once on the
  // column's first paint), so the tile draws copies made on a worker for each size it shows at.
  m_picture.setImage(showsImage() ? *m_item.image : QImage());
  if (showsImage()) dragpicture::prepare(*m_item.image, kDragThumbnail);
  // Without a picture there is nothing to download, so the hover ends although the pointer may
  // still be here.
  if (!showsImage() && m_hovered) setHovered(false);
  // A tile that is not visible yet logs from showEvent() instead.
  if (isVisible()) logImageSize();
  updateSpinner();
  update();
}

QImage SingleImageView::preparedImage() const {
  const QRectF target = imageRect();
  // Asks with the same rectangle, radius and pixel ratio as the paint, so it gets the copy the
  // paint uses.
  return m_picture.copyFor(
      platform::FittedPicture::shapeOf(target, target, kCornerRadius, devicePixelRatioF()));
}

void SingleImageView::logImageSize() {
  if (m_sizeLogged || !showsImage()) return;
  m_sizeLogged = true;
  // Pixels divided by the image's own ratio: 1024 pixels at ratio 2 are logged as 512.0.
  const QSizeF points = QSizeF(m_item.image->size()) / m_item.image->devicePixelRatio();
  pictavo::logLine(QStringLiteral("🖼️ Image size: %1 x %2")
                       .arg(points.width(), 0, 'f', 1)
                       .arg(points.height(), 0, 'f', 1));
}

void SingleImageView::showEvent(QShowEvent*) { logImageSize(); }

bool SingleImageView::showsImage() const {
  // A result that has finished without an image fails this too, and the tile then shows neither
  // spinner nor picture.
  return !m_item.isLoading && m_item.image && !m_item.image->isNull();
}

void SingleImageView::updateSpinner() {
  if (m_item.isLoading && !m_spinner) {
    m_spinner = new BusyIndicator(kSpinnerDiameter, this);
    m_spinner->setColor(QColor());
    m_spinner->move((width() - kSpinnerDiameter) / 2, (height() - kSpinnerDiameter) / 2);
    m_spinner->show();
  } else if (!m_item.isLoading && m_spinner) {
    delete m_spinner;
    m_spinner = nullptr;
  }
}

// On the picture's own corner: a letterboxed picture would otherwise leave the button floating
// beside it.
QRect SingleImageView::downloadButtonRect() const {
  const QRect image = showsImage() ? imageRect().toAlignedRect() : rect();
  // QRect::right() is one short of the edge, hence the + 1. A square picture in a 300 x 200 tile
  // covers x 50 to 250, so the button starts at 250 - 12 - 32 = 206 and at y 12.
  return QRect(image.right() + 1 - kButtonInset - kButtonSize, image.top() + kButtonInset,
               kButtonSize, kButtonSize);
}

QRectF SingleImageView::imageRect() const {
  if (!showsImage()) return {};
  QSizeF size = QSizeF(m_item.image->size());
  // Only the proportions of the pixel size matter; small pictures are enlarged to fit as well.
  size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
  return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void SingleImageView::resizeEvent(QResizeEvent*) {
  if (m_spinner)
    m_spinner->move((width() - kSpinnerDiameter) / 2, (height() - kSpinnerDiameter) / 2);
}

void SingleImageView::paintEvent(QPaintEvent*) {
  if (!showsImage()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF target = imageRect();
  const qreal dpr = devicePixelRatioF();
  // The picture's own corners are rounded, also when it does not fill the tile: cut from the
  // copy on the worker, where a clip would have the paint itself do it.
  m_picture.paint(painter, target, target, kCornerRadius);

  if (m_buttonOpacity <= 0) return;
  painter.setOpacity(m_buttonOpacity);
  const QRectF button = downloadButtonRect();
  // The shadow: black at 15 %, blurred about 4 units, 2 below.
  const QColor shadowBase = palette().color(QPalette::Shadow);
  // Four faint ellipses stand in for a blur: all of them overlap next to the button, adding up to
  // about 14 %, and only the largest reaches the outer edge.
  for (int ring = 4; ring >= 1; --ring) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(viewstyle::withAlpha(shadowBase, 0.15 / 4));
    painter.drawEllipse(button.translated(0, 2).adjusted(-ring, -ring, ring, ring));
  }
  // A thin dark glass, so the white symbol reads on light and dark pictures alike.
  painter.setBrush(viewstyle::withAlpha(shadowBase, 0.28));
  painter.drawEllipse(button);
  const int symbol = 20;
  const QPointF corner = button.center() - QPointF(symbol / 2.0, symbol / 2.0);
  painter.drawPixmap(
      corner, Symbols::pixmap(QStringLiteral("arrow.down.circle.fill"), QSize(symbol, symbol),
                              palette().color(QPalette::BrightText), dpr));
}

void SingleImageView::setHovered(bool hovered) {
  if (hovered == m_hovered) return;
  m_hovered = hovered;
  m_fade.stop();
  // Starts from the current opacity, so a pointer that leaves halfway through the fade does not
  // make the button jump.
  m_fade.setStartValue(m_buttonOpacity);
  m_fade.setEndValue(hovered ? 1.0 : 0.0);
  m_fade.start();
}

void SingleImageView::enterEvent(QEnterEvent*) {
  if (showsImage()) setHovered(true);
}

void SingleImageView::leaveEvent(QEvent*) { setHovered(false); }

void SingleImageView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  m_pressed = true;
  m_pressPos = event->position().toPoint();
  // Remembered for the whole gesture: a press that began on the button can neither start a drag
  // nor count as a tap.
  m_pressOnButton = m_hovered && showsImage() && downloadButtonRect().contains(m_pressPos);
}

void SingleImageView::mouseMoveEvent(QMouseEvent* event) {
  // An image may arrive under a resting pointer, after enterEvent() was ignored; the next move
  // then starts the hover. The bounds check is needed because a pressed button keeps sending moves
  // from outside the tile.
  if (!m_hovered && showsImage() && rect().contains(event->position().toPoint())) setHovered(true);
  if (!m_pressed || m_pressOnButton || !showsImage()) return;
  if ((event->position().toPoint() - m_pressPos).manhattanLength() <
      QApplication::startDragDistance())
    return;
  // Cleared before the drag, so the same gesture cannot also end as a tap or start a second drag.
  m_pressed = false;
  setHovered(false);
  // Stays last: the tile may be gone when this returns.
  startDrag();
}

void SingleImageView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !m_pressed) return QWidget::mouseReleaseEvent(event);
  m_pressed = false;
  const QPoint at = event->position().toPoint();
  if (!rect().contains(at)) return;
  if (m_pressOnButton) {
    // Both press and release must be on the button; sliding off it cancels the download.
    if (downloadButtonRect().contains(at)) downloadImage();
    return;
  }
  // Also reached while the result is loading or has no image, so the receiver must cope with such
  // an index.
  if (m_onTap) m_onTap(m_index);
}

void SingleImageView::downloadImage() {
  if (!showsImage()) return;
  ResultImageFiles::saveToDownloads(m_item, QDateTime::currentDateTime(), this,
                                    [this](const platform::FileWriteResult& saved) {
                                      // A failed save does not reach the callback.
                                      if (saved.ok() && m_onDownloadComplete)
                                        m_onDownloadComplete(saved.path);
                                    });
}

void SingleImageView::startDrag() {
  const auto copy = ResultImageFiles::writeDragCopy(m_item, QStringLiteral("Pictavo_"));
  // Without the file there is no drag, and dragFinished is not emitted.
  if (!copy.ok()) {
    pictavo::logLine(QStringLiteral("❌ Failed to write result temp file: ") + copy.error);
    return;
  }
  pictavo::logLine(QStringLiteral("🎯 Result image drag started: ") +
                   QFileInfo(copy.path).fileName());
  auto* mime = new QMimeData;
  // Two forms of the same result: the file's URL for targets that take files, the image data for
  // those that take pixels.
  mime->setUrls({QUrl::fromLocalFile(copy.path)});
  mime->setImageData(*m_item.image);
  // The drag belongs to the window: a tile may be rebuilt while the drop is still pending.
  QDrag* drag = filedrag::make(window(), mime, dragpicture::picture(*m_item.image, kDragThumbnail),
                               kDragThumbnail);
  // The tile can be deleted while the drag runs, so it is checked before the signal. The cleanup
  // below captures only the path and does not depend on the tile.
  QPointer<SingleImageView> self(this);
  // Counted from the end of the exchange, so a target that reads the file late still finds it.
  filedrag::run(drag, Qt::CopyAction, Qt::CopyAction, {}, [path = copy.path] {
    platform::PrivateTempFolder::shared().removeLater(path, gDragCleanupDelayMs);
  });
  if (self) Q_EMIT self->dragFinished(copy.path);
}
