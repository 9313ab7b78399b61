/*
 * Shows the session's input images in a strip whose arrangement depends on their number, takes in
 * dropped images and lets up to three be dragged out again. The session owns the list: drops and
 * removals write a changed list to it, and its inputsChanged signal leads back to refresh. That
 * compares images and arrangement with what was last built and calls rebuild only on a difference;
 * placeContent then sets the geometry, which is all a resize needs. While an image is being
 * dragged out, refresh only notes that it was asked, because the tile under the drag must stay
 * alive.
 */
#include "views/floating/MultiImageInputView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>

#include "platform/FittedPicture.h"
#include "platform/Log.h"
#include "platform/Symbols.h"
#include "views/common/BusyIndicator.h"
#include "views/common/ViewStyle.h"
#include "views/floating/FloatingDraggableImageView.h"
#include "views/floating/FloatingInputActions.h"
#include "views/floating/FloatingPanelHost.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/ImageDropView.h"
#include "workspace/ModelSession.h"

namespace {

constexpr qsizetype kDefaultDropLimit = 4;
constexpr qreal kStripRadius = 6;
constexpr qreal kImageRadius = 4;
constexpr qreal kInset = 2;
constexpr qreal kSpacing = 2;
constexpr int kSpinner = 19;  // the regular 32-point spinner drawn at 0.6

struct RemoveLook {
  int size;
  int inset;
};
// The button shrinks as the tiles do: 14 points on a lone image, 12 in a pair, 11 in the fuller
// arrangements.
RemoveLook removeLook(MultiImageInputView::Layout layout) {
  switch (layout) {
    case MultiImageInputView::Layout::single:
      return {14, 4};
    case MultiImageInputView::Layout::pair:
      return {12, 3};
    default:
      return {11, 2};
  }
}

// The input image drag: a PNG copy in the run's private temporary folder, offered as a file and
// removed a while after the drop.
// The copy is the file the image came as, or the picture made in the app as PNG.
void startInputImageDrag(QWidget* source, const InputImage& image) {
  runImageFileDrag(source, image.shown(), image.bytes(), QStringLiteral("Pictavo_Input_"));
}

// The image fitted into a frame: aspect kept, never cropped, centred.
QRectF fitted(const QSizeF& image, const QRectF& frame) {
  // An empty image or frame has no aspect to keep, so the frame is returned unchanged. Otherwise a
  // 400×200 image in a 100×100 frame becomes 100×50 and starts 25 down.
  if (image.isEmpty() || frame.isEmpty()) return frame;
  const QSizeF size = image.scaled(frame.size(), Qt::KeepAspectRatio);
  return QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

// The remove button: a white "xmark.circle.fill" on a black circle at 60 %, over any image.
class RemoveControl : public QAbstractButton {
 public:
  RemoveControl(int size, QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(size, size);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // 153 of 255 is the 60 % of the resting state; a button held down darkens to 200, about 78 %.
    painter.setBrush(QColor(0, 0, 0, isDown() ? 200 : 153));
    painter.drawEllipse(QRectF(rect()));
    painter.drawPixmap(0, 0,
                       Symbols::pixmap(QStringLiteral("xmark.circle.fill"), size(), Qt::white,
                                       devicePixelRatioF()));
  }
};

// One input image in its frame: fitted, with rounded corners, its remove button at the image's
// top-right corner. A draggable tile takes every press inside its frame (so the press never
// reaches the window) and starts the drag once the pointer has moved far enough.
class InputImageTile : public QWidget {
 public:
  using Drag = std::function<void(QWidget*, const QImage&)>;
  InputImageTile(const QImage& image, qreal radius, RemoveLook look, Drag drag,
                 std::function<void()> onRemove, QWidget* parent)
      : QWidget(parent),
        m_image(image),
        m_radius(radius),
        m_look(look),
        m_drag(std::move(drag)),
        m_remove(new RemoveControl(look.size, this)),
        m_picture(this) {
    // Its corners are cut from copies made on a worker for each size: a clip in the paint
    // would have the paint itself scale and cut the picture.
    m_picture.setImage(m_image);
    connect(m_remove, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove)] {
      if (onRemove) onRemove();
    });
  }

