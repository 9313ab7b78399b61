/*
 * Lays out the picker panel, feeds its grid and runs its opening and closing. The model list flows
 * one way: the workspace's available models go through the rules for the chosen chip and into the
 * grid, again whenever the models or the chip change. The selected card follows the active session
 * instead, through a connection that moves along when that session changes. A card click travels
 * back from the grid to the session and then closes the panel. m_isShowing turns false as soon as
 * closing begins, while the closed signal waits for the fade to end.
 */
#include "views/generate/ModelPickerOverlay.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "models/ModelService.h"
#include "services/SettingsManager.h"
#include "views/common/OverlayTransition.h"
#include "views/common/StyledLabel.h"
#include "views/generate/ModelPickerButtons.h"
#include "views/generate/ModelPickerGrid.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

namespace {

constexpr int kTopBand = 29;
constexpr int kHeaderPadding = 20;
constexpr int kHeaderToArea = 14;
// The outlined area is drawn 2 higher and padded 2 inside, so its outline starts 12 below the
// header while its contents keep their 14.
constexpr int kAreaLift = 2;
constexpr int kAreaRadius = 12;
constexpr int kRowPadding = 16;
constexpr int kTabTop = 16;
constexpr int kChipTop = 12;
constexpr int kTabSpacing = 6;
constexpr int kChipSpacing = 8;

}  // namespace

// The outlined model area: tabs, chips and the grid with its scroll bar. Its rounded corners
// are drawn over its contents in the panel's background, which clips them to the outline.
class ModelPickerOverlay::ModelArea : public QWidget {
 public:
  // Lies above the tabs, chips, grid and scroll bar to mask their corners, and lets the mouse
  // through so they still take clicks.
  class Outline : public QWidget {
   public:
    explicit Outline(QWidget* parent) : QWidget(parent) {
      setAttribute(Qt::WA_TransparentForMouseEvents);
      setAttribute(Qt::WA_TranslucentBackground);
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      const QRectF box = QRectF(rect());
      QPainterPath outside;
      outside.addRect(box);
      QPainterPath inside;
      inside.addRoundedRect(box, kAreaRadius, kAreaRadius);
      // Fills only what the rounded box leaves of the full rectangle, the four corner tips, so the
      // contents stay visible everywhere else.
      painter.fillPath(outside.subtracted(inside), SettingsManager::appBackground().resolved(this));
      painter.setPen(QPen(SettingsManager::softBorder().resolved(this), 1));
      painter.setBrush(Qt::NoBrush);
      // Half a pixel of inset keeps the 1-wide pen inside the widget, and the radius of 11.5 keeps
      // each arc on the same centre as the mask's radius of 12.
      painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kAreaRadius - 0.5,
                              kAreaRadius - 0.5);
    }
  };

  explicit ModelArea(QWidget* parent) : QWidget(parent) {
    grid = new ModelPickerGrid(this);
    scrollBar = new QScrollBar(Qt::Vertical, this);
    QScrollBar* inner = grid->verticalScrollBar();
    // The grid's own bar holds the real range; this one copies it and shows only when there is
    // something to scroll.
    connect(inner, &QScrollBar::rangeChanged, this, [this](int min, int max) {
      scrollBar->setRange(min, max);
      scrollBar->setPageStep(grid->verticalScrollBar()->pageStep());
      scrollBar->setVisible(max > min);
    });
    // The two bars drive each other. This does not loop, because setValue emits valueChanged only
    // when the value really changes.
    connect(inner, &QScrollBar::valueChanged, scrollBar, &QScrollBar::setValue);
    connect(scrollBar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    scrollBar->setVisible(false);
    outline = new Outline(this);
  }

  // Stacks the tab row, chip row and grid from the top, each row as tall as its tallest button
  // with the others centred in it. With tabs 30 high and chips 26, the tabs start at 2 + 16 = 18,
  // the chips at 18 + 30 + 12 = 60 and the grid at 86. An empty row counts as height 0, so this
  // can run before the buttons are handed over.
  void place() {
    int x = kRowPadding;
    int tabHeight = 0;
    for (TabButton* tab : tabs) tabHeight = qMax(tabHeight, tab->sizeHint().height());
    const int tabTop = kAreaLift + kTabTop;
    for (TabButton* tab : tabs) {
      const QSize hint = tab->sizeHint();
      tab->setGeometry(x, tabTop + (tabHeight - hint.height()) / 2, hint.width(), hint.height());
      x += hint.width() + kTabSpacing;
    }
    int chipHeight = 0;
    for (SubtypeButton* chip : chips) chipHeight = qMax(chipHeight, chip->sizeHint().height());
    const int chipTop = tabTop + tabHeight + kChipTop;
    x = kRowPadding;
    for (SubtypeButton* chip : chips) {
      const QSize hint = chip->sizeHint();
      chip->setGeometry(x, chipTop + (chipHeight - hint.height()) / 2, hint.width(), hint.height());
      x += hint.width() + kChipSpacing;
    }
    const int gridTop = chipTop + chipHeight;
    columns = ModelPickerRules::columnCount(width());
    // Narrower than two columns: the grid keeps its two and the outline cuts it off.
    grid->setColumns(columns);
    grid->setGeometry(0, gridTop, qMax(width(), ModelPickerGrid::widthFor(columns)),
                      qMax(0, height() - gridTop));
    const int barWidth = scrollBar->sizeHint().width();
    // Starts 4 below the grid's top and ends 10 above the area's bottom (14 less than the grid's
    // height), which keeps it off the rounded corner.
    scrollBar->setGeometry(width() - barWidth - 3, gridTop + 4, barWidth,
                           qMax(0, height() - gridTop - 8 - kAreaRadius / 2));
    // The outline must be raised last: the tabs and chips are created after it and would otherwise
    // lie above its corners.
    scrollBar->raise();
    outline->setGeometry(rect());
    outline->raise();
  }

  ModelPickerGrid* grid;
  QScrollBar* scrollBar;
  Outline* outline;
  QList<TabButton*> tabs;
  QList<SubtypeButton*> chips;
  int columns = 2;

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
};

