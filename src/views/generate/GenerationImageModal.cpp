/*
 * Shows one picture of a session's results in a fixed-size modal, with zoom, stepping, sharing,
 * download and drag out. The current index and the session's list decide what is visible:
 * refresh() derives picture, spinner, counter and arrows from them, and runs again on each list
 * change and each step. m_zoomScale is the shared zoom value, which buttons, slider and image view
 * all update. Actions fetch the item through shownItem() at the moment they run. Drags leave
 * temporary copies that cleanup() removes when the modal closes or is destroyed.
 */
#include "views/generate/GenerationImageModal.h"

#include <QCursor>
#include <QDateTime>
#include <QDrag>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"
#include "platform/ShareMenu.h"
#include "services/SettingsManager.h"
#include "views/common/BusyIndicator.h"
#include "views/common/CapsuleRow.h"
#include "views/common/CircleIconButton.h"
#include "views/common/CloseButton.h"
#include "views/common/DragPicture.h"
#include "views/common/FileDrag.h"
#include "views/common/ResultImageFiles.h"
#include "views/common/ToastController.h"
#include "views/common/ToastView.h"
#include "views/common/ViewStyle.h"
#include "views/common/ZoomRange.h"
#include "views/common/ZoomSlider.h"
#include "views/common/ZoomableScrollImageView.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/ImageModalNavigation.h"
#include "workspace/ModelSession.h"

namespace nav = imagemodalnavigation;

namespace {

constexpr QSize kModalSize(1100, 690);
// The drag's picture under the pointer, in pixels.
constexpr int kDragThumbnail = 160;

// Returns a function rather than a colour, so the text colour is looked up for the widget passed
// in when the function is called, not when the button is built.
CircleIconButton::ColorFn primaryAt(qreal alpha) {
  return
      [alpha](const QWidget* w) { return viewstyle::withAlpha(viewstyle::primaryText(w), alpha); };
}

CircleIconButton::ColorFn clear() {
  return [](const QWidget*) { return QColor(0, 0, 0, 0); };
}

// A plain button of the capsules: the symbol on a circle that fills in while hovered.
CircleIconButton* capsuleButton(const QString& symbol, int frame, qreal points,
                                CircleIconButton::ColorFn ink, qreal hoverAlpha, QWidget* parent) {
  auto* button = new CircleIconButton(symbol, frame, points, parent);
  button->setSymbolColor(std::move(ink));
  button->setFill(clear(), primaryAt(hoverAlpha));
  return button;
}

}  // namespace

// startIndex is taken unchecked; an index outside the list shows the spinner until the list grows
// to hold it.
GenerationImageModal::GenerationImageModal(ModelSession* session, int startIndex, QWidget* parent)
    : QDialog(parent), m_session(session), m_currentIndex(startIndex) {
  setObjectName(QStringLiteral("generationImageModal"));
  // The modal deletes itself once closed, so it must be created with new, and callers should not
  // keep a plain pointer past that point.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setFixedSize(kModalSize);
  // The keys go to the modal itself; none of its controls takes the focus from it.
  setFocusPolicy(Qt::StrongFocus);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildTopBar());
  column->addWidget(buildImageArea(), 1);
  m_toast = new ToastController(ToastController::Timing::Fixed, this);
  m_toastView = new ToastView(*m_toast, this);

  if (m_session) {
    connect(m_session, &ModelSession::generatedImagesChanged, this, &GenerationImageModal::refresh);
    // The pointer is cleared first, because refresh() would otherwise read a session that is being
    // destroyed. reject() then closes the modal, as there is nothing left to show.
    connect(m_session, &QObject::destroyed, this, [this] {
      m_session = nullptr;
      refresh();
      reject();
    });
  }
  refresh();
}

// Covers a modal destroyed without done(), for instance together with its parent; after a normal
// close the list is already empty.
GenerationImageModal::~GenerationImageModal() { cleanup(); }

