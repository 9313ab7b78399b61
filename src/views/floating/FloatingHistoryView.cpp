/*
 * Runs the floating panel's history screen: a grid of past generations with its loading and empty
 * states, and a detail page that takes their place in the outer stack. screenFor() derives the
 * state from the open detail, the row count and the loading flag, and updateScreen() applies it
 * after changes to these. The list view only lays out, paints and scrolls; an event filter takes
 * the mouse from its viewport and turns points into a card and a part of it. Scrolling, resizing
 * and list changes restart one timer, and when it fires the cards in view are reported and more
 * pages and thumbnails are requested.
 */
#include "views/floating/FloatingHistoryView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QToolTip>
#include <QVariantAnimation>
#include <cmath>

#include "context/AppContext.h"
#include "platform/Symbols.h"
#include "services/HistoryService.h"
#include "services/UserService.h"
#include "views/common/BusyIndicator.h"
#include "views/common/StyledLabel.h"
#include "views/common/ToastController.h"
#include "views/common/ViewStyle.h"
#include "views/floating/FloatingButtonLabels.h"
#include "views/floating/FloatingHistoryCard.h"
#include "views/floating/FloatingHistoryDetailView.h"
#include "views/floating/UserCreditsCompactView.h"
#include "views/history/HistoryGridModel.h"
#include "views/history/HistoryView.h"

namespace {

using Part = HistoryGenerationCard::Part;

constexpr int kClockSize = 32;

}  // namespace

// --- Rules ----------------------------------------------------------------------------------

int FloatingHistoryView::columnCount(qreal screenWidth) {
  const qreal available = screenWidth - 2 * kPadding;
  // Tries 5, 4 and 3 columns with the smallest gap of 4 between cards. For cards 150 wide, four
  // columns need 150 * 4 + 4 * 3 = 612 of available width; at 611 the answer is three. Two is the
  // floor, even where two do not fit.
  for (int columns = 5; columns > 2; --columns)
    if (available >= kCardSize * columns + 4 * (columns - 1)) return columns;
  return 2;
}

qreal FloatingHistoryView::columnSpacing(qreal screenWidth, int columns) {
  // A single column has no gap, and the division below would be by zero.
  if (columns < 2) return kSpacing;
  // Shares the width left over among the gaps: three cards of 150 in 470 leave 20 for two gaps, so
  // 10 each before the limits. If the cards do not fit, the room is negative and the gap becomes
  // 4. std::clamp needs kSpacing to be at least 4.
  const qreal room = (screenWidth - 2 * kPadding - kCardSize * columns) / (columns - 1);
  return std::clamp(std::floor(room), 4.0, kSpacing);
}

// The order of the tests is the rule: an open detail wins, and rows win over loading, so fetching
// a further page does not replace the grid with the spinner.
FloatingHistoryView::Screen FloatingHistoryView::screenFor(bool detailOpen, bool isLoading,
                                                           int generationCount) {
  if (detailOpen) return Screen::detail;
  if (generationCount > 0) return Screen::grid;
  return isLoading ? Screen::loading : Screen::empty;
}

FloatingHistoryView::Screen FloatingHistoryView::screen() const {
  // Counts the model's rows, not the service's list, so the grid is chosen only when it has cards
  // to paint.
  return screenFor(m_selectedGeneration.has_value(), m_history.isLoading(), m_model->rowCount());
}

// --- Construction ---------------------------------------------------------------------------

