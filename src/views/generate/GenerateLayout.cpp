/*
 * Builds the generate screen's widgets once and positions them by hand, without a QLayout. The
 * setters change what is visible and place() turns the current width, session and header height
 * into rectangles; it runs on each resize and whenever a setter changes something the placement
 * depends on. The session goes to the header and both columns together. The picker is the one part
 * created on demand, and m_pickerShown records what the owner asked for, which tells a requested
 * close from one the picker began.
 */
#include "views/generate/GenerateLayout.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "context/AppContext.h"
#include "services/SettingsManager.h"
#include "views/common/OverlayTransition.h"
#include "views/common/StyledLabel.h"
#include "views/generate/AtlasSearchBar.h"
#include "views/generate/InputImageActions.h"
#include "views/generate/InputPanelContent.h"
#include "views/generate/ModelHeaderView.h"
#include "views/generate/ModelPickerOverlay.h"
#include "views/generate/SearchDropdown.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

namespace {
constexpr qreal kColumnRadius = 10;
constexpr int kHeaderTopPadding = 12;
constexpr int kStackSpacing = 12;
// The picker keeps this much free below it; the columns reach the bottom edge.
constexpr int kPickerBottomPadding = 20;
constexpr int kSearchListGap = 8;
// The search list's entrance and exit, as the screen animates the list's flag.
constexpr int kOverlayFadeMs = 200;
constexpr qreal kSearchListStartScale = 0.98;
}  // namespace

ClickArea::ClickArea(bool paintsBackground, std::function<void()> onClick, QWidget* parent)
    : QWidget(parent), m_paintsBackground(paintsBackground), m_onClick(std::move(onClick)) {}

// Without a background nothing is drawn, so the columns under the catcher stay visible.
void ClickArea::paintEvent(QPaintEvent*) {
  if (!m_paintsBackground) return;
  QPainter painter(this);
  painter.fillRect(rect(), SettingsManager::appBackground().resolved(this));
}

// Reports on the press, not the release. Accepting the event keeps it from going on to the parent
// widget, and an empty callback simply swallows the click.
void ClickArea::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (m_onClick) m_onClick();
}

// Over a column: the rounded clip (the corners outside the shape painted in the background)
// and the 1-pt soft border inside it. Takes no clicks.
class GenerateLayout::ColumnFrame : public QWidget {
 public:
  explicit ColumnFrame(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, kColumnRadius, kColumnRadius);
    QPainterPath outside;
    outside.addRect(box);
    // Only the four corner slivers are filled; the middle stays untouched, so the column beneath
    // shows through.
    painter.fillPath(outside.subtracted(shape), SettingsManager::appBackground().resolved(this));
    painter.setPen(QPen(SettingsManager::softBorder().resolved(this), 1));
    painter.setBrush(Qt::NoBrush);
    // A 1-wide pen is centred on its line, so the box moves in by 0.5 to keep the whole stroke
    // inside the widget. The radius drops to 9.5 so the border follows the clip's curve.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kColumnRadius - 0.5,
                            kColumnRadius - 0.5);
  }
};

