/*
 * Shows models as a scrolling grid of cards drawn by a delegate, which asks a callback for each
 * row's state: selection, hover amount and thumbnail. Painting also drives loading: a card drawn
 * without its image puts the URL on a wanted list, and a short timer later requests the list, so
 * nothing loads until a card has been drawn. Finished images go into a cache by URL and trigger a
 * repaint. Mouse handling is the grid's own, with rows found by card and not by cell. A change of
 * columns is animated by painting the cards between two computed layouts.
 */
#include "views/generate/ModelPickerGrid.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include "views/generate/GlassmorphicModelCard.h"
#include "views/generate/ModelPickerRules.h"
#include "views/generate/ModelThumbnailView.h"

namespace {
// The viewport starts this far in so that cards sit at the picker's 16 / 12 padding with
// room inside their cell for the hover scale.
constexpr int kLeftMargin = ModelPickerRules::gridPadding - GlassmorphicModelCard::kInset;
constexpr int kTopMargin = 12 - GlassmorphicModelCard::kInset;
// Below the last card: 16, of which the cell already holds spacing less the inset.
constexpr int kBottomMargin = 16 - (ModelPickerRules::cardSpacing - GlassmorphicModelCard::kInset);
// Scrolling pauses this long before thumbnails are asked for.
constexpr int kRequestDelayMs = 60;
}  // namespace

// The reset pair tells the view to drop its indexes and lay out again, so the list may change only
// between the two calls.
void ModelPickerGridModel::setModels(const QList<AIModel>& models) {
  beginResetModel();
  m_models = models;
  endResetModel();
}

int ModelPickerGridModel::rowCount(const QModelIndex& parent) const {
  // A flat list: rows have no children, so a valid parent has none.
  return parent.isValid() ? 0 : int(m_models.size());
}

QVariant ModelPickerGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_models.size()) return {};
  // The cards are painted from the delegate's state, and this supplies the name to Qt and to
  // assistive tools.
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return m_models[index.row()].name;
  return {};
}

ModelPickerGrid::ModelPickerGrid(QWidget* parent) : QListView(parent) {
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setUniformItemSizes(true);
  // cellRect works out positions from the cell size alone, so there must be no extra spacing
  // between cells or the column animation would not end where the view draws.
  setSpacing(0);
  setGridSize(GlassmorphicModelCard::cellSize());
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalScrollBar()->setSingleStep(24);
  // Without tracking, moves arrive only while a button is held, and hovering would not be noticed.
  setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  applyMargins();
  setModel(&m_model);
  setItemDelegate(new GlassmorphicModelCard(
      [this](const QModelIndex& index) {
        GlassmorphicModelCard::State state;
        // An index past the end of the list gets a default state, with no row looked up.
        if (!index.isValid() || index.row() >= m_model.models().size()) return state;
        state.model = &m_model.models()[index.row()];
        state.isSelected = m_selectedId && *m_selectedId == state.model->id;
        state.hover = hoverOf(index.row());
        // Not a plain lookup: a miss queues the image for loading.
        state.thumbnail = thumbnailFor(index.row());
        return state;
      },
      this));

  for (auto* animation : {&m_hoverInAnimation, &m_hoverOutAnimation}) {
    animation->setDuration(150);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
  }
  connect(&m_hoverInAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_hoverIn = v.toReal();
    viewport()->update();
  });
  connect(&m_hoverOutAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    // This animation also counts up from 0 to 1, so the fading amount is its complement.
    m_hoverOut = 1.0 - v.toReal();
    viewport()->update();
  });
  m_columnAnimation.setDuration(250);
  m_columnAnimation.setEasingCurve(QEasingCurve::InOutQuad);
  m_columnAnimation.setStartValue(0.0);
  m_columnAnimation.setEndValue(1.0);
  connect(&m_columnAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_columnProgress = v.toReal();
    viewport()->update();
  });
  // The last step is still painted as part of the animation. One more repaint after it has stopped
  // hands the drawing back to QListView.
  connect(&m_columnAnimation, &QVariantAnimation::finished, viewport(),
          qOverload<>(&QWidget::update));
  m_requestTimer.setSingleShot(true);
  m_requestTimer.setInterval(kRequestDelayMs);
  connect(&m_requestTimer, &QTimer::timeout, this, &ModelPickerGrid::requestVisibleThumbnails);
}