FloatingHistoryView::FloatingHistoryView(AppContext& ctx, Actions actions, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_actions(std::move(actions)),
      m_history(ctx.service<HistoryService>()),
      m_model(new HistoryGridModel(m_history, this)),
      m_card(new FloatingHistoryCard(m_history, this)),
      m_reportTimer(makeQtToastTimer()),
      m_scrollBackTimer(makeQtToastTimer()),
      m_scrollAnimation(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("floatingHistoryView"));
  m_screens = new QStackedLayout(this);
  m_screens->setContentsMargins(0, 0, 0, 0);
  m_historyPage = makeHistoryPage();
  m_screens->addWidget(m_historyPage);

  // The default request; setPrefetchRequest() can put another in its place.
  m_prefetch = [this](int lower, int upper, int priority) {
    m_history.prefetchThumbnails(lower, upper, priority);
  };
  m_scrollAnimation->setDuration(HistoryView::kScrollBackDurationMs);
  m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);
  // The animation moves the scroll bar itself, so its steps pass through the same valueChanged
  // handler as a scroll by hand.
  connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { m_grid->verticalScrollBar()->setValue(value.toInt()); });

  // Rows and the loading flag both help decide the screen, so they share one handler.
  const auto listChanged = [this] {
    updateScreen();
    scheduleReport();
  };
  connect(m_model, &QAbstractItemModel::rowsInserted, this, listChanged);
  connect(m_model, &QAbstractItemModel::rowsRemoved, this, listChanged);
  connect(m_model, &QAbstractItemModel::modelReset, this, listChanged);
  connect(&m_history, &HistoryService::isLoadingChanged, this, listChanged);
  connect(&m_history, &HistoryService::loadedThumbnailsChanged, this, [this] {
    m_grid->viewport()->update();
    updateSpinner();
  });
  // QWidget::update has several overloads; this picks the one without arguments.
  connect(m_card, &HistoryGenerationCard::repaintNeeded, m_grid->viewport(),
          qOverload<>(&QWidget::update));
  connect(m_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // An unchanged value keeps the last direction, which the look-ahead and the prefetch windows
    // use.
    if (value != m_lastScroll)
      m_travel = value > m_lastScroll ? HistoryView::Travel::down : HistoryView::Travel::up;
    m_lastScroll = value;
    scheduleReport();
  });

  // A step of 30 degrees every 50 ms makes twelve steps, or 600 ms, for a full turn.
  m_spinnerTimer.setInterval(50);
  connect(&m_spinnerTimer, &QTimer::timeout, this, [this] {
    m_spinnerAngle = (m_spinnerAngle + 30) % 360;
    m_card->setSpinnerAngle(m_spinnerAngle);
    m_grid->viewport()->update();
    // Lets the timer stop itself at the first tick that finds no card waiting.
    updateSpinner();
  });
  updateScreen();
}

FloatingHistoryView::~FloatingHistoryView() = default;