// Later children lie above earlier ones, and members are initialised in the order the class
// declares them. Reordering those declarations would therefore change what covers what: frames
// over columns, the catcher over frames, the search list on top.
GenerateLayout::GenerateLayout(AppContext& ctx, InputImageActions& imageActions,
                               std::function<void()> generate,
                               OutputPanelContent::Actions resultActions, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_workspace(ctx.service<WorkspaceStore>()),
      m_headerBand(new ClickArea(true, {}, this)),
      m_searchBar(new AtlasSearchBar(this)),
      m_modelHeader(new ModelHeaderView(nullptr, m_workspace, ctx.notifications(), this)),
      m_input(new InputPanelContent(nullptr, imageActions, std::move(generate), this)),
      m_result(new OutputPanelContent(nullptr, std::move(resultActions), this)),
      m_inputEmpty(new StyledLabel(QStringLiteral("No active session"), 13, QFont::Normal,
                                   StyledLabel::Tone::secondary, this)),
      m_resultEmpty(new StyledLabel(QStringLiteral("No active session"), 13, QFont::Normal,
                                    StyledLabel::Tone::secondary, this)),
      m_inputFrame(new ColumnFrame(this)),
      m_resultFrame(new ColumnFrame(this)),
      m_catcher(new ClickArea(false, {}, this)),
      m_searchList(new SearchDropdown(this)) {
  setObjectName(QStringLiteral("generateLayout"));
  m_headerBand->setObjectName(QStringLiteral("searchHeader"));
  m_catcher->setObjectName(QStringLiteral("clickCatcher"));
  m_searchList->setObjectName(QStringLiteral("searchDropdown"));
  for (StyledLabel* empty : {m_inputEmpty, m_resultEmpty}) empty->setAlignment(Qt::AlignCenter);
  setCatcherTakesClicks(false);
  m_searchList->hide();
  // Grows from just under full size out of its top edge, fading in.
  m_searchListTransition =
      new OverlayTransition(m_searchList, {kSearchListStartScale, {0.5, 0.0}, {}});
  // Hides the columns, shows the placeholders and does the first placement.
  setSession(nullptr);
}

// Shows either a column or its placeholder, never both. The result side stays hidden while the
// picker stands there, so changing tabs under an open picker does not bring it back. place() must
// follow, because the model header needs a session to show.
void GenerateLayout::setSession(ModelSession* session) {
  m_session = session;
  m_modelHeader->setSession(session);
  m_input->setSession(session);
  m_result->setSession(session);
  m_input->setVisible(session);
  m_result->setVisible(session && !m_pickerShown);
  m_inputEmpty->setVisible(!session);
  m_resultEmpty->setVisible(!session && !m_pickerShown);
  place();
}

// The catcher keeps its place and visibility; only the attribute flips, and clicks then either
// stop at it or reach the columns.
void GenerateLayout::setCatcherTakesClicks(bool takes) {
  m_catcher->setAttribute(Qt::WA_TransparentForMouseEvents, !takes);
}

void GenerateLayout::setSearchListShown(bool shown) {
  // Placed first: the entrance draws the list where it will stand.
  place();
  if (shown)
    m_searchListTransition->enter(kOverlayFadeMs, QEasingCurve::InOutQuad);
  else
    m_searchListTransition->leave(kOverlayFadeMs, QEasingCurve::InOutQuad);
}

void GenerateLayout::setPickerShown(bool shown) {
  if (shown == m_pickerShown) return;
  // Set before the picker is told to close, so the isShowingChanged handler below sees false and
  // does not report a requested close as the picker's own.
  m_pickerShown = shown;
  m_modelHeader->setShowModelPicker(shown);
  // The picker takes the result column's place.
  m_result->setVisible(m_session && !shown);
  m_resultEmpty->setVisible(!m_session && !shown);
  if (shown) {
    // Made anew for each showing, so its chips start at "All".
    if (m_picker) m_picker->deleteLater();
    auto* picker = new ModelPickerOverlay(m_workspace, this);
    picker->setObjectName(QStringLiteral("modelPicker"));
    // A new child starts on top of its siblings; this puts it back under the search list but
    // leaves it above the catcher.
    picker->stackUnder(m_searchList);
    m_picker = picker;
    // Two checks filter the signal: a picker already replaced no longer equals m_picker, and a
    // close asked for here has cleared m_pickerShown. When the picker does close itself the flag
    // stays true, so the owner must answer the signal with setPickerShown(false).
    connect(picker, &ModelPickerOverlay::isShowingChanged, this, [this, picker](bool showing) {
      if (!showing && picker == m_picker && m_pickerShown) emit pickerClosedItself();
    });
    // Deleting the picker also clears m_picker, which is a QPointer, so place() stops positioning
    // it.
    connect(picker, &ModelPickerOverlay::closed, picker, &QObject::deleteLater);
    place();
    picker->enter();
  } else if (m_picker) {
    m_picker->setShowing(false);
  }
}

void GenerateLayout::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

// At a width of 1000 the panels are (1000 - 20 - 40) / 2 = 470, the margins 20 and the row c =
// 960. The result column starts at 510; the picker is 470 + 15 + 20 = 505 wide and starts at 495,
// so it also covers 15 of the gap.
void GenerateLayout::place() {
  const GenerateLayoutGeometry g = geometry();
  const int w = width();
  const int band = int(GenerateLayoutGeometry::kHeaderBandHeight);
  m_headerBand->setGeometry(0, 0, w, band);
  // The rule gives width - 100, which is negative in a very narrow window, hence the floor of 0.
  const int search = qMax(0, qRound(g.searchWidth));
  m_searchBar->setGeometry((w - search) / 2, 0, search, band);

  const int p = qRound(g.panelWidth);
  const int m = qRound(g.sideMargin);
  const int c = 2 * p + int(GenerateLayoutGeometry::kColumnGap);
  int top = band;
  const bool header = GenerateLayoutGeometry::showsModelHeader(w, m_session);
  m_modelHeader->setVisible(header);
  if (header) {
    const int h = m_modelHeader->heightForWidth(c);
    m_modelHeader->setGeometry(m, top + kHeaderTopPadding, c, h);
    // The columns begin below the header: a header 60 high puts them at 42 + 12 + 60 + 12 = 126.
    // Without it they begin right under the band.
    top += kHeaderTopPadding + h + kStackSpacing;
  }
  const int columnHeight = qMax(0, height() - top);
  const QRect inputBox(m, top, p, columnHeight);
  const QRect resultBox(m + p + int(GenerateLayoutGeometry::kColumnGap), top, p, columnHeight);
  m_input->setGeometry(inputBox);
  m_inputEmpty->setGeometry(inputBox);
  m_inputFrame->setGeometry(inputBox);
  m_result->setGeometry(resultBox);
  m_resultEmpty->setGeometry(resultBox);
  m_resultFrame->setGeometry(resultBox);
  // setGeometry() is held to the fixed width of the previous pass, so the new width has to be
  // fixed afterwards for the column to reach it.
  m_input->setFixedWidth(p);
  m_result->setPanelWidth(g.panelWidth);

  const QRect area(0, band, w, qMax(0, height() - band));
  // Starts below the band, so the search bar stays usable while the catcher takes clicks.
  m_catcher->setGeometry(area);
  if (m_picker) {
    const int pickerWidth = qRound(g.pickerWidth);
    m_picker->setGeometry(w - pickerWidth, band, pickerWidth,
                          qMax(0, area.height() - kPickerBottomPadding));
  }
  // The height comes from the list's current size hint, so place() has to run again after its
  // content changes.
  m_searchList->setGeometry((w - search) / 2, band + kSearchListGap, search,
                            m_searchList->sizeHint().height());
}
