/*
 * Keeps one reusable preview window and carries a controller's file from request to paint.
 * reloadData asks the controller for item 0, showFile compares it with the file already wanted,
 * startDecode reads and scales it on a one-thread pool, and applyDecoded brings the result back
 * for paintEvent to draw. Each request raises m_generation and copies it to the atomic m_latest,
 * which is how a worker and applyDecoded recognise work that has been overtaken. Control is a
 * separate state, begun and ended in pairs as the window opens, closes or changes controller.
 */
#include "platform/PreviewPanel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include "platform/BackgroundWork.h"
#include "platform/FittedPicture.h"

namespace platform {

namespace {

// A QPointer empties itself when the panel is deleted, so isSharedVisible stays valid during
// shutdown.
QPointer<PreviewPanel> gShared;
constexpr int kMargin = 8;

PreviewPanel::Decoder& testDecoder() {
  static PreviewPanel::Decoder decoder;
  return decoder;
}

QImage readImageFile(const QString& path, QString* error) {
  QImageReader reader(path);
  // Applies the orientation stored in the file, so a photo taken sideways comes out upright and
  // its size is already the turned one.
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull()) *error = reader.errorString();
  return image;
}

// Where a picture of that many pixels is drawn in a window of that size: inside the margins,
// never enlarged past its own pixels, centred.
QRectF imageRectFor(const QSize& image, const QSize& window, qreal dpr) {
  if (image.isEmpty()) return {};
  const QSizeF box = QSizeF(window - QSize(2 * kMargin, 2 * kMargin));
  // Image pixels become logical units here. A 4000x3000 image at dpr 2 in a 720x600 window is
  // 2000x1500 against a box of 704x584, so it scales to 704x528 and is placed at (8, 36).
  QSizeF shown = QSizeF(image) / dpr;
  if (shown.width() > box.width() || shown.height() > box.height())
    shown.scale(box, Qt::KeepAspectRatio);
  return QRectF(
      QPointF((window.width() - shown.width()) / 2, (window.height() - shown.height()) / 2), shown);
}

}  // namespace

PreviewPanel* PreviewPanel::shared() {
  if (!gShared) {
    gShared = new PreviewPanel;
    // Gone with the application, not left to outlive the GUI.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, gShared.data(),
                     [] { delete gShared.data(); });
  }
  return gShared;
}

PreviewPanel* PreviewPanel::sharedIfExists() { return gShared; }

bool PreviewPanel::isSharedVisible() { return gShared && gShared->isVisible(); }

void PreviewPanel::setDecoderForTesting(Decoder decoder) { testDecoder() = std::move(decoder); }

PreviewPanel::PreviewPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint),
      m_latest(std::make_shared<std::atomic<quint64>>(0)),
      m_picture(this) {
  m_pool.setMaxThreadCount(1);
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer clears the background before a paint, so paintEvent has to fill the whole
  // rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Also keeps the box left inside the margins positive, at least 184x144.
  setMinimumSize(200, 160);
  resize(sizeHint());
}

PreviewPanel::~PreviewPanel() {
  // Decodes still queued find a newer generation and skip their work.
  m_latest->store(~quint64(0));
  m_pool.clear();
  // A decode that has already started can't be interrupted, so destruction lasts until it returns.
  m_pool.waitForDone();
}

QSize PreviewPanel::sizeHint() const { return {720, 600}; }

void PreviewPanel::setController(PreviewPanelController* controller) {
  if (controller == m_controller) return;
  // This has to run before m_controller is replaced, because endControl notifies whichever
  // controller is stored there.
  if (m_controller) {
    disconnect(m_controller, nullptr, this, nullptr);
    // The earlier controller loses control as when the window closed for it.
    if (m_inControl) endControl();
  }
  m_controller = controller;
  m_inControl = false;
  if (!controller) return;
  connect(controller, &QObject::destroyed, this, &PreviewPanel::controllerDestroyed);
  if (isVisible()) beginControl();
}

PreviewPanelController* PreviewPanel::controller() const { return m_controller; }

void PreviewPanel::beginControl() {
  if (!m_controller || m_inControl) return;
  if (!m_controller->acceptsPreviewPanelControl(*this)) return;
  m_inControl = true;
  m_controller->beginPreviewPanelControl(*this);
}

void PreviewPanel::endControl() {
  if (!m_inControl) return;
  // Cleared before the call out, so a controller that closes the panel from its end callback isn't
  // told twice.
  m_inControl = false;
  if (QPointer<PreviewPanelController> controller = m_controller)
    controller->endPreviewPanelControl(*this);
}

void PreviewPanel::controllerDestroyed() {
  // Nobody is left to answer for the file: the window closes and forgets it.
  m_controller = nullptr;
  // Reset directly instead of through endControl: by the time destroyed is emitted, the
  // controller's overrides are gone and can't be called.
  m_inControl = false;
  hide();
}

void PreviewPanel::reloadData() {
  if (!m_controller || m_controller->numberOfPreviewItems(*this) < 1) {
    showFile(QString(), QString());
    return;
  }
  const std::shared_ptr<PreviewItem> item = m_controller->previewItemAt(*this, 0);
  if (!item) {
    showFile(QString(), QString());
    return;
  }
  showFile(item->previewItemPath(), item->previewItemTitle());
}