// Creates m_content, m_grid and the state pages, so the constructor calls it before it connects
// anything to the grid.
QWidget* FloatingHistoryView::makeHistoryPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addSpacing(14 - 8);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 0, 12, 0);
  header->setSpacing(4);
  QAbstractButton* back = backButtonLabel(page);
  connect(back, &QAbstractButton::clicked, this, [this] {
    if (m_actions.onBack) m_actions.onBack();
  });
  header->addWidget(back);
  header->addStretch(1);
  header->addWidget(
      new UserCreditsCompactView(m_ctx.service<UserService>(), m_ctx.notifications(), page));
  column->addLayout(header);

  m_content = new QStackedWidget(page);
  m_loading = makeLoadingState();
  m_empty = makeEmptyState();
  m_content->addWidget(m_loading);
  m_content->addWidget(m_empty);

  // The grid is exactly as wide as its columns, centred; the margins beside it scroll it too.
  m_gridArea = new QWidget;
  auto* row = new QHBoxLayout(m_gridArea);
  row->setContentsMargins(0, int(kPadding), 0, int(kPadding));
  row->setSpacing(0);
  m_grid = new QListView(m_gridArea);
  m_grid->setObjectName(QStringLiteral("floatingHistoryGrid"));
  m_grid->setViewMode(QListView::IconMode);
  m_grid->setMovement(QListView::Static);
  m_grid->setResizeMode(QListView::Adjust);
  m_grid->setFlow(QListView::LeftToRight);
  m_grid->setWrapping(true);
  // Lets the list measure one card instead of all; it holds because the delegate gives every card
  // the same size.
  m_grid->setUniformItemSizes(true);
  // The gaps are part of the cell that layOutGrid() sets, so the list adds none.
  m_grid->setSpacing(0);
  // Selection, dragging and focus are switched off in the list because handleGridMouse() does the
  // clicks and drags itself.
  m_grid->setSelectionMode(QAbstractItemView::NoSelection);
  m_grid->setDragEnabled(false);
  m_grid->setAutoScroll(false);
  m_grid->setFocusPolicy(Qt::NoFocus);
  m_grid->setFrameShape(QFrame::NoFrame);
  m_grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_grid->verticalScrollBar()->setSingleStep(20);
  m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Hidden, yet the bar still holds the scroll position that the wheel, the animation and the
  // reports rely on.
  m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_grid->setAutoFillBackground(false);
  m_grid->viewport()->setAutoFillBackground(false);
  // Without tracking, moves arrive only while a button is held, and updateHover() would miss plain
  // pointer movement.
  m_grid->setMouseTracking(true);
  m_grid->viewport()->setMouseTracking(true);
  m_grid->setModel(m_model);
  m_grid->setItemDelegate(m_card);
  // The viewport is watched for the mouse, the area around the list for the wheel.
  m_grid->viewport()->installEventFilter(this);
  m_gridArea->installEventFilter(this);
  row->addStretch(1);
  row->addWidget(m_grid);
  row->addStretch(1);
  m_content->addWidget(m_gridArea);
  column->addWidget(m_content, 1);
  return page;
}

QWidget* FloatingHistoryView::makeLoadingState() {
  auto* state = new QWidget;
  auto* column = new QVBoxLayout(state);
  column->setSpacing(8);
  column->addStretch(1);
  auto* spinner = new BusyIndicator(16, state);  // a regular spinner at 0.8 times
  column->addWidget(spinner, 0, Qt::AlignHCenter);
  auto* text = new StyledLabel(QStringLiteral("Loading history..."), 11, QFont::Normal,
                               StyledLabel::Tone::secondary, state);
  column->addWidget(text, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return state;
}

QWidget* FloatingHistoryView::makeEmptyState() {
  auto* state = new QWidget;
  auto* column = new QVBoxLayout(state);
  column->setSpacing(8);
  column->addStretch(1);
  m_clock = new QLabel(state);
  m_clock->setFixedSize(kClockSize, kClockSize);
  column->addWidget(m_clock, 0, Qt::AlignHCenter);
  auto* title = new StyledLabel(QStringLiteral("No history yet"), 12, QFont::Normal,
                                StyledLabel::Tone::secondary, state);
  column->addWidget(title, 0, Qt::AlignHCenter);
  auto* hint = new StyledLabel(QStringLiteral("Generated images will appear here"), 10,
                               QFont::Normal, StyledLabel::Tone::secondary, state);
  hint->setToneAlpha(0.6);
  column->addWidget(hint, 0, Qt::AlignHCenter);
  column->addStretch(1);
  tintClock();
  return state;
}

QWidget* FloatingHistoryView::makeDetail(const GenerationItem& generation) {
  FloatingHistoryDetailView::Actions actions;
  // Only the detail on screen closes it, never one on its way out.
  auto made = std::make_shared<QPointer<QWidget>>();
  // Built before the detail exists, so it holds a shared slot that is filled right after
  // construction. The QPointer in it turns null when the detail is deleted, and closeDetail()
  // clears m_detail, so a late Back from an old detail fails the test.
  actions.onBack = [this, made] {
    if (*made && made->data() == m_detail.data()) closeDetail();
  };
  // The panel closes the whole screen on a restore: nothing here may run after it.
  actions.onRestore = [this](const GenerationItem& restored) {
    if (m_actions.onRestore) m_actions.onRestore(restored);
  };
  actions.onDownload = [this](const QString& path) {
    if (m_actions.onDownload) m_actions.onDownload(path);
  };
  auto* detail = new FloatingHistoryDetailView(m_ctx, generation, std::move(actions));
  *made = detail;
  // Connected with this view as receiver, so the disconnect in closeDetail() cuts it too. The id
  // outlives the detail, as the scroll back needs it.
  connect(detail, &FloatingHistoryDetailView::generationChanged, this,
          [this](const QString& id) { m_lastViewedGenerationId = id; });
  return detail;
}

// The colour is baked into the pixmap, so a palette change needs a new one.
void FloatingHistoryView::tintClock() {
  if (!m_clock) return;
  m_clock->setPixmap(Symbols::pixmap(QStringLiteral("clock"), QSize(kClockSize, kClockSize),
                                     viewstyle::secondaryText(this), devicePixelRatioF()));
}

void FloatingHistoryView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) {
    tintClock();
    m_grid->viewport()->update();
  }
}