void ModelPickerGrid::setModels(const QList<AIModel>& models) {
  // An equal list is ignored, so there is no reset and the hover stays.
  if (models == m_model.models()) return;
  // These are row numbers in the old list and would point at other models in the new one. The
  // selection is kept by id and needs no reset.
  m_hoveredRow = m_leavingRow = m_pressedRow = -1;
  m_model.setModels(models);
}

void ModelPickerGrid::setSelectedModelId(const std::optional<QString>& id) {
  if (id == m_selectedId) return;
  m_selectedId = id;
  viewport()->update();
}

int ModelPickerGrid::widthFor(int columns) {
  // The view lays out as many cells as fit its width; half a cell more keeps it at `columns`.
  return kLeftMargin + columns * GlassmorphicModelCard::cellSize().width() +
         GlassmorphicModelCard::cellSize().width() / 2;
}

void ModelPickerGrid::setColumns(int columns) {
  if (columns == m_columns) return;
  // A hidden or empty grid has nothing to move and takes the new layout at once.
  if (isVisible() && m_model.rowCount() > 0) {
    // The old count must be saved before m_columns is overwritten below, as the animation needs
    // both.
    m_fromColumns = m_columns;
    m_columnAnimation.stop();
    m_columnAnimation.start();
  }
  m_columns = columns;
  applyMargins();
}

QRect ModelPickerGrid::cellRect(int row, int columns) const {
  const QSize cell = GlassmorphicModelCard::cellSize();
  return QRect(
      QPoint((row % columns) * cell.width(), (row / columns) * cell.height() - verticalOffset()),
      cell);
}

void ModelPickerGrid::paintEvent(QPaintEvent* event) {
  if (m_columnAnimation.state() != QAbstractAnimation::Running) {
    QListView::paintEvent(event);
    return;
  }
  // Moving: every card between its old and its new place, painted where it is now.
  QPainter painter(viewport());
  const QRect visible = viewport()->rect();
  const qreal t = m_columnProgress;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  for (int row = 0; row < m_model.rowCount(); ++row) {
    const QRect from = cellRect(row, m_fromColumns);
    const QRect to = cellRect(row, m_columns);
    const QRect now(QPoint(qRound(from.x() + (to.x() - from.x()) * t),
                           qRound(from.y() + (to.y() - from.y()) * t)),
                    to.size());
    // Skipping cards out of sight saves the drawing and also keeps their thumbnails from being
    // queued.
    if (!now.intersects(visible)) continue;
    option.rect = now;
    itemDelegate()->paint(&painter, option, m_model.index(row));
  }
}

void ModelPickerGrid::applyMargins() {
  // The view fills its viewport with as many cells as fit: what lies beyond the columns is
  // kept out of the viewport.
  setViewportMargins(kLeftMargin, kTopMargin, qMax(0, width() - widthFor(m_columns)),
                     kBottomMargin);
}

void ModelPickerGrid::resizeEvent(QResizeEvent* event) {
  // The right margin depends on the current width, so it is worked out anew at every resize.
  applyMargins();
  QListView::resizeEvent(event);
}

QRect ModelPickerGrid::cardRect(int row) const {
  if (row < 0 || row >= m_model.rowCount()) return {};
  return GlassmorphicModelCard::cardRect(QRectF(visualRect(m_model.index(row)))).toAlignedRect();
}

int ModelPickerGrid::cardAt(const QPoint& viewportPos) const {
  const QModelIndex index = indexAt(viewportPos);
  if (!index.isValid()) return -1;
  // The card is smaller than its cell, so a point in the gap around it counts as no card, for
  // hover and clicks alike.
  return cardRect(index.row()).contains(viewportPos) ? index.row() : -1;
}

bool ModelPickerGrid::hasThumbnail(int row) const {
  if (row < 0 || row >= m_model.rowCount()) return false;
  const auto url = ModelThumbnailView::thumbnailUrl(m_model.models()[row]);
  return url && m_thumbnails.contains(url->toString());
}

qreal ModelPickerGrid::hoverOf(int row) const {
  if (row == m_hoveredRow) return m_hoverIn;
  if (row == m_leavingRow) return m_hoverOut;
  return 0;
}