QWidget* GenerationImageModal::buildTopBar() {
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("topBar"));
  auto* row = new QHBoxLayout(bar);
  row->setSpacing(16);

  auto* close = new CloseButton(bar);
  close->setObjectName(QStringLiteral("closeButton"));
  connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
  // The close button's shadow room lies inside the bar's padding.
  row->setContentsMargins(20 - close->margin(), 12, 20, 12);
  row->addWidget(close);

  auto* zoom = new CapsuleRow(10, 5, 8, bar);
  zoom->setObjectName(QStringLiteral("zoomControl"));
  const auto secondary = [](const QWidget* w) { return viewstyle::secondaryText(w); };
  auto* minus = capsuleButton(QStringLiteral("minus"), 26, 11, secondary, 0.1, zoom);
  minus->setObjectName(QStringLiteral("zoomOutButton"));
  connect(minus, &QAbstractButton::clicked, this, &GenerationImageModal::zoomOut);
  m_slider = new ZoomSlider(zoom);
  QPalette accent = m_slider->palette();
  accent.setColor(QPalette::Highlight, generatecolors::accentBlue());
  m_slider->setPalette(accent);
  // The slider's value takes the same path as the buttons: setZoomScale() stores it, passes it to
  // the image view and sets the slider again.
  connect(m_slider, &ZoomSlider::zoomScaleChanged, this, &GenerationImageModal::setZoomScale);
  auto* plus = capsuleButton(QStringLiteral("plus"), 26, 11, secondary, 0.1, zoom);
  plus->setObjectName(QStringLiteral("zoomInButton"));
  connect(plus, &QAbstractButton::clicked, this, &GenerationImageModal::zoomIn);
  zoom->row()->addWidget(minus);
  zoom->row()->addWidget(m_slider);
  zoom->row()->addWidget(plus);
  row->addWidget(zoom);

  // This stretch and the one after the counter share the free room equally, so the counter stands
  // midway between the two capsules, which need not be the middle of the window.
  row->addStretch(1);
  m_counter = new QLabel(bar);
  m_counter->setObjectName(QStringLiteral("counter"));
  m_counter->setTextFormat(Qt::PlainText);
  m_counter->setFont(viewstyle::systemFont(13, QFont::Medium));
  row->addWidget(m_counter);
  row->addStretch(1);

  auto* actions = new CapsuleRow(12, 6, 14, bar);
  actions->setObjectName(QStringLiteral("actionCapsule"));
  auto* share =
      capsuleButton(QStringLiteral("square.and.arrow.up"), 28, 17, primaryAt(0.7), 0.08, actions);
  share->setObjectName(QStringLiteral("shareButton"));
  connect(share, &QAbstractButton::clicked, this, &GenerationImageModal::shareImage);
  auto* download =
      capsuleButton(QStringLiteral("arrow.down.circle"), 28, 17, primaryAt(0.7), 0.08, actions);
  download->setObjectName(QStringLiteral("downloadButton"));
  connect(download, &QAbstractButton::clicked, this, &GenerationImageModal::downloadImage);
  actions->row()->addWidget(share);
  actions->row()->addWidget(download);
  row->addWidget(actions);
  return bar;
}

QWidget* GenerationImageModal::buildImageArea() {
  m_imageArea = new QWidget(this);
  m_imageArea->setObjectName(QStringLiteral("imageArea"));
  // The area has no layout, so its resize events are watched here and lead to layoutImageArea().
  m_imageArea->installEventFilter(this);

  m_imageView = new ZoomableScrollImageView(m_imageArea);
  m_imageView->setObjectName(QStringLiteral("imageView"));
  // A zoom made in the view itself is only recorded and passed to the slider. It is not sent back,
  // since the view already has it.
  connect(m_imageView, &ZoomableScrollImageView::zoomScaleChanged, this, [this](qreal zoom) {
    m_zoomScale = zoom;
    syncSlider();
  });
  connect(m_imageView, &ZoomableScrollImageView::imageDragStarted, this,
          &GenerationImageModal::startDrag);

  m_spinner = new BusyIndicator(30, m_imageArea);
  m_spinner->setObjectName(QStringLiteral("spinner"));

  const auto material = [](const QWidget* w) {
    return viewstyle::withAlpha(SettingsManager::controlBackground().resolved(w), 0.8);
  };
  const auto shadow = [](const QWidget*) { return viewstyle::withAlpha(Qt::black, 0.08); };
  const auto arrow = [&](const QString& symbol, const QString& name) {
    auto* button = new CircleIconButton(symbol, 44, 20, m_imageArea);
    button->setObjectName(name);
    // Same fill at rest and hovered, because the arrows lie over the picture and need their disc
    // at all times.
    button->setFill(material, material);
    button->setShadow(shadow, 8, QPointF(0, 2));
    // No layout sizes the arrows, and layoutImageArea() reads their width and height, so they get
    // their size here.
    button->resize(button->sizeHint());
    return button;
  };
  m_previous = arrow(QStringLiteral("chevron.left"), QStringLiteral("previousButton"));
  m_next = arrow(QStringLiteral("chevron.right"), QStringLiteral("nextButton"));
  connect(m_previous, &QAbstractButton::clicked, this, &GenerationImageModal::showPreviousImage);
  connect(m_next, &QAbstractButton::clicked, this, &GenerationImageModal::showNextImage);
  return m_imageArea;
}