  QAbstractButton* removeButton() const { return m_remove; }
  QRectF imageRect() const { return fitted(QSizeF(m_image.size()), QRectF(rect())); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The button follows the fitted picture, not the tile, and is then kept inside the tile. For a
    // 100×100 tile whose picture is 100×50, size 14 and inset 4 put it at x 100 - 4 - 14 = 82 and
    // y 25 + 4 = 29.
    const QRectF image = imageRect();
    const int x = qBound(0, int(image.right() - m_look.inset - m_look.size), width() - m_look.size);
    const int y = qBound(0, int(image.top() + m_look.inset), height() - m_look.size);
    m_remove->move(x, y);
  }

  void paintEvent(QPaintEvent*) override {
    if (m_image.isNull()) return;
    QPainter painter(this);
    const QRectF target = imageRect();
    m_picture.paint(painter, target, target, m_radius);
  }

  void mousePressEvent(QMouseEvent* event) override {
    // A tile without a drag function, as in the grid, lets the press go on to its parent.
    if (!m_drag || event->button() != Qt::LeftButton) {
      event->ignore();
      return;
    }
    m_pressAt = event->position().toPoint();
    m_pressed = true;
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!m_drag || !m_pressed) {
      event->ignore();
      return;
    }
    event->accept();
    // Manhattan length adds both axes: 6 right and 5 down count as 11. Shorter moves are accepted
    // but start nothing, so a shaky click is no drag.
    if ((event->position().toPoint() - m_pressAt).manhattanLength() <
        QApplication::startDragDistance())
      return;
    // Cleared before the drag starts, so further moves from the same press cannot start a second
    // one.
    m_pressed = false;
    // The drag runs its own event loop; the strip keeps this tile until it returns.
    m_drag(this, m_image);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!m_drag) {
      event->ignore();
      return;
    }
    m_pressed = false;
    event->accept();
  }

 private:
  QImage m_image;
  qreal m_radius;
  RemoveLook m_look;
  Drag m_drag;
  RemoveControl* m_remove;
  platform::FittedPicture m_picture;
  QPoint m_pressAt;
  bool m_pressed = false;
};

// The empty strip's prompt: "photo" over "Drag image", or the blue "arrow.down.circle" over
// "Drop" while a drag hovers.
class DropPrompt : public QWidget {
 public:
  explicit DropPrompt(QWidget* parent) : QWidget(parent) {}
  void setDragging(bool dragging) {
    if (dragging == m_dragging) return;
    m_dragging = dragging;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color =
        m_dragging ? generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(this)
                   : viewstyle::secondaryText(this);
    const QString symbol =
        m_dragging ? QStringLiteral("arrow.down.circle") : QStringLiteral("photo");
    const QString text = m_dragging ? QStringLiteral("Drop") : QStringLiteral("Drag image");
    const QFont font = viewstyle::systemFont(10);
    const QFontMetricsF metrics(font);
    constexpr qreal kSymbol = 20;
    constexpr qreal kGap = 4;
    // Symbol, gap and text are centred as one block. With a text height of 12 the block is 36
    // high, so in a strip of 80 it starts at 22.
    const qreal height = kSymbol + kGap + metrics.height();
    const qreal top = (this->height() - height) / 2;
    painter.drawPixmap(
        QPointF((width() - kSymbol) / 2, top),
        Symbols::pixmap(symbol, QSize(int(kSymbol), int(kSymbol)), color, devicePixelRatioF()));
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(0, top + kSymbol + kGap, width(), metrics.height()),
                     Qt::AlignHCenter | Qt::AlignTop, text);
  }

 private:
  bool m_dragging = false;
};

}  // namespace

qsizetype MultiImageInputView::dropLimit(const AIModel& model) {
  // A model that names no maximum gets 4, and a negative maximum becomes 0, which lets no dropped
  // image in.
  return qMax<qsizetype>(0, model.parameters.maxImages.value_or(kDefaultDropLimit));
}