// --- The screens ----------------------------------------------------------------------------

void FloatingHistoryView::updateScreen() {
  switch (screen()) {
    case Screen::detail:
      // The page underneath stays as it was; closeDetail() calls this again once the selection is
      // cleared.
      return;
    case Screen::loading:
      m_content->setCurrentWidget(m_loading);
      break;
    case Screen::empty:
      m_content->setCurrentWidget(m_empty);
      break;
    case Screen::grid:
      m_content->setCurrentWidget(m_gridArea);
      break;
  }
  updateSpinner();
}

void FloatingHistoryView::openGeneration(const GenerationItem& generation) {
  if (m_selectedGeneration) return;  // one detail at a time
  // The detail is about to cover the grid, and a card left marked as hovered would still look so
  // on the way back.
  m_card->setHoveredId(std::nullopt);
  // Set before the detail is built, so that screen() already answers detail for whatever is
  // signalled from here on.
  m_selectedGeneration = generation;
  m_detail = makeDetail(generation);
  m_screens->addWidget(m_detail);
  m_screens->setCurrentWidget(m_detail);
  m_spinnerTimer.stop();
  // Asked for after the detail has made its connections, so it hears of the load's progress.
  m_history.loadImagesOnDemand(generation);
}

void FloatingHistoryView::closeDetail() {
  if (!m_selectedGeneration) return;
  // Cleared first: screen() must no longer answer detail when updateScreen() runs below.
  m_selectedGeneration.reset();
  m_screens->setCurrentWidget(m_historyPage);
  if (QWidget* detail = m_detail.data()) {
    // It goes at the next turn of the loop (its Back may still be on the stack), and nothing
    // it says meanwhile counts: a card opened before then gets a detail of its own.
    m_detail = nullptr;
    detail->disconnect(this);
    m_screens->removeWidget(detail);
    detail->hide();
    detail->deleteLater();
  }
  updateScreen();
  scheduleReport();
  // No id means that no detail has stepped into another generation, and the grid stays where it
  // is.
  if (!m_lastViewedGenerationId) return;
  const QString id = *m_lastViewedGenerationId;
  // The id is captured by value, as the member may change before the timer fires.
  m_scrollBackTimer->start(std::chrono::milliseconds(HistoryView::kScrollBackDelayMs),
                           [this, id] { animateScrollTo(id); });
}

void FloatingHistoryView::animateScrollTo(const QString& id) {
  const int row = m_model->rowOf(id);
  if (row < 0 || screen() != Screen::grid) return;  // gone meanwhile: nowhere to go
  QScrollBar* bar = m_grid->verticalScrollBar();
  const QRect card = cardRect(row);
  // cardRect() is in viewport coordinates, so the bar's value is added to get a position in the
  // whole list, and half the viewport taken off to centre the card. With the bar at 300, a card
  // centre at 500 and a viewport 400 high the target is 300 + 500 - 200 = 600. The clamp covers
  // cards near either end, which cannot be centred.
  const int to = std::clamp(bar->value() + card.center().y() - m_grid->viewport()->height() / 2, 0,
                            bar->maximum());
  // A scroll still running would otherwise go on between the new ends.
  m_scrollAnimation->stop();
  m_scrollAnimation->setStartValue(bar->value());
  m_scrollAnimation->setEndValue(to);
  m_scrollAnimation->start();
}

