#include "views/floating/FloatingDraggableImageView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QtMath>

#include "platform/FileWriter.h"
#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"
#include "views/common/DragPicture.h"
#include "views/common/FileDrag.h"

namespace {

constexpr int kDragThumbnail = 128;

imagefiledrag::Runner& runnerHook() {
  static imagefiledrag::Runner runner;
  return runner;
}

imagefiledrag::CleanupScheduler& cleanupHook() {
  static imagefiledrag::CleanupScheduler scheduler;
  return scheduler;
}

QString seconds(const QElapsedTimer& timer) {
  return QString::asprintf("%.2f", double(timer.nsecsElapsed()) / 1e9) + QLatin1Char('s');
}

// The extension the bytes' own format gives them, empty when they are none the app names.
QString extensionOfBytes(const QByteArray& bytes) {
  for (const char* extension : {"png", "jpg", "webp"}) {
    if (platform::holdsImageFormat(bytes, QString::fromLatin1(extension)))
      return QString::fromLatin1(extension);
  }
  return {};
}

}  // namespace

namespace imagefiledrag {
void setRunnerForTesting(Runner runner) { runnerHook() = std::move(runner); }
void setCleanupSchedulerForTesting(CleanupScheduler scheduler) {
  cleanupHook() = std::move(scheduler);
}
}  // namespace imagefiledrag

bool runImageFileDrag(QWidget* source, const QImage& image, const QByteArray& imageData,
                      const QString& namePrefix) {
  QElapsedTimer started;
  started.start();
  QByteArray data;
  QString extension = extensionOfBytes(imageData);
  if (!extension.isEmpty()) {
    data = imageData;
    pictavo::logLine(QStringLiteral("⚡ Using cached image data (no conversion)"));
  } else {
    extension = QStringLiteral("png");
    data = platform::imageFileData(image, {}, extension);
    if (data.isEmpty()) {
      pictavo::logLine(QStringLiteral("❌ Failed to convert image to PNG"));
      return false;
    }
    pictavo::logLine(QStringLiteral("⏱️ PNG conversion (fallback): ") + seconds(started));
  }
  const QString name = namePrefix +
                       QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper() +
                       QLatin1Char('.') + extension;
  const auto written = platform::PrivateTempFolder::shared().write(name, data);
  if (!written.ok()) {
    pictavo::logLine(QStringLiteral("❌ Failed to write temp file: ") + written.error);
    return false;
  }
  const QString path = written.path;
  pictavo::logLine(QStringLiteral("⏱️ Total drag prep: ") + seconds(started));
  pictavo::logLine(QStringLiteral("✅ Floating Panel: Temp file created: ") +
                   platform::homeRelativePath(path));

  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(path)});
  // Owned by the window, which may go while the drag's own event loop runs.
  QDrag* drag = filedrag::make(source ? static_cast<QObject*>(source->window()) : nullptr, mime,
                               dragpicture::picture(image, kDragThumbnail), kDragThumbnail);
  pictavo::logLine(QStringLiteral("📁 Floating Panel: Dragging real file: ") + path);
  // Counted from the end of the exchange, so a target that reads the file late still finds it.
  auto removal = [path] {
    platform::PrivateTempFolder::shared().remove(path);
    pictavo::logLine(QStringLiteral("🗑️ Floating Panel: Temp file cleaned up"));
  };
  // A drag offers one set of actions to every target: copy by default, and a target that asks
  // for a move takes the temporary copy itself, which is gone soon anyway.
  const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
  filedrag::run(drag, offered, Qt::CopyAction, runnerHook(), [removal = std::move(removal)] {
    if (cleanupHook())
      cleanupHook()(imagefiledrag::kCleanupDelayMs, removal);
    else
      QTimer::singleShot(imagefiledrag::kCleanupDelayMs, QCoreApplication::instance(), removal);
  });
  return true;
}

FloatingDraggableImageView::FloatingDraggableImageView(QWidget* parent)
    : QWidget(parent), m_picture(this) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void FloatingDraggableImageView::setImage(const QImage& image, const QByteArray& imageData) {
  m_imageData = imageData;
  if (image.cacheKey() == m_image.cacheKey()) return;
  m_image = image;
  m_picture.setImage(image);
  dragpicture::prepare(image, kDragThumbnail);
  update();
}

void FloatingDraggableImageView::setCornerRadius(qreal radius) {
  m_cornerRadius = radius;
  update();
}

QRectF FloatingDraggableImageView::imageRect() const {
  if (m_image.isNull()) return {};
  QSizeF shown = QSizeF(m_image.size()) / m_image.devicePixelRatio();
  if (shown.width() > width() || shown.height() > height())
    shown.scale(QSizeF(size()), Qt::KeepAspectRatio);
  return QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

void FloatingDraggableImageView::paintEvent(QPaintEvent*) {
  if (m_image.isNull()) return;
  QPainter painter(this);
  // The frame's corners are cut from the copy on the worker: drawn through a rounded clip, a
  // large picture would have the paint wait for Qt's pool.
  m_picture.paint(painter, imageRect(), QRectF(rect()), m_cornerRadius);
}

void FloatingDraggableImageView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Recorded also while a drag is in flight; its moves are ignored until that drag has ended.
  m_pressAt = event->scenePosition();
  event->accept();
}

void FloatingDraggableImageView::mouseMoveEvent(QMouseEvent* event) {
  if (m_isDragging || !m_pressAt) return;
  const QPointF moved = event->scenePosition() - *m_pressAt;
  if (qSqrt(QPointF::dotProduct(moved, moved)) <= kDragDistance) return;
  if (m_image.isNull()) return;  // nothing to drag; the press stays recorded
  m_pressAt.reset();
  m_isDragging = true;
  QPointer<FloatingDraggableImageView> self(this);
  runImageFileDrag(this, m_image, m_imageData, m_prefix);
  if (self) self->m_isDragging = false;
}

void FloatingDraggableImageView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const bool wasPressed = m_pressAt.has_value();
  m_pressAt.reset();
  event->accept();
  if (wasPressed && rect().contains(event->position().toPoint())) Q_EMIT clicked();
}