MultiImageInputView::Layout MultiImageInputView::layoutFor(qsizetype count, bool loading) {
  switch (count) {
    case 0:
      // Loading shows only while the strip is empty; with images present, the arrangement stays
      // the same during a load.
      return loading ? Layout::spinner : Layout::prompt;
    case 1:
      return Layout::single;
    case 2:
      return Layout::pair;
    case 3:
      return Layout::trio;
    default:
      return Layout::grid;
  }
}

// Gives one frame per image, in list order and in the strip's own coordinates. Only the grid may
// reach below the given height; the qMax calls keep sizes from going negative in a tiny strip.
QList<QRectF> MultiImageInputView::frames(qsizetype count, const QSizeF& size) {
  const qreal w = size.width();
  const qreal h = size.height();
  const QRectF inner(kInset, kInset, qMax<qreal>(0, w - 2 * kInset),
                     qMax<qreal>(0, h - 2 * kInset));
  // Passing false for loading loses nothing, since it matters only for zero images and both of
  // those arrangements have no frames.
  switch (layoutFor(count, false)) {
    case Layout::spinner:
    case Layout::prompt:
      return {};
    case Layout::single:
      return {QRectF(QPointF(0, 0), size)};
    case Layout::pair: {
      // At a width of 104 the inset leaves 100, so each cell is (100 - 2) / 2 = 49 wide and they
      // start at x 2 and 53.
      const qreal cell = qMax<qreal>(0, (inner.width() - kSpacing) / 2);
      return {QRectF(inner.left(), inner.top(), cell, inner.height()),
              QRectF(inner.left() + cell + kSpacing, inner.top(), cell, inner.height())};
    }
    case Layout::trio: {
      // Image 0 over two squares, all inside the inset: the squares are as large as both the
      // width and the height left under the top image allow.
      const qreal topHeight = qMax<qreal>(0, qMin(h * 0.5 - 1, inner.height() - kSpacing));
      const qreal side = qMax<qreal>(
          0, qMin((inner.width() - kSpacing) / 2, inner.height() - topHeight - kSpacing));
      const qreal used = topHeight + kSpacing + side;
      const qreal top = inner.top() + (inner.height() - used) / 2;
      const qreal rowLeft = inner.left() + (inner.width() - (2 * side + kSpacing)) / 2;
      return {QRectF(inner.left(), top, inner.width(), topHeight),
              QRectF(rowLeft, top + topHeight + kSpacing, side, side),
              QRectF(rowLeft + side + kSpacing, top + topHeight + kSpacing, side, side)};
    }
    case Layout::grid: {
      // The side comes from the width alone, so more images add rows instead of shrinking cells.
      // At a width of 104, five images have sides of 49 and rows at y 2, 53 and 104.
      const qreal side = qMax<qreal>(0, (inner.width() - kSpacing) / 2);
      QList<QRectF> frames;
      for (qsizetype i = 0; i < count; ++i)
        frames << QRectF(inner.left() + (i % 2) * (side + kSpacing),
                         inner.top() + qreal(i / 2) * (side + kSpacing), side, side);
      return frames;
    }
  }
  return {};
}