// The area and its grid come first, since the first refreshModels and watchActiveSession write to
// the grid. The transition comes last, as it is used only once the panel is opened or closed.
ModelPickerOverlay::ModelPickerOverlay(WorkspaceStore& workspace, QWidget* parent)
    : QWidget(parent), m_workspace(workspace) {
  setAttribute(Qt::WA_NoMousePropagation);
  auto* title = new StyledLabel(QStringLiteral("Select Model"), 18, QFont::DemiBold,
                                StyledLabel::Tone::primary, this);
  title->setObjectName(QStringLiteral("pickerTitle"));
  auto* subtitle = new StyledLabel(QStringLiteral("Choose a model for generation"), 13,
                                   QFont::Normal, StyledLabel::Tone::primary, this);
  subtitle->setToneAlpha(0.6);
  subtitle->setObjectName(QStringLiteral("pickerSubtitle"));
  m_closeButton = new PickerCloseButton(this);
  connect(m_closeButton, &QAbstractButton::clicked, this,
          [this] { dismiss(200, QEasingCurve::OutQuad); });

  m_area = new ModelArea(this);
  m_grid = m_area->grid;
  for (ModelType type : ModelPickerRules::allModelTypes()) {
    // The only type is always the selected one.
    auto* tab = new TabButton(ModelPickerRules::rawValue(type), true, m_area);
    connect(tab, &QAbstractButton::clicked, this, [this, type] { m_selectedTab = type; });
    m_tabs.append(tab);
  }
  // Chips are appended in the order of allImageSubtypes, and setSelectedImageSubtype relies on
  // that to match them by index.
  for (ImageSubtype subtype : ModelPickerRules::allImageSubtypes()) {
    auto* chip = new SubtypeButton(ModelPickerRules::rawValue(subtype),
                                   subtype == m_selectedImageSubtype, m_area);
    connect(chip, &QAbstractButton::clicked, this,
            [this, subtype] { setSelectedImageSubtype(subtype); });
    m_chips.append(chip);
  }
  m_area->tabs = m_tabs;
  m_area->chips = m_chips;
  connect(m_grid, &ModelPickerGrid::modelClicked, this, &ModelPickerOverlay::selectModel);

  // Either signal may leave a different session active. Both lead to the same slot, which does
  // nothing more than refresh the selection when the session is the one already watched.
  connect(&m_workspace, &WorkspaceStore::activeSessionIDChanged, this,
          &ModelPickerOverlay::watchActiveSession);
  connect(&m_workspace, &WorkspaceStore::sessionsChanged, this,
          &ModelPickerOverlay::watchActiveSession);
  connect(&ModelService::shared(), &ModelService::modelsChanged, this,
          &ModelPickerOverlay::refreshModels);
  refreshModels();
  watchActiveSession();
  m_transition = new OverlayTransition(this);
  connect(m_transition, &OverlayTransition::left, this, &ModelPickerOverlay::closed);
}

ModelPickerOverlay::~ModelPickerOverlay() = default;

void ModelPickerOverlay::setShowing(bool showing) {
  if (showing == m_isShowing) return;
  if (!showing) {
    dismiss(200, QEasingCurve::OutQuad);
    return;
  }
  // Shown again before the fade ended: it comes back from where it stands.
  m_isShowing = true;
  m_transition->enter(kFadeInMs, QEasingCurve::InOutQuad);
  Q_EMIT isShowingChanged(true);
}

// Emits no isShowingChanged, because a new panel already counts as showing.
void ModelPickerOverlay::enter() {
  m_isShowing = true;
  m_transition->enter(kFadeInMs, QEasingCurve::InOutQuad);
}