// Places the arrows by their visible disc, 24 from each edge, and lets the surrounding margin
// reach further out. In an area 1100 wide, an arrow 60 wide with a margin of 8 goes to x = 16 on
// the left and to 1100 - 24 - 60 + 8 = 1024 on the right.
void GenerationImageModal::layoutImageArea() {
  const QRect area = m_imageArea->rect();
  m_imageView->setGeometry(area);
  m_spinner->move(area.center() - QPoint(m_spinner->width() / 2, m_spinner->height() / 2));
  const int y = area.center().y() - m_previous->height() / 2;
  m_previous->move(24 - m_previous->margin(), y);
  m_next->move(area.width() - 24 - m_next->width() + m_next->margin(), y);
}

// Only listens: the event goes on to the base class, so the area still handles its own resize.
bool GenerationImageModal::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_imageArea && event->type() == QEvent::Resize) layoutImageArea();
  return QDialog::eventFilter(watched, event);
}

// The index is checked before at(), which requires a valid one. An item may be listed without a
// picture or with a null one; both count as not showing, so code that asks here first may
// dereference image.
bool GenerationImageModal::isShowingImage() const {
  if (!m_session) return false;
  const auto& items = m_session->generatedImages();
  if (!nav::contains(m_currentIndex, int(items.size()))) return false;
  const auto& image = items.at(m_currentIndex).image;
  return image && !image->isNull();
}

// Never moves m_currentIndex: if the list shrinks below it, the spinner appears and the arrows go,
// and the picture returns once the index is valid again.
void GenerationImageModal::refresh() {
  const int count = m_session ? int(m_session->generatedImages().size()) : 0;
  const bool showing = isShowingImage();
  if (showing) {
    const QImage& image = *m_session->generatedImages().at(m_currentIndex).image;
    m_imageView->setImage(image);
    // Uses the size that startDrag() asks for later; keep the two the same.
    dragpicture::prepare(image, kDragThumbnail);
  }
  m_imageView->setVisible(showing);
  m_spinner->setVisible(!showing);

  const QString counter = nav::counterText(m_currentIndex, count);
  m_counter->setText(counter);
  m_counter->setVisible(!counter.isEmpty());

  // Both arrows need a real picture and at least two items; each then also needs a neighbour on
  // its own side.
  const bool arrows = showing && count >= 2;
  m_previous->setVisible(arrows && nav::previousIndex(m_currentIndex, count).has_value());
  m_next->setVisible(arrows && nav::nextIndex(m_currentIndex, count).has_value());
  // The arrows overlap the image view, their sibling, so they are kept above it.
  m_previous->raise();
  m_next->raise();
}

// The way in for zoom changes from the controls and from stepTo(); it keeps the stored value, the
// view and the slider equal.
void GenerationImageModal::setZoomScale(qreal zoom) {
  m_zoomScale = zoom;
  m_imageView->setZoomScale(zoom);
  syncSlider();
}

void GenerationImageModal::syncSlider() { m_slider->setZoomScale(m_zoomScale); }

void GenerationImageModal::zoomIn() { setZoomScale(nav::zoomedIn(m_zoomScale)); }
void GenerationImageModal::zoomOut() { setZoomScale(nav::zoomedOut(m_zoomScale)); }

// Expects an index already checked against the list, as both callers do. The signal goes out last,
// so its receivers find the modal already on the new picture.
void GenerationImageModal::stepTo(int index) {
  // A new image starts unzoomed; the zoom goes first so the old image is not magnified anew.
  setZoomScale(zoomrange::minimum);
  m_currentIndex = index;
  refresh();
  Q_EMIT currentIndexChanged(index);
}

// At the first picture previousIndex() has no value, so nothing happens and the zoom stays as it
// was.
void GenerationImageModal::showPreviousImage() {
  const int count = m_session ? int(m_session->generatedImages().size()) : 0;
  if (const auto index = nav::previousIndex(m_currentIndex, count)) stepTo(*index);
}

void GenerationImageModal::showNextImage() {
  const int count = m_session ? int(m_session->generatedImages().size()) : 0;
  if (const auto index = nav::nextIndex(m_currentIndex, count)) stepTo(*index);
}