MultiImageInputView::MultiImageInputView(FloatingPanelHost& host, QWidget* parent)
    : QWidget(parent), m_host(host), m_session(&host.session()), m_drop(new ImageDropView(this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_prompt = new DropPrompt(m_drop);
  m_spinner = new BusyIndicator(kSpinner, m_drop);
  // Lets eventFilter see drag events before the drop view handles them, which is how the strip
  // turns away its own image.
  m_drop->installEventFilter(this);
  m_drop->setOnDraggingChanged([this](bool dragging) {
    m_isDragging = dragging;
    // The cast holds because the constructor creates m_prompt as a DropPrompt.
    static_cast<DropPrompt*>(m_prompt)->setDragging(dragging);
  });
  m_drop->setOnLoadingChanged([this](bool loading) {
    m_isLoadingImage = loading;
    refresh();
  });
  m_drop->setOnImagesDropped([this](const QList<InputImage>& images) { addDroppedImages(images); });
  m_drop->setOnLoadFailed([this](const QString& message) { m_host.presentToast(message); });
  connect(m_session, &ModelSession::inputsChanged, this, &MultiImageInputView::refresh);
  connect(&FloatingInputActions::of(host), &FloatingInputActions::loadingURLImageChanged, this,
          &MultiImageInputView::refresh);
  refresh();
}

bool MultiImageInputView::isLoading() const {
  // Two loads are watched: one reported by the drop view and one by the panel host. Either shows
  // the spinner while the strip is empty.
  return m_isLoadingImage || m_host.isLoadingURLImage();
}

QList<QAbstractButton*> MultiImageInputView::removeButtons() const {
  QList<QAbstractButton*> buttons;
  // rebuild puts only InputImageTile objects into m_tiles; the cast relies on that.
  for (QWidget* tile : m_tiles) buttons << static_cast<InputImageTile*>(tile)->removeButton();
  return buttons;
}

void MultiImageInputView::addDroppedImages(const QList<InputImage>& images) {
  if (!m_session) return;
  const qsizetype limit = dropLimit(m_session->model());
  QList<InputImage> list = m_session->inputImages();
  // The list may already be longer than the limit, for example when the model allows fewer images,
  // and the room is then 0. With a limit of 4 and 3 held, a drop of 3 adds only its first image.
  const qsizetype room = qMax<qsizetype>(0, limit - list.size());
  const QList<InputImage> taken = images.mid(0, room);
  if (taken.isEmpty()) return;
  list.append(taken);
  // No tile is touched here; refresh, connected to the session's inputsChanged, brings them up to
  // date.
  m_session->setInputImages(list);
  pictavo::logLine(QStringLiteral("✅ %1 image(s) added. Total: %2/%3")
                       .arg(taken.size())
                       .arg(list.size())
                       .arg(limit));
}

void MultiImageInputView::removeInputImage(qsizetype position) {
  if (!m_session) return;
  QList<InputImage> list = m_session->inputImages();
  // The position was fixed when the tile was built, and a rebuild can be put off during a drag, so
  // it is checked against the list as it is now.
  if (position < 0 || position >= list.size()) return;
  list.removeAt(position);
  m_session->setInputImages(list);
}

void MultiImageInputView::refresh() {
  // Returning here keeps the dragged tile alive; runDrag makes up for the skipped call afterwards.
  if (m_dragOutRunning) {
    m_rebuildPending = true;
    return;
  }
  const QList<InputImage> images = m_session ? m_session->inputImages() : QList<InputImage>{};
  QList<qint64> keys;
  // Copies of a QImage share their cache key, so equal keys in equal order mean the same pictures
  // without comparing pixels.
  for (const InputImage& image : images) keys << image.shown().cacheKey();
  const Layout layout = layoutFor(images.size(), isLoading());
  // On the first call the key list may be empty just like m_builtKeys; m_built makes sure that
  // even an empty strip is built once.
  if (m_built && keys == m_builtKeys && layout == m_layout) return;
  m_built = true;
  m_builtKeys = keys;
  m_layout = layout;
  rebuild();
}

void MultiImageInputView::rebuild() {
  for (QWidget* tile : m_tiles) {
    tile->hide();
    // Deletion is put off because a click on this tile's own remove button may have led here, with
    // its handler still running.
    tile->deleteLater();
  }
  m_tiles.clear();
  if (m_scroll) {
    m_scroll->hide();
    m_scroll->deleteLater();
    m_scroll = nullptr;
  }
  const QList<InputImage> images = m_session ? m_session->inputImages() : QList<InputImage>{};
  m_prompt->setVisible(m_layout == Layout::prompt);
  m_spinner->setVisible(m_layout == Layout::spinner);

  QWidget* holder = m_drop;
  if (m_layout == Layout::grid) {
    m_scroll = new QScrollArea(m_drop);
    viewstyle::setUpScrollColumn(*m_scroll);
    auto* content = new QWidget;
    m_scroll->setWidget(content);
    // setWidget fills the content; the box behind the strip shows through instead.
    content->setAutoFillBackground(false);
    // A child added to a parent that is already visible stays hidden until it is shown; the tiles
    // below need the same.
    m_scroll->show();
    holder = content;
  }
  const bool draggable =
      m_layout == Layout::single || m_layout == Layout::pair || m_layout == Layout::trio;
  const qreal radius = m_layout == Layout::single ? kStripRadius : kImageRadius;
  for (qsizetype i = 0; i < images.size(); ++i) {
    InputImageTile::Drag drag;
    if (draggable)
      drag = [this, image = images.at(i)](QWidget* source, const QImage&) {
        // The captured InputImage is passed on, not the bare picture the tile hands over, because
        // the drag also needs its bytes.
        runDrag(source, image);
      };
    // The only image's button empties the list; the others remove their own position.
    std::function<void()> remove = m_layout == Layout::single
                                       ? std::function<void()>([this] {
                                           if (m_session) m_session->setInputImages({});
                                         })
                                       : std::function<void()>([this, i] { removeInputImage(i); });
    auto* tile = new InputImageTile(images.at(i).shown(), radius, removeLook(m_layout),
                                    std::move(drag), std::move(remove), holder);
    tile->show();
    m_tiles << tile;
  }
  placeContent();
}

void MultiImageInputView::placeContent() {
  const QSize size = this->size();
  m_drop->setGeometry(rect());
  m_prompt->setGeometry(m_drop->rect());
  m_spinner->move((size.width() - m_spinner->width()) / 2,
                  (size.height() - m_spinner->height()) / 2);
  const QList<QRectF> frames = MultiImageInputView::frames(m_tiles.size(), QSizeF(size));
  qreal shift = 0;
  if (m_scroll) {
    m_scroll->setGeometry(m_drop->rect());
    // The last frame is in the lowest row, so its bottom plus the inset is the full height. Five
    // images at a width of 104 give 153 + 2 = 155; a strip of 200 then moves them down by 22.5.
    const qreal contentHeight = frames.isEmpty() ? 0 : frames.last().bottom() + kInset;
    // A grid shorter than the strip sits in its middle; a taller one scrolls.
    if (contentHeight < size.height()) shift = (size.height() - contentHeight) / 2;
    // The content is never shorter than the strip, and rounding up keeps a fraction of the last
    // row from being cut off.
    m_scroll->widget()->setFixedSize(size.width(), qMax(size.height(), qCeil(contentHeight)));
  }
  for (qsizetype i = 0; i < m_tiles.size() && i < frames.size(); ++i)
    m_tiles[i]->setGeometry(frames[i].translated(0, shift).toRect());
}

void MultiImageInputView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeContent();
}