// The flag changes before the signal goes out, so a slot that calls setShowing(false) in response
// returns at once, and a second close request cannot restart the fade.
void ModelPickerOverlay::dismiss(int durationMs, const QEasingCurve& curve) {
  if (!m_isShowing) return;
  m_isShowing = false;
  Q_EMIT isShowingChanged(false);
  // A panel that was never shown has no fade whose end could report it closed, so closed is
  // emitted here directly.
  if (isHidden() && !m_transition->isRunning()) {
    Q_EMIT closed();
    return;
  }
  m_transition->leave(durationMs, curve);
}

void ModelPickerOverlay::setSelectedImageSubtype(ImageSubtype subtype) {
  if (subtype == m_selectedImageSubtype) return;
  m_selectedImageSubtype = subtype;
  const QList<ImageSubtype> all = ModelPickerRules::allImageSubtypes();
  for (int i = 0; i < m_chips.size(); ++i) m_chips[i]->setSelected(all[i] == subtype);
  refreshModels();
}

QList<AIModel> ModelPickerOverlay::filteredModels() const {
  return ModelPickerRules::filteredModels(m_workspace.availableModels(), m_selectedImageSubtype);
}

// The session takes the model before the panel closes, so listeners to isShowingChanged already
// find the new one. With no active session the click just closes the panel.
void ModelPickerOverlay::selectModel(const AIModel& model) {
  // The session compares ids: the current model keeps its inputs.
  if (ModelSession* session = m_workspace.activeSession()) session->setModel(model);
  // A spring of 0.3 s with little bounce, as an ease-out of the same length.
  dismiss(300, QEasingCurve::OutCubic);
}

int ModelPickerOverlay::columnCount() const { return m_area->columns; }

void ModelPickerOverlay::refreshModels() { m_grid->setModels(filteredModels()); }

// Keeps one modelChanged connection, to the active session only. m_watchedSession is a QPointer,
// so it turns null when its session is destroyed, and a new session at the same address is still
// seen as different.
void ModelPickerOverlay::watchActiveSession() {
  ModelSession* session = m_workspace.activeSession();
  if (session != m_watchedSession) {
    disconnect(m_sessionConnection);
    m_watchedSession = session;
    if (session)
      m_sessionConnection = connect(session, &ModelSession::modelChanged, this,
                                    &ModelPickerOverlay::refreshSelection);
  }
  refreshSelection();
}

// Passes no id when there is no active session, which leaves the grid without a selected card.
void ModelPickerOverlay::refreshSelection() {
  ModelSession* session = m_workspace.activeSession();
  m_grid->setSelectedModelId(session ? std::optional<QString>(session->model().id) : std::nullopt);
}

void ModelPickerOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), SettingsManager::appBackground().resolved(this));
}

// Centres the two text lines and the close button on each other in one header row. With a title 22
// high, a subtitle 16 and a button 28, the text column is 22 + 6 + 16 = 44, the button sits at 29
// + 8 = 37 and the area starts at 29 + 44 + 14 - 2 = 85. The labels are looked up by object name,
// so the names here must match those set in the constructor.
void ModelPickerOverlay::resizeEvent(QResizeEvent*) {
  auto* title = findChild<StyledLabel*>(QStringLiteral("pickerTitle"));
  auto* subtitle = findChild<StyledLabel*>(QStringLiteral("pickerSubtitle"));
  const QSize t = title->sizeHint();
  const QSize s = subtitle->sizeHint();
  const int columnHeight = t.height() + 6 + s.height();
  const int rowHeight = qMax(columnHeight, m_closeButton->height());
  const int top = kTopBand + (rowHeight - columnHeight) / 2;
  // Leaves 8 between text and button, and stops at 0 when the panel is too narrow.
  const int textWidth = qMax(0, width() - 2 * kHeaderPadding - m_closeButton->width() - 8);
  title->setGeometry(kHeaderPadding, top, qMin(textWidth, t.width()), t.height());
  subtitle->setGeometry(kHeaderPadding, top + t.height() + 6, qMin(textWidth, s.width()),
                        s.height());
  m_closeButton->move(width() - kHeaderPadding - m_closeButton->width(),
                      kTopBand + (rowHeight - m_closeButton->height()) / 2);
  const int areaTop = kTopBand + rowHeight + kHeaderToArea - kAreaLift;
  m_area->setGeometry(0, areaTop, width(), qMax(0, height() - areaTop));
}

void ModelPickerOverlay::mousePressEvent(QMouseEvent* event) { event->accept(); }
void ModelPickerOverlay::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void ModelPickerOverlay::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
// A wheel turn that the grid or another child leaves unhandled ends here and does not scroll what
// lies behind the panel.
void ModelPickerOverlay::wheelEvent(QWheelEvent* event) { event->accept(); }