void PreviewPanel::showFile(const QString& path, const QString& title) {
  setWindowTitle(title.isEmpty() ? QFileInfo(path).fileName() : title);
  // The same file again: in flight or on screen already; only a failed one is read anew.
  if (path == m_wantedFile && !(path == m_imageFile && !m_error.isEmpty())) return;
  m_wantedFile = path;
  if (path.isEmpty()) {
    // Raising the generation without starting a decode makes a result still on its way arrive
    // stale, so it can't refill the emptied window.
    ++m_generation;
    m_latest->store(m_generation);
    m_image = {};
    m_picture.setImage({});
    m_imageFile.clear();
    m_error.clear();
    update();
    return;
  }
  startDecode(path);
}

void PreviewPanel::startDecode(const QString& path) {
  const quint64 generation = ++m_generation;
  m_latest->store(generation);
  // Size, pixel ratio and decoder are read here on the GUI thread and captured by value; the
  // worker never touches the widget.
  const QSize window = size();
  const qreal dpr = devicePixelRatioF();
  auto latest = m_latest;
  Decoder decoder = testDecoder();
  pictavo::runInBackground(
      &m_pool, this,
      [path, generation, window, dpr, latest, decoder] {
        Decoded decoded;
        // Another file is wanted by now: nothing to decode.
        if (latest->load() == generation) {
          if (decoder)
            decoded.image = decoder(path);
          else
            decoded.image = readImageFile(path, &decoded.error);
          // A replacement decoder reports no error text, so a default fills in. A failure must
          // leave m_error non-empty, since showFile relies on it to allow a retry and paintEvent
          // to show its message.
          if (decoded.image.isNull()) {
            if (decoded.error.isEmpty())
              decoded.error = QStringLiteral("The image could not be read");
          } else {
            decoded.shape =
                FittedPicture::shapeOf(imageRectFor(decoded.image.size(), window, dpr), {}, 0, dpr);
            decoded.fitted = FittedPicture::copyOf(decoded.image, decoded.shape);
          }
        }
        return decoded;
      },
      [this, path, generation](const Decoded& decoded) {
        applyDecoded(path, generation, decoded);
      });
}

void PreviewPanel::applyDecoded(const QString& path, quint64 generation, const Decoded& decoded) {
  // Catches a decode overtaken while it was running, and the empty result of one that was skipped.
  if (generation != m_generation || path != m_wantedFile) return;
  m_imageFile = path;
  m_image = decoded.image;
  m_error = decoded.image.isNull() ? decoded.error : QString();
  m_picture.setImage(decoded.image);
  m_picture.offer(decoded.fitted, decoded.shape);
  // Stays set while the window is hidden, so the signal waits for a real paint. Reopening on the
  // same decoded file starts no decode and so doesn't announce it again.
  m_announce = !m_image.isNull();
  update();
}

QRectF PreviewPanel::imageRect() const {
  return imageRectFor(m_image.size(), size(), devicePixelRatioF());
}

void PreviewPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) update();
}

void PreviewPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  if (!m_image.isNull()) {
    m_picture.paint(painter, imageRect());
  } else if (!m_error.isEmpty()) {
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(rect().adjusted(kMargin, kMargin, -kMargin, -kMargin),
                     Qt::AlignCenter | Qt::TextWordWrap,
                     QStringLiteral("This image can't be shown."));
  }
  // The painter is finished and the flag cleared before the signal, so a slot may cause another
  // paint without meeting an active painter or a second announcement.
  painter.end();
  if (m_announce) {
    m_announce = false;
    Q_EMIT imageShown(m_imageFile);
  }
}

void PreviewPanel::makeKeyAndOrderFront() {
  const bool wasVisible = isVisible();
  if (!wasVisible) {
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) {
      const QRect area = screen->availableGeometry();
      // Only a hidden window is placed, on the screen under the cursor; one already open stays
      // where the user put it. At 720x600 on a free area of 1920x1080 from (0, 0) it moves to
      // (599, 239).
      const QSize frame = size().boundedTo(area.size());
      resize(frame);
      move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
  }
  show();
  raise();
  activateWindow();
  if (!wasVisible) {
    // Control comes before the reload, so the controller can prepare its items before it is asked
    // for them.
    beginControl();
    reloadData();
  }
}

void PreviewPanel::closePanel() {
  hide();
  // hide() sends no close event, so control has to be ended here as well as in closeEvent.
  endControl();
}

void PreviewPanel::keyPressEvent(QKeyEvent* event) {
  if (QPointer<PreviewPanelController> controller = m_controller) {
    if (controller->handlePreviewEvent(*this, *event)) {
      event->accept();
      return;
    }
  }
  // Reached only when the controller left the key alone, so a controller can give Escape its own
  // meaning.
  if (event->key() == Qt::Key_Escape) {
    closePanel();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PreviewPanel::keyReleaseEvent(QKeyEvent* event) {
  if (QPointer<PreviewPanelController> controller = m_controller) {
    if (controller->handlePreviewEvent(*this, *event)) {
      event->accept();
      return;
    }
  }
  QWidget::keyReleaseEvent(event);
}

void PreviewPanel::closeEvent(QCloseEvent* event) {
  // The window stays, hidden, for the next preview.
  event->accept();
  QWidget::closeEvent(event);
  endControl();
}

}  // namespace platform