// --- Layout ---------------------------------------------------------------------------------

void FloatingHistoryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOutGrid();
}

void FloatingHistoryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  layOutGrid();
  scheduleReport();
}

void FloatingHistoryView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Forgets which cards were in view, so the first report after the next show starts afresh.
  m_inView.clear();
}

void FloatingHistoryView::layOutGrid() {
  const int columns = columnCount(width());
  const int gap = int(columnSpacing(width(), columns));
  // Rounded up, since int() alone would drop a fraction of the card and take it from the gap
  // between rows.
  const int cardHeight = int(std::ceil(FloatingHistoryCard::cardHeight()));
  // Each card is centred in its cell, so half a gap lies on either side of every card.
  const QSize cell(int(kCardSize) + gap, cardHeight + int(kSpacing));
  // Three columns of 150 with a gap of 10 give cells 160 wide and a list of 481, or the view's own
  // width if that is smaller.
  m_grid->setGridSize(cell);
  // One more pixel: the list wraps a row that reaches its last pixel.
  m_grid->setFixedWidth(std::min(cell.width() * columns + 1, std::max(0, width())));
  // Published thumbnails are made for the card's size on this screen before they show.
  m_card->setCardSize(kCardSize, devicePixelRatioF());
  scheduleReport();
}

// In viewport coordinates, so the answer changes with each scroll. A row out of range gives an
// empty rectangle, which contains and intersects nothing, so callers need no test of their own.
QRect FloatingHistoryView::cardRect(int row) const {
  if (row < 0 || row >= m_model->rowCount()) return {};
  return m_grid->visualRect(m_model->index(row));
}

// The list's answer is checked against the card's own rectangle; a point outside it, such as empty
// space, gives -1.
int FloatingHistoryView::rowAt(const QPoint& viewportPoint) const {
  const QModelIndex index = m_grid->indexAt(viewportPoint);
  if (!index.isValid() || !cardRect(index.row()).contains(viewportPoint)) return -1;
  return index.row();
}

// --- Cards coming into view -----------------------------------------------------------------

void FloatingHistoryView::setReportTimer(std::unique_ptr<ToastTimer> timer) {
  // A null timer is ignored, since scheduleReport() starts the member without testing it.
  if (timer) m_reportTimer = std::move(timer);
}

void FloatingHistoryView::setScrollBackTimer(std::unique_ptr<ToastTimer> timer) {
  if (timer) m_scrollBackTimer = std::move(timer);
}

void FloatingHistoryView::setPrefetchRequest(PrefetchRequest request) {
  // An empty function is ignored for the same reason: loadMoreIfNeeded() calls it untested.
  if (request) m_prefetch = std::move(request);
}

void FloatingHistoryView::scheduleReport() {
  // A fling restarts the wait at every step: only where it comes to rest is reported.
  m_reportTimer->start(std::chrono::milliseconds(HistoryView::kReportDelayMs),
                       [this] { reportCardsInView(); });
  // Not put off like the report, so a waiting card that has just scrolled in starts to spin at
  // once.
  updateSpinner();
}