void ModelPickerGrid::setHoveredRow(int row) {
  if (row == m_hoveredRow) return;
  if (m_hoveredRow >= 0) {
    m_leavingRow = m_hoveredRow;
    // The fade starts where the hover had got to. At 0.6 the animation starts at 1 - 0.6 = 0.4 and
    // runs to 1, so the amount falls from 0.6 to 0. One row fades out at a time: a newly left row
    // takes over from the one before.
    m_hoverOut = m_hoverIn;
    m_hoverOutAnimation.stop();
    m_hoverOutAnimation.setStartValue(1.0 - m_hoverOut);
    m_hoverOutAnimation.start();
  }
  m_hoveredRow = row;
  m_hoverIn = 0;
  m_hoverInAnimation.stop();
  // With row -1 nothing is hovered and only the fade-out runs.
  if (row >= 0) m_hoverInAnimation.start();
  viewport()->update();
}

QPixmap ModelPickerGrid::thumbnailFor(int row) {
  const auto url = ModelThumbnailView::thumbnailUrl(m_model.models()[row]);
  if (!url) return {};
  const QString key = url->toString();
  if (QPixmap* cached = m_thumbnails.object(key)) return *cached;
  // Painted, so on screen: ask for it once scrolling pauses.
  if (!m_requested.contains(key)) {
    m_wanted.insert(key);
    // A running timer is left alone here, so repaints do not push the request back. Scrolling
    // does, in scrollContentsBy.
    if (!m_requestTimer.isActive()) m_requestTimer.start();
  }
  return {};
}

void ModelPickerGrid::requestVisibleThumbnails() {
  // The list is emptied before the requests go out, so cards painted meanwhile collect in a fresh
  // set. It holds the URLs queued since the last request, including those of cards already
  // scrolled away.
  const QSet<QString> wanted = std::exchange(m_wanted, {});
  const qreal dpr = devicePixelRatioF();
  for (const QString& key : wanted) {
    if (m_requested.contains(key)) continue;
    // Marked before loading so that a repaint does not queue the same URL twice. After a failure
    // the mark stays, and this grid does not try again.
    m_requested.insert(key);
    // The image may arrive after the grid is gone, and the callback checks this guarded pointer
    // before touching it.
    QPointer<ModelPickerGrid> self(this);
    ModelThumbnailView::loadImage(QUrl(key), this, [self, key, dpr](std::optional<QImage> image) {
      if (!self) return;
      if (!image) return;  // the fallback stays, until the picker is opened again
      self->m_thumbnails.insert(key, new QPixmap(ModelThumbnailView::roundedImage(
                                         *image, GlassmorphicModelCard::kThumbnailSize,
                                         GlassmorphicModelCard::kThumbnailRadius, dpr)));
      // Evicted later, it may be asked for again.
      self->m_requested.remove(key);
      self->viewport()->update();
    });
  }
}

void ModelPickerGrid::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  // Starting a running timer restarts it, so while scroll steps come less than 60 ms apart the
  // request keeps waiting.
  if (!m_wanted.isEmpty()) m_requestTimer.start();
}

void ModelPickerGrid::mouseMoveEvent(QMouseEvent* event) {
  setHoveredRow(cardAt(event->position().toPoint()));
  // The event is not passed to QListView, so its own press, drag and selection handling does not
  // take part.
  event->accept();
}

void ModelPickerGrid::leaveEvent(QEvent* event) {
  QListView::leaveEvent(event);
  setHoveredRow(-1);
}

void ModelPickerGrid::mousePressEvent(QMouseEvent* event) {
  // Another button clears the row, so a left release after it cannot complete a click.
  m_pressedRow = event->button() == Qt::LeftButton ? cardAt(event->position().toPoint()) : -1;
  event->accept();
}

void ModelPickerGrid::mouseReleaseEvent(QMouseEvent* event) {
  const int row = cardAt(event->position().toPoint());
  // Press and release must hit the same card: pressing on row 4 and releasing on row 5 emits
  // nothing.
  const bool clicked = event->button() == Qt::LeftButton && row >= 0 && row == m_pressedRow;
  // Cleared before the signal, so a slot that changes the grid does not meet a press still
  // pending.
  m_pressedRow = -1;
  event->accept();
  if (clicked) Q_EMIT modelClicked(m_model.models()[row]);
}

// Qt sends the second press of a quick pair as a double click. Treating it as a press lets the
// release that follows count, so two fast clicks emit the signal twice.
void ModelPickerGrid::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }
