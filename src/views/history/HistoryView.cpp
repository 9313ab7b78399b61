#include "views/history/HistoryView.h"

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>
#include <cmath>

#include "context/AppContext.h"
#include "platform/Log.h"
#include "platform/Symbols.h"
#include "services/HistoryService.h"
#include "services/HistorySettings.h"
#include "services/SettingsManager.h"
#include "views/common/BusyIndicator.h"
#include "views/common/ToastController.h"
#include "views/common/ViewNotifications.h"
#include "views/common/ViewStyle.h"
#include "views/history/CardThumbnailCache.h"
#include "views/history/GenerationDetailView.h"
#include "views/history/HistoryGenerationCard.h"
#include "views/history/HistoryGridModel.h"
#include "workspace/WorkspaceStore.h"

namespace {

// The generation's detail, opened over the grid.
using DetailView = GenerationDetailView;

constexpr qreal kLargeSpinner = 38;  // a large spinner at 1.2 times
constexpr int kNearPriority = 8;
constexpr int kAheadPriority = 0;

QFont titleFont() { return viewstyle::systemFont(18, QFont::DemiBold); }

}  // namespace

HistoryView::HistoryView(WorkspaceStore& workspace, ToastController& toasts, QWidget* parent)
    : QListView(parent),
      m_workspace(workspace),
      m_toasts(toasts),
      m_history(HistoryService::shared()),
      m_settings(HistorySettings::shared()),
      m_model(new HistoryGridModel(m_history, this)),
      m_card(new HistoryGenerationCard(m_history, this)),
      m_reportTimer(makeQtToastTimer()),
      m_scrollBackTimer(makeQtToastTimer()),
      m_scrollAnimation(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("historyView"));
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setDragEnabled(false);
  // The grid keeps no current card: focus coming back from the detail must not scroll.
  setAutoScroll(false);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  // Every paint covers its whole region (backdrop around the opaque card faces): what lies
  // beneath is never painted, and a scroll moves the pixels already drawn and paints only the
  // strip it uncovers, instead of the whole window again at each wheel step.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  setModel(m_model);
  setItemDelegate(m_card);

  m_prefetch = [this](int lower, int upper, int priority) {
    m_history.prefetchThumbnails(lower, upper, priority);
  };
  m_scrollAnimation->setDuration(kScrollBackDurationMs);
  m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);
  connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });

  const auto layoutChanged = [this] {
    relayout();
    scheduleReport();
  };
  connect(m_model, &QAbstractItemModel::rowsInserted, this, layoutChanged);
  connect(m_model, &QAbstractItemModel::rowsRemoved, this, layoutChanged);
  connect(m_model, &QAbstractItemModel::modelReset, this, layoutChanged);
  connect(&m_history, &HistoryService::isLoadingChanged, this, layoutChanged);
  connect(&m_history, &HistoryService::hasMoreGenerationsChanged, this, layoutChanged);
  connect(&m_settings, &HistorySettings::gridColumnsChanged, this, layoutChanged);
  // New thumbnails: the cards in view draw them; nothing is laid out again.
  connect(&m_history, &HistoryService::loadedThumbnailsChanged, this,
          &HistoryView::updateChangedCards);
  connect(m_card, &HistoryGenerationCard::repaintNeeded, this, &HistoryView::updateChangedCards);
  // Faces are made as the pictures land, off the paint of a scroll.
  connect(&m_card->thumbnailCache(), &CardThumbnailCache::pixmapsReady, this,
          &HistoryView::composeFaces);
  connect(&AppContext::current().notifications(), &NotificationCenter::posted, this,
          [this](const QString& name) {
            if (name == Notifications::openSubscriptionView) handleOpenSubscription();
          });

  m_spinnerTimer.setInterval(50);
  connect(&m_spinnerTimer, &QTimer::timeout, this, [this] {
    m_spinnerAngle = (m_spinnerAngle + 30) % 360;
    for (const QRect& r : std::as_const(m_spinnerRects)) viewport()->update(r);
  });
  relayout();
}

HistoryView::~HistoryView() = default;

// --- Geometry -------------------------------------------------------------------------------

qreal HistoryView::cardWidth(qreal availableWidth, qint64 columns) {
  const qint64 c = std::max<qint64>(1, columns);
  qreal w = (availableWidth - kGap * qreal(c - 1) - 40) / qreal(c);
  w = std::min(w, c == 4 ? 255.0 : 346.0);
  return std::max(w, 200.0);
}

qint64 HistoryView::columns() const { return std::max<qint64>(1, m_settings.gridColumns()); }
qreal HistoryView::cardWidth() const { return cardWidth(width(), columns()); }

qreal HistoryView::gridWidth() const {
  const qint64 c = columns();
  return qreal(c) * cardWidth() + kGap * qreal(c - 1);
}

HistoryView::Geometry HistoryView::geometryFor(int count) const {
  Geometry g;
  g.columns = columns();
  // The tab's own width decides the card, so a scroll bar coming or going never re-flows it.
  g.card = cardWidth(width(), g.columns);
  g.cardHeight = HistoryGenerationCard::cardHeight(g.card);
  g.grid = qreal(g.columns) * g.card + kGap * qreal(g.columns - 1);
  g.gridTop = kTopSpace + QFontMetricsF(titleFont()).height() + kTitleGap;
  g.rows = count == 0 ? 0 : int((count + g.columns - 1) / g.columns);
  if (count == 0) {
    g.contentHeight = g.gridTop + kStateHeight;
  } else {
    g.contentHeight = g.gridTop + g.rows * g.cardHeight + (g.rows - 1) * kGap + kBottomSpace;
    if (m_history.isLoading() && m_history.hasMoreGenerations())
      g.contentHeight += kGap + kProgressHeight + 2 * kGap;
  }
  // The width beside the vertical scroll bar when the content needs one, decided from the
  // content rather than from the bar's state of the moment, so the two bars never chase
  // each other.
  const QSize most = maximumViewportSize();
  const bool tall = g.contentHeight > most.height();
  const qreal available =
      most.width() -
      (tall ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar()) : 0);
  // A grid wider than the tab keeps 20 at each side and scrolls sideways.
  g.contentWidth = g.grid + 40 > available ? g.grid + 40 : available;
  g.left = (g.contentWidth - g.grid) / 2;
  return g;
}

void HistoryView::relayout() {
  updateGeometries();
  viewport()->update();
}

void HistoryView::doItemsLayout() {
  // The grid is arithmetic: nothing to measure item by item.
  QAbstractItemView::doItemsLayout();
  relayout();
}

void HistoryView::updateGeometries() {
  m_geometry = geometryFor(m_model->rowCount());
  // Published thumbnails are scaled to the card ahead of its paint.
  m_card->setCardSize(m_geometry.card, devicePixelRatioF());
  const QSize view = viewport()->size();
  verticalScrollBar()->setSingleStep(40);
  verticalScrollBar()->setPageStep(view.height());
  verticalScrollBar()->setRange(
      0, std::max(0, int(std::ceil(m_geometry.contentHeight)) - view.height()));
  // Only a grid wider than the tab has a sideways bar; otherwise none, not even for a moment
  // while the bars settle, so the view's height stays what the centring counts on.
  const Qt::ScrollBarPolicy sideways =
      m_geometry.contentWidth > m_geometry.grid + 40 - 0.5 && m_geometry.left <= 20.5
          ? Qt::ScrollBarAsNeeded
          : Qt::ScrollBarAlwaysOff;
  if (horizontalScrollBarPolicy() != sideways) setHorizontalScrollBarPolicy(sideways);
  horizontalScrollBar()->setSingleStep(40);
  horizontalScrollBar()->setPageStep(view.width());
  horizontalScrollBar()->setRange(
      0, std::max(0, int(std::ceil(m_geometry.contentWidth)) - view.width()));
  QAbstractItemView::updateGeometries();
}

int HistoryView::horizontalOffset() const { return horizontalScrollBar()->value(); }
int HistoryView::verticalOffset() const { return verticalScrollBar()->value(); }

QPointF HistoryView::toContent(const QPointF& viewportPoint) const {
  return viewportPoint + QPointF(horizontalOffset(), verticalOffset());
}

QRectF HistoryView::contentCardRect(int row) const {
  const Geometry& g = m_geometry;
  const int line = int(row / g.columns);
  const int column = int(row % g.columns);
  return QRectF(g.left + column * (g.card + kGap), g.gridTop + line * (g.cardHeight + kGap), g.card,
                g.cardHeight);
}

QRectF HistoryView::cardRect(int row) const {
  if (row < 0 || row >= m_model->rowCount()) return {};
  return contentCardRect(row).translated(-horizontalOffset(), -verticalOffset());
}

QRectF HistoryView::titleRect() const {
  const qreal height = QFontMetricsF(titleFont()).height();
  return QRectF(m_geometry.left - horizontalOffset(), kTopSpace - verticalOffset(), m_geometry.grid,
                height);
}

QRectF HistoryView::stateRect() const {
  return QRectF(m_geometry.left - horizontalOffset(), m_geometry.gridTop - verticalOffset(),
                m_geometry.grid, kStateHeight);
}

QRectF HistoryView::progressRect() const {
  if (!showsProgressRow()) return {};
  const Geometry& g = m_geometry;
  const qreal top = g.gridTop + g.rows * g.cardHeight + (g.rows - 1) * kGap + kGap + kGap;
  return QRectF(g.left - horizontalOffset(), top - verticalOffset(), g.grid, kProgressHeight);
}

HistoryView::ContentState HistoryView::contentState() const {
  if (m_model->rowCount() > 0) return ContentState::grid;
  return m_history.isLoading() ? ContentState::loading : ContentState::empty;
}

bool HistoryView::showsProgressRow() const {
  return m_model->rowCount() > 0 && m_history.isLoading() && m_history.hasMoreGenerations();
}

std::pair<int, int> HistoryView::rowsInView() const {
  const int count = m_model->rowCount();
  if (count == 0 || viewport()->height() <= 0) return {0, -1};
  const Geometry& g = m_geometry;
  const qreal pitch = g.cardHeight + kGap;
  const qreal top = verticalOffset() - g.gridTop;
  const qreal bottom = top + viewport()->height();
  const int firstLine = std::max(0, int(std::floor(top / pitch)));
  const int lastLine = std::min(g.rows - 1, int(std::floor(bottom / pitch)));
  if (lastLine < firstLine) return {0, -1};
  int first = int(firstLine * g.columns);
  // A line whose card ends above the view (only its gap shows) is not in view.
  if (firstLine * pitch + g.cardHeight <= top) first += int(g.columns);
  const int last = std::min(count - 1, int((lastLine + 1) * g.columns - 1));
  if (first > last) return {0, -1};
  return {first, last};
}

int HistoryView::rowAt(const QPointF& viewportPoint) const {
  const int count = m_model->rowCount();
  if (count == 0) return -1;
  const Geometry& g = m_geometry;
  const QPointF p = toContent(viewportPoint) - QPointF(g.left, g.gridTop);
  if (p.x() < 0 || p.y() < 0) return -1;
  const int column = int(p.x() / (g.card + kGap));
  const int line = int(p.y() / (g.cardHeight + kGap));
  if (column >= g.columns || p.x() - column * (g.card + kGap) >= g.card) return -1;
  if (p.y() - line * (g.cardHeight + kGap) >= g.cardHeight) return -1;
  const int row = int(line * g.columns + column);
  return row < count ? row : -1;
}

QRect HistoryView::visualRect(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  return cardRect(index.row()).toAlignedRect();
}

QModelIndex HistoryView::indexAt(const QPoint& point) const {
  const int row = rowAt(point);
  return row < 0 ? QModelIndex() : m_model->index(row);
}

void HistoryView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid()) return;
  const QRectF card = contentCardRect(index.row());
  const int height = viewport()->height();
  int value = verticalOffset();
  if (hint == PositionAtCenter)
    value = int(std::round(card.center().y() - height / 2.0));
  else if (hint == PositionAtTop)  // the first line's top is the content's, title included
    value = index.row() < m_geometry.columns ? 0 : int(card.top() - kGap);
  else if (hint == PositionAtBottom)
    value = int(card.bottom()) - height;
  else if (card.top() < value)
    value = int(card.top());
  else if (card.bottom() > value + height)
    value = int(std::ceil(card.bottom())) - height;
  verticalScrollBar()->setValue(value);
}

QModelIndex HistoryView::moveCursor(CursorAction, Qt::KeyboardModifiers) { return {}; }
void HistoryView::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}
QRegion HistoryView::visualRegionForSelection(const QItemSelection&) const { return {}; }

void HistoryView::scrollContentsBy(int dx, int dy) {
  // The content moving up means the user goes down the history.
  if (dy != 0) m_travel = dy < 0 ? Travel::down : Travel::up;
  viewport()->scroll(dx, dy);
  scheduleReport();
}

void HistoryView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
  scheduleReport();
}

void HistoryView::showEvent(QShowEvent* event) {
  QListView::showEvent(event);
  relayout();
  scheduleReport();
}

void HistoryView::hideEvent(QHideEvent* event) {
  QListView::hideEvent(event);
  m_inView.clear();
  // Out of sight the faces are only memory; they are made again as the cards show.
  m_card->clearFaces();
}

// --- Cards coming into view -----------------------------------------------------------------

void HistoryView::setReportTimer(std::unique_ptr<ToastTimer> timer) {
  if (timer) m_reportTimer = std::move(timer);
}

void HistoryView::setScrollBackTimer(std::unique_ptr<ToastTimer> timer) {
  if (timer) m_scrollBackTimer = std::move(timer);
}

void HistoryView::setPrefetchRequest(PrefetchRequest request) {
  if (request) m_prefetch = std::move(request);
}

void HistoryView::scheduleReport() {
  // A fling restarts the wait at every step: only where it comes to rest is reported.
  m_reportTimer->start(std::chrono::milliseconds(kReportDelayMs), [this] { reportCardsInView(); });
}

void HistoryView::reportCardsInView() {
  if (!isVisible()) return;
  const auto [first, last] = rowsInView();
  QList<int> rows;
  for (int row = first; row <= last; ++row) rows << row;
  // Reported before the windows ask for more: what loads for them must not push these out.
  const QList<int> ahead =
      rows.isEmpty() ? QList<int>()
                     : lookAheadRows(first, last, int(m_model->generations().size()), m_travel);
  for (int row : m_inView.report(m_model->generations(), rows, ahead)) loadMoreIfNeeded(row);
  loadNextPageAtRest(m_history, rows.isEmpty() ? -1 : rows.last(), m_pagesAtRest);
}

void HistoryView::loadNextPageAtRest(HistoryService& history, int lastRow, int& askedAt) {
  const int count = int(history.generations().size());
  if (lastRow < 0 || count - lastRow > kPageAhead || !history.hasMoreGenerations() ||
      history.isLoading() || askedAt == history.pagesLoaded())
    return;
  askedAt = history.pagesLoaded();
  history.loadNextPage();
}

QList<HistoryView::PrefetchWindow> HistoryView::prefetchWindows(int index, int count,
                                                                Travel travel) {
  QList<PrefetchWindow> windows;
  const PrefetchWindow near{std::max(0, index - 5), std::min(index + 6, count), kNearPriority};
  const PrefetchWindow ahead =
      travel == Travel::down
          ? PrefetchWindow{index, std::min(index + kLookAhead, count), kAheadPriority}
          : PrefetchWindow{std::max(0, index - kLookAhead + 1), std::min(index + 1, count),
                           kAheadPriority};
  for (const PrefetchWindow& w : {near, ahead})
    if (w.upper > w.lower) windows << w;
  return windows;
}

QList<int> HistoryView::lookAheadRows(int first, int last, int count, Travel travel) {
  QList<int> rows;
  const auto add = [&](int from, int step, int n) {
    for (int row = from, i = 0; i < n && row >= 0 && row < count; row += step, ++i) rows << row;
  };
  if (travel == Travel::down) {
    add(last + 1, 1, kLookAhead);
    add(first - 1, -1, kLookBehind);
  } else {
    add(first - 1, -1, kLookAhead);
    add(last + 1, 1, kLookBehind);
  }
  return rows;
}

void HistoryView::loadMoreIfNeeded(int index) {
  const int count = int(m_history.generations().size());
  if (count - index <= kPageAhead && m_history.hasMoreGenerations()) m_history.loadNextPage();
  // The list is read afresh: a page may have come in meanwhile.
  for (const PrefetchWindow& w :
       prefetchWindows(index, int(m_history.generations().size()), m_travel))
    m_prefetch(w.lower, w.upper, w.priority);
}

// --- Opening a generation -------------------------------------------------------------------

void HistoryView::openGeneration(const GenerationItem& generation) {
  if (generation.id) {
    // Only for their side effect: what the disk cache holds is published before the detail
    // reads it.
    m_history.cachedImages(*generation.id);
    m_history.cachedInputImages(*generation.id);
  }
  m_selectedGeneration = generation;
  Q_EMIT selectedGenerationChanged();
  m_detail = detailSheet(generation);
}