// The pointer leads into the session's own list and holds only until that list changes, so use it
// at once and do not store it. A non-null result also means its image is present and not null.
const GeneratedImageItem* GenerationImageModal::shownItem() const {
  return isShowingImage() ? &m_session->generatedImages().at(m_currentIndex) : nullptr;
}

void GenerationImageModal::shareImage() {
  const GeneratedImageItem* item = shownItem();
  if (!item) return;
  platform::ShareItem share;
  // share gets its own copies, because item points into a list that may change while the menu is
  // open. Bytes or an address the item lacks become empty values.
  share.image = *item->image;
  share.bytes = item->imageData.value_or(QByteArray());
  share.url = item->url.value_or(QString());
  platform::ShareMenu::popup({share}, QCursor::pos(), this,
                             [this](const QString& message, bool isError) {
                               m_toast->showToast(message, std::nullopt, isError);
                             });
}

// Needs the item's url as well as a visible picture; without either it logs and stops before any
// file is written.
void GenerationImageModal::downloadImage() {
  const GeneratedImageItem* item = shownItem();
  if (!item || !item->url) {
    pictavo::logLine(QStringLiteral("❌ No image available to download"));
    return;
  }
  ResultImageFiles::saveToDownloads(
      *item, QDateTime::currentDateTime(), this,
      [this](const platform::FileWriteResult& saved) {
        // The toast shows only for a save that succeeded, and it carries the path of the new file.
        if (saved.ok()) m_toast->showToast(QStringLiteral("Downloaded"), saved.path, false);
      },
      QStringLiteral("✅ Generation modal image downloaded: "));
}

// Returns a new object the caller takes over, never null. With no picture, or when the copy cannot
// be written, it comes back without data.
QMimeData* GenerationImageModal::dragItemProvider() {
  auto* mime = new QMimeData;
  const GeneratedImageItem* item = shownItem();
  if (!item) return mime;
  const auto copy = ResultImageFiles::writeDragCopy(*item, QStringLiteral("Pictavo_DragDrop_"));
  if (!copy.ok()) {
    pictavo::logLine(QStringLiteral("❌ Failed to write temp file: ") + copy.error);
    return mime;
  }
  // Appended at the end and trimmed from the front, so the oldest copies go first and the one just
  // written stays, as long as the limit is at least 1.
  m_tempFileURLs.append(copy.path);
  // A long session of drags keeps only the newest copies on disk.
  while (m_tempFileURLs.size() > maxDragCopies)
    platform::PrivateTempFolder::shared().remove(m_tempFileURLs.takeFirst());
  // The drop target receives a path, not the bytes, so the file must outlive this call; it stays
  // until the trimming above or cleanup() removes it.
  mime->setUrls({QUrl::fromLocalFile(copy.path)});
  return mime;
}

// Copy is both the offered and the default action, so a target is not offered a move of the
// temporary file.
void GenerationImageModal::startDrag() {
  const GeneratedImageItem* item = shownItem();
  if (!item) return;
  const QImage image = dragpicture::picture(*item->image, kDragThumbnail);
  filedrag::run(filedrag::make(this, dragItemProvider(), image, kDragThumbnail), Qt::CopyAction,
                Qt::CopyAction, {}, {});
}

// Handled keys are accepted at the end, while others are ignored and go on to the parent.
// QDialog's own handler is not called, so its treatment of Enter does not apply here; Escape is
// handled above for the same reason.
void GenerationImageModal::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
      pictavo::logLine(QStringLiteral("⌨️ Space: Closing image preview"));
      reject();
      break;
    case Qt::Key_Escape:
      reject();
      break;
    // The arrows are taken also where there is no step, so they never move anything else.
    case Qt::Key_Right:
      showNextImage();
      break;
    case Qt::Key_Left:
      showPreviousImage();
      break;
    default:
      event->ignore();
      return;
  }
  event->accept();
}

void GenerationImageModal::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), SettingsManager::appBackground().resolved(this));
}

void GenerationImageModal::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Once shown, no control keeps the keys: the modal takes them for its own table.
  QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

// accept(), reject() and the window's close all end here, so the copies are removed at closing
// time and not only when the object is deleted later.
void GenerationImageModal::done(int result) {
  cleanup();
  QDialog::done(result);
}

// Emptying the list makes a second call harmless, which matters because done() and the destructor
// both come here.
void GenerationImageModal::cleanup() {
  for (const QString& path : std::as_const(m_tempFileURLs))
    platform::PrivateTempFolder::shared().remove(path);
  m_tempFileURLs.clear();
}