void FloatingHistoryView::reportCardsInView() {
  // The view may have been hidden or have changed screens while the timer ran.
  if (!isVisible() || screen() != Screen::grid) return;
  const QRect view = m_grid->viewport()->rect();
  QList<int> rows;
  // A card counts as soon as part of it shows. Rows are gathered in ascending order, so first()
  // and last() are the two ends of what is in view.
  for (int row = 0; row < m_model->rowCount(); ++row)
    if (cardRect(row).intersects(view)) rows << row;
  // Reported before the windows ask for more: what loads for them must not push these out.
  const QList<int> ahead =
      rows.isEmpty()
          ? QList<int>()
          : HistoryView::lookAheadRows(rows.first(), rows.last(), m_model->rowCount(), m_travel);
  for (int row : m_inView.report(m_model->generations(), rows, ahead)) loadMoreIfNeeded(row);
  // -1 stands for no card in view.
  HistoryView::loadNextPageAtRest(m_history, rows.isEmpty() ? -1 : rows.last(), m_pagesAtRest);
}

void FloatingHistoryView::loadMoreIfNeeded(int index) {
  // The difference below includes the row itself: with 60 generations, row 59 gives 1 and row 50
  // gives 10.
  const int count = int(m_history.generations().size());
  if (count - index <= HistoryView::kPageAhead && m_history.hasMoreGenerations())
    m_history.loadNextPage();
  // The list is read afresh: a page may have come in meanwhile.
  for (const auto& w :
       HistoryView::prefetchWindows(index, int(m_history.generations().size()), m_travel))
    m_prefetch(w.lower, w.upper, w.priority);
}

void FloatingHistoryView::updateSpinner() {
  // The spinners turn only while a card in view still waits for its thumbnails.
  bool waiting = false;
  // A hidden grid counts as not waiting, which stops the timer. The scan ends at the first waiting
  // card.
  if (isVisible() && screen() == Screen::grid) {
    const QRect view = m_grid->viewport()->rect();
    for (int row = 0; row < m_model->rowCount() && !waiting; ++row)
      waiting = cardRect(row).intersects(view) &&
                m_card->thumbnails(m_model->generations()[row]).isEmpty();
  }
  // A running timer is left alone: start() would begin its interval again, and frequent calls
  // during a scroll could keep the next tick from ever coming.
  if (!waiting)
    m_spinnerTimer.stop();
  else if (!m_spinnerTimer.isActive())
    m_spinnerTimer.start();
}

// --- The pointer ----------------------------------------------------------------------------

bool FloatingHistoryView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_gridArea && event->type() == QEvent::Wheel && !m_forwardingWheel) {
    // A wheel beside the grid scrolls it too. One the grid itself let through (at either end)
    // comes here as well, and goes no further.
    const QPoint at = static_cast<QWheelEvent*>(event)->position().toPoint();
    // The event's position and the list's geometry are both relative to m_gridArea, so they can be
    // compared directly.
    if (m_grid->geometry().contains(at)) return true;
    // If the list does not accept the wheel, Qt passes it up to m_gridArea and so back into this
    // filter. The flag marks that return; without it the event would be sent to the list again and
    // again.
    m_forwardingWheel = true;
    QApplication::sendEvent(m_grid->viewport(), event);
    m_forwardingWheel = false;
    return true;
  }
  // Reached while a wheel is being forwarded: the event has come back, and ends here.
  if (watched == m_gridArea && event->type() == QEvent::Wheel) return true;
  if (watched == m_grid->viewport()) return handleGridMouse(event);
  return QWidget::eventFilter(watched, event);
}

// A card counts as hovered only over its image, not its caption, and only if it has an id. Taking
// off the card's corner gives the point inside the card: (170, 230) on a card at (160, 200)
// becomes (10, 30).
void FloatingHistoryView::updateHover(const QPoint& at) {
  const int row = rowAt(at);
  std::optional<QString> hovered;
  if (row >= 0) {
    const GenerationItem& generation = m_model->generations()[row];
    if (generation.id &&
        HistoryGenerationCard::imageRect(kCardSize).contains(QPointF(at - cardRect(row).topLeft())))
      hovered = generation.id;
  }
  m_card->setHoveredId(hovered);
}

// Returning true keeps an event from the list view, so it sees no presses, moves or releases. A
// left press remembers its row and part; a click is a release on the same two, and a drag is a
// press on the image that then moves far enough.
bool FloatingHistoryView::handleGridMouse(QEvent* event) {
  switch (event->type()) {
    case QEvent::Leave:
      m_card->setHoveredId(std::nullopt);
      return false;
    case QEvent::ToolTip: {
      // The whole prompt, which the caption may cut; outside text, so never read as markup.
      auto* help = static_cast<QHelpEvent*>(event);
      const int row = rowAt(help->pos());
      const QString prompt = row < 0 ? QString() : m_model->generations()[row].prompt;
      if (prompt.isEmpty())
        QToolTip::hideText();
      else
        QToolTip::showText(help->globalPos(), viewstyle::plainToolTip(prompt), m_grid->viewport(),
                           cardRect(row));
      return true;
    }
    // Qt sends a double click in place of the second press, so taking it as a press lets quick
    // clicks on an arrow all count.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return true;
      m_pressPos = mouse->position().toPoint();
      m_pressRow = rowAt(m_pressPos);
      m_pressed = m_pressRow >= 0;
      if (m_pressed) {
        const GenerationItem& generation = m_model->generations()[m_pressRow];
        // The id is tested first because two empty optionals compare equal: with nothing hovered,
        // a card without an id would pass as the hovered one.
        const bool hovered = generation.id && generation.id == m_card->hoveredId();
        m_pressPart = int(m_card->partAt(
            generation, kCardSize, QPointF(m_pressPos - cardRect(m_pressRow).topLeft()), hovered));
        // The copy a drag hands out is made on a worker while the press lasts.
        if (m_pressPart == int(Part::image)) m_card->prepareDrag(generation);
      }
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint at = mouse->position().toPoint();
      updateHover(at);
      if (!m_pressed || !(mouse->buttons() & Qt::LeftButton) || m_pressPart != int(Part::image))
        return true;
      const QPoint moved = at - m_pressPos;
      // The straight-line distance counts: a move of 6 across and 8 down is 10. Up to the limit
      // the press can still become a click.
      if (std::hypot(moved.x(), moved.y()) <= HistoryGenerationCard::kDragDistance) return true;
      // One press starts at most one drag.
      m_pressed = false;
      // The list may have shrunk since the press, so the remembered row is checked again.
      if (m_pressRow >= m_model->rowCount()) return true;
      // A copy, as the model's list may change while the drag is under way.
      const GenerationItem generation = m_model->generations()[m_pressRow];
      m_card->setHoveredId(std::nullopt);
      m_card->startDrag(generation, m_grid);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Runs for every left release, even when a drag has already cleared m_pressed.
      if (mouse->button() == Qt::LeftButton) m_card->endPress();
      if (mouse->button() != Qt::LeftButton || !m_pressed) return true;
      m_pressed = false;
      const QPoint at = mouse->position().toPoint();
      const int row = rowAt(at);
      // Letting go over another card or outside the cards cancels the click.
      if (row != m_pressRow || row < 0) return true;
      const GenerationItem generation = m_model->generations()[row];
      const bool hovered = generation.id && generation.id == m_card->hoveredId();
      const Part part =
          m_card->partAt(generation, kCardSize, QPointF(at - cardRect(row).topLeft()), hovered);
      // The part is worked out anew at the release, so a press on an arrow that ends on the image
      // does nothing.
      if (int(part) != m_pressPart) return true;
      switch (part) {
        case Part::download:
          m_card->downloadImage(generation, [this](const QString& path) {
            if (m_actions.onDownload) m_actions.onDownload(path);
          });
          break;
        case Part::leftArrow:
        case Part::rightArrow:
          // Only this card's rectangle is repainted, as the others are unchanged.
          m_card->stepImage(generation, part == Part::leftArrow ? -1 : +1);
          m_grid->viewport()->update(cardRect(row));
          break;
        case Part::image:
          openGeneration(generation);
          break;
        case Part::none:  // the caption takes no click
          break;
      }
      return true;
    }
    default:
      return false;
  }
}