QDialog* HistoryView::detailSheet(const GenerationItem& generation) {
  // One dialog for every click: a new one's first show (its window, the style's polish, every
  // label laid out and painted) held the main thread about ten times as long as showing it
  // again.
  auto* detail = qobject_cast<DetailView*>(m_detail.data());
  if (detail) {
    detail->present(generation.id.value_or(QString()));
  } else {
    detail = new DetailView(m_workspace, generation.id.value_or(QString()), this);
    connect(detail, &QDialog::finished, this, [this, detail] { detailClosed(detail); });
  }
  detail->open();
  loadModalImages(generation);
  return detail;
}

void HistoryView::loadModalImages(const GenerationItem& generation) {
  m_history.loadImagesOnDemand(generation);
}

void HistoryView::detailClosed(QDialog* dialog) {
  if (auto* detail = qobject_cast<DetailView*>(dialog)) {
    const QString reached = detail->lastViewedGenerationId();
    if (!reached.isEmpty()) m_lastViewedGenerationId = reached;
  }
  if (!m_selectedGeneration) return;
  m_selectedGeneration.reset();
  Q_EMIT selectedGenerationChanged();
  scrollToLastViewed(std::nullopt);
}

void HistoryView::setLastViewedGenerationId(const std::optional<QString>& id) {
  m_lastViewedGenerationId = id;
}

void HistoryView::scrollToLastViewed(const std::optional<QString>& newSelectionId) {
  if (newSelectionId || !m_lastViewedGenerationId) return;
  const QString id = *m_lastViewedGenerationId;
  m_scrollBackTimer->start(std::chrono::milliseconds(kScrollBackDelayMs),
                           [this, id] { animateScrollTo(id); });
}

void HistoryView::animateScrollTo(const QString& id) {
  const int row = m_model->rowOf(id);
  if (row < 0) return;  // gone meanwhile: nowhere to go
  const int from = verticalOffset();
  scrollTo(m_model->index(row), PositionAtCenter);
  const int to = verticalOffset();
  verticalScrollBar()->setValue(from);
  m_scrollAnimation->stop();
  m_scrollAnimation->setStartValue(from);
  m_scrollAnimation->setEndValue(to);
  m_scrollAnimation->start();
}

// --- Subscription and toasts ----------------------------------------------------------------

void HistoryView::handleOpenSubscription() {
  pictavo::logLine(QStringLiteral("🔔 HistoryView received openSubscriptionView notification"));
  m_workspace.openSubscriptionSession();
}

void HistoryView::presentToast(const QString& message, const QString& filePath) {
  m_toasts.showToast(message, filePath, false);
}

// --- The pointer ----------------------------------------------------------------------------

void HistoryView::updateHover(const QPointF& at) {
  m_pointer = at;
  const int row = rowAt(at);
  std::optional<QString> hovered;
  if (row >= 0) {
    const GenerationItem& generation = m_model->generations()[row];
    const QPointF inCard = at - cardRect(row).topLeft();
    if (generation.id && HistoryGenerationCard::imageRect(m_geometry.card).contains(inCard))
      hovered = generation.id;
  }
  m_card->setHoveredId(hovered);
}

void HistoryView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPointF at = event->position();
  m_pressRow = rowAt(at);
  m_pressed = m_pressRow >= 0;
  m_pressPos = at;
  if (!m_pressed) return;
  const GenerationItem& generation = m_model->generations()[m_pressRow];
  const bool hovered = generation.id && generation.id == m_card->hoveredId();
  m_pressPart = int(
      m_card->partAt(generation, m_geometry.card, at - cardRect(m_pressRow).topLeft(), hovered));
  if (m_pressPart == int(HistoryGenerationCard::Part::image)) m_card->prepareDrag(generation);
}

void HistoryView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  updateHover(at);
  if (!m_pressed || !(event->buttons() & Qt::LeftButton)) return;
  if (m_pressPart != int(HistoryGenerationCard::Part::image)) return;
  const QPointF moved = at - m_pressPos;
  if (std::hypot(moved.x(), moved.y()) <= HistoryGenerationCard::kDragDistance) return;
  // One press starts at most one drag.
  m_pressed = false;
  if (m_pressRow >= m_model->rowCount()) return;
  const GenerationItem generation = m_model->generations()[m_pressRow];
  m_card->setHoveredId(std::nullopt);
  m_card->startDrag(generation, this);
}

void HistoryView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_card->endPress();
  if (event->button() != Qt::LeftButton || !m_pressed) return;
  m_pressed = false;
  const QPointF at = event->position();
  const int row = rowAt(at);
  if (row != m_pressRow || row < 0) return;
  const GenerationItem generation = m_model->generations()[row];
  const bool hovered = generation.id && generation.id == m_card->hoveredId();
  const auto part =
      m_card->partAt(generation, m_geometry.card, at - cardRect(row).topLeft(), hovered);
  if (int(part) != m_pressPart) return;
  using Part = HistoryGenerationCard::Part;
  switch (part) {
    case Part::download:
      m_card->downloadImage(generation, [this](const QString& path) {
        presentToast(QStringLiteral("Downloaded"), path);
      });
      break;
    case Part::leftArrow:
      m_card->stepImage(generation, -1);
      viewport()->update(cardRect(row).toAlignedRect());
      break;
    case Part::rightArrow:
      m_card->stepImage(generation, +1);
      viewport()->update(cardRect(row).toAlignedRect());
      break;
    case Part::image:
    case Part::none:
      openGeneration(generation);
      break;
  }
}

void HistoryView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

bool HistoryView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Leave) {
    m_pointer.reset();
    m_card->setHoveredId(std::nullopt);
  }
  if (event->type() == QEvent::PaletteChange) viewport()->update();
  return QListView::viewportEvent(event);
}

void HistoryView::verticalScrollbarValueChanged(int) {
  if (m_pointer) updateHover(*m_pointer);
}

void HistoryView::horizontalScrollbarValueChanged(int) {
  if (m_pointer) updateHover(*m_pointer);
}

// --- Painting -------------------------------------------------------------------------------

void HistoryView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  // The region, not its bounding rect: the spinners of cards spread over the view tick together,
  // and their bounding rect would be the whole view.
  const QRegion dirty = event->region();
  const QColor backdrop = SettingsManager::appBackground().resolved(this);
  const QColor primary = palette().color(QPalette::WindowText);
  m_spinnerRects.clear();
  m_card->setSpinnerAngle(m_spinnerAngle);

  // Cards with a current face are one opaque copy each; the backdrop is filled only around them.
  const bool grid = contentState() == ContentState::grid;
  const auto [first, last] = grid ? rowsInView() : std::pair<int, int>{0, -1};
  QRegion background(dirty);
  // Only what is near the view is worth remembering.
  if (m_painted.size() > 4 * std::max(1, last - first + 1)) m_painted.clear();
  QList<std::pair<int, QPixmap>> faces;
  QList<int> pieces;
  bool facesMissing = false;
  for (int row = first; row <= last; ++row) {
    const QRectF rect = cardRect(row);
    if (!dirty.intersects(rect.toAlignedRect())) continue;
    const GenerationItem& generation = m_model->generations()[row];
    if (generation.id)
      m_painted.insert(*generation.id, m_card->look(rect, generation, this, backdrop));
    QPixmap face = m_card->face(rect, generation, this, backdrop);
    if (face.isNull()) {
      pieces << row;
      continue;
    }
    const QRectF box = m_card->faceRect(rect, this);
    background -=
        QRect(QPoint(int(std::ceil(box.left())), int(std::ceil(box.top()))),
              QPoint(int(std::floor(box.right())) - 1, int(std::floor(box.bottom())) - 1));
    faces.append({row, std::move(face)});
  }
  for (const QRect& r : background) painter.fillRect(r, backdrop);
  for (const auto& [row, face] : std::as_const(faces))
    m_card->paintFace(painter, cardRect(row), m_model->generations()[row], this, face);

  const QRectF title = titleRect();
  if (dirty.intersects(title.toAlignedRect())) {
    painter.setFont(titleFont());
    painter.setPen(primary);
    painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("History"));
  }

  if (!grid) {
    paintState(painter, stateRect());
  } else {
    const QRectF spinnerInCard = HistoryGenerationCard::placeholderSpinnerRect(m_geometry.card);
    for (const int row : std::as_const(pieces)) {
      const QRectF rect = cardRect(row);
      const GenerationItem& generation = m_model->generations()[row];
      m_card->paintCard(painter, rect, generation, this, backdrop);
      if (!m_card->thumbnails(generation).isEmpty()) facesMissing = true;
    }
    // Every card in view still loading keeps its spinner turning, painted this time or not.
    for (int row = first; row <= last; ++row)
      if (m_card->thumbnails(m_model->generations()[row]).isEmpty())
        m_spinnerRects << spinnerInCard.translated(cardRect(row).topLeft())
                              .toAlignedRect()
                              .adjusted(-1, -1, 1, 1);
    const QRectF progress = progressRect();
    if (!progress.isNull()) {
      const QRectF spinner(progress.center().x() - kProgressHeight / 2, progress.top(),
                           kProgressHeight, kProgressHeight);
      BusyIndicator::paintArc(painter, spinner, viewstyle::secondaryText(this), m_spinnerAngle);
      m_spinnerRects << spinner.toAlignedRect().adjusted(-1, -1, 1, 1);
    }
  }
  if (m_spinnerRects.isEmpty())
    m_spinnerTimer.stop();
  else if (!m_spinnerTimer.isActive())
    m_spinnerTimer.start();
  // A card drawn in pieces gets its face once this frame is out (a theme switch, a new picture).
  if (facesMissing && !m_composeQueued) {
    m_composeQueued = true;
    QTimer::singleShot(0, this, [this] {
      m_composeQueued = false;
      composeFaces();
    });
  }
}