bool MultiImageInputView::eventFilter(QObject* watched, QEvent* event) {
  // While an image from this strip is dragged out, the drop view must not take it, or the same
  // image would be added again. Returning true keeps the event from reaching it at all.
  if (watched == m_drop && m_dragOutRunning &&
      (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
       event->type() == QEvent::Drop)) {
    event->ignore();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void MultiImageInputView::runDrag(QWidget* source, const InputImage& image) {
  // The drag runs an event loop, during which the view itself may be destroyed; members may be
  // touched afterwards only if this pointer still holds.
  QPointer<MultiImageInputView> self(this);
  // Set before the drag starts, since a refresh arriving from its event loop would otherwise
  // delete the source tile.
  m_dragOutRunning = true;
  if (m_dragStarter)
    m_dragStarter(source, image.shown());
  else
    startInputImageDrag(source, image);
  if (!self) return;
  m_dragOutRunning = false;
  if (!m_rebuildPending) return;
  // However many refreshes came in during the drag, one is enough, as it reads the session's
  // current list. The timer takes this view as its context, so it does nothing if the view is gone
  // by then.
  m_rebuildPending = false;
  // Not from inside the tile's own mouse handler, which is still on the stack.
  QTimer::singleShot(0, this, &MultiImageInputView::refresh);
}