void HistoryView::updateChangedCards() {
  if (m_changeCheckQueued) return;
  m_changeCheckQueued = true;
  QTimer::singleShot(0, this, [this] {
    m_changeCheckQueued = false;
    // A hidden grid paints everything when shown: nothing to look at, nor to scale for, now.
    if (!isVisible()) return;
    if (contentState() != ContentState::grid) return viewport()->update();
    const QColor backdrop = SettingsManager::appBackground().resolved(this);
    const auto [first, last] = rowsInView();
    for (int row = first; row <= last; ++row) {
      const GenerationItem& generation = m_model->generations()[row];
      const QRectF rect = cardRect(row);
      const auto painted = generation.id ? m_painted.constFind(*generation.id) : m_painted.cend();
      if (painted == m_painted.cend() ||
          !(*painted == m_card->look(rect, generation, this, backdrop)))
        viewport()->update(rect.toAlignedRect().adjusted(-1, -1, 1, 1));
    }
  });
}

void HistoryView::composeFaces() {
  if (!isVisible() || contentState() != ContentState::grid) return;
  const auto [first, last] = rowsInView();
  if (last < first) return;
  // The cards in view, then a line of cards either side, so a short scroll finds them made.
  const QList<GenerationItem>& generations = m_model->generations();
  const int columns = int(m_geometry.columns);
  QList<const GenerationItem*> wanted;
  for (int row = first; row <= last; ++row) wanted << &generations[row];
  for (int row = last + 1; row <= std::min(int(generations.size()) - 1, last + columns); ++row)
    wanted << &generations[row];
  for (int row = std::max(0, first - columns); row < first; ++row) wanted << &generations[row];
  m_card->composeFaces(wanted, m_geometry.card, this,
                       SettingsManager::appBackground().resolved(this));
}

void HistoryView::paintState(QPainter& painter, const QRectF& box) {
  const QColor primary = palette().color(QPalette::WindowText);
  const bool loading = contentState() == ContentState::loading;
  const QFont font = loading ? viewstyle::systemFont(13) : viewstyle::systemFont(15, QFont::Medium);
  const QString text =
      loading ? QStringLiteral("Loading history...") : QStringLiteral("No generation history yet");
  const qreal figure = loading ? kLargeSpinner : 48;
  const QFontMetricsF metrics(font);
  const qreal block = figure + 16 + metrics.height();
  const qreal top = box.top() + (box.height() - block) / 2;
  const QRectF figureBox(box.center().x() - figure / 2, top, figure, figure);
  if (loading) {
    BusyIndicator::paintArc(painter, figureBox, viewstyle::secondaryText(this), m_spinnerAngle);
    m_spinnerRects << figureBox.toAlignedRect().adjusted(-1, -1, 1, 1);
  } else {
    // Ultra-light in a tertiary tone.
    const QColor tertiary = viewstyle::withAlpha(primary, 0.3);
    painter.drawPixmap(figureBox.topLeft(),
                       Symbols::pixmap(QStringLiteral("clock"), QSize(int(figure), int(figure)),
                                       tertiary, devicePixelRatioF()));
  }
  painter.setFont(font);
  painter.setPen(viewstyle::secondaryText(this));
  painter.drawText(QRectF(box.left(), figureBox.bottom() + 16, box.width(), metrics.height()),
                   Qt::AlignHCenter | Qt::AlignTop,
                   metrics.elidedText(text, Qt::ElideRight, box.width()));
}
