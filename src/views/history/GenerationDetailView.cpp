/*
 * Shows one generation of the history in a fixed-size modal dialog, with zoom, navigation and
 * actions on the shown image. Its state is the current generation's id and index, the image index,
 * the hovered input and the zoom; after a change, refresh() writes it out to the image area, the
 * top bar and the sidebar. The history's signals lead to the same refresh(), with followList()
 * first finding where the current id now stands. Nothing is refreshed before present() has run or
 * after done() has ended it. The pictures belong to the history service and are read from it anew
 * at each use.
 */
#include "views/history/GenerationDetailView.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "backend/Backend.h"
#include "backend/Identity.h"
#include "context/AppContext.h"
#include "platform/Browser.h"
#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"
#include "platform/ShareMenu.h"
#include "services/HistoryService.h"
#include "services/SettingsManager.h"
#include "views/common/BusyIndicator.h"
#include "views/common/CapsuleRow.h"
#include "views/common/CircleIconButton.h"
#include "views/common/CloseButton.h"
#include "views/common/ConfirmationAlert.h"
#include "views/common/DragPicture.h"
#include "views/common/FileDrag.h"
#include "views/common/PaintedButton.h"
#include "views/common/ResultImageFiles.h"
#include "views/common/StyledLabel.h"
#include "views/common/ToastController.h"
#include "views/common/ToastView.h"
#include "views/common/ViewStyle.h"
#include "views/common/ZoomControl.h"
#include "views/common/ZoomRange.h"
#include "views/common/ZoomableScrollImageView.h"
#include "views/history/ActionButton.h"
#include "views/history/FittedImageView.h"
#include "views/history/GenerationDetailRules.h"
#include "views/history/GenerationDetailSidebar.h"
#include "workspace/WorkspaceStore.h"

using pictavo::logLine;

namespace {

// Less the sidebar's 300 points this leaves the image area 800 wide, of which the two side strips
// cover 120 each.
constexpr QSize kDialogSize(1100, 690);
constexpr int kStripWidth = 120;
// The drag's picture under the pointer, in pixels.
constexpr int kDragThumbnail = 160;

HistoryService& history() { return HistoryService::shared(); }

// A 16-point vertical rule between the delete button and the others.
class ActionDivider : public QWidget {
 public:
  explicit ActionDivider(QWidget* parent) : QWidget(parent) { setFixedSize(1, 16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), viewstyle::withAlpha(viewstyle::primaryText(this), 0.15));
  }
};

// One of the image area's 120-point side strips: its chevron button shows only while the
// pointer is inside the strip, fading in and out over 0.2 s.
class NavigationStrip : public QWidget {
 public:
  NavigationStrip(const QString& symbol, bool leading, QWidget* parent)
      : QWidget(parent), m_leading(leading), m_button(new CircleIconButton(symbol, 44, 20, this)) {
    setAttribute(Qt::WA_Hover);
    const auto material = [](const QWidget* w) {
      // Takes the widget as an argument so that the colour is resolved for it when asked, not
      // fixed while the strip is built.
      return viewstyle::withAlpha(SettingsManager::controlBackground().resolved(w), 0.8);
    };
    m_button->setFill(material, material);
    m_button->setShadow([](const QWidget*) { return viewstyle::withAlpha(Qt::black, 0.08); }, 8,
                        QPointF(0, 2));
    // No layout manages the button, so it needs its size here before resizeEvent() can place it.
    m_button->resize(m_button->sizeHint());
    // Starts at opacity 0, so the button is invisible until the pointer first enters the strip.
    m_effect = new QGraphicsOpacityEffect(m_button);
    m_effect->setOpacity(0);
    m_button->setGraphicsEffect(m_effect);
    m_fade.setDuration(200);
    m_fade.setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(&m_fade, &QVariantAnimation::valueChanged, m_effect,
                     [this](const QVariant& v) { setOpacity(v.toReal()); });
  }
  CircleIconButton* button() const { return m_button; }
  bool isHovered() const { return m_hovered; }

 protected:
  // Places the button so that the point margin() inside its outer edge lies 24 points from the
  // area's edge. With a margin of 10 and a button 64 wide, the trailing one in a 120-point strip
  // goes to 120 - 24 - 64 + 10 = 42, and 42 + 64 - 10 is 96, which is 24 from the edge.
  void resizeEvent(QResizeEvent*) override {
    const int y = height() / 2 - m_button->height() / 2;
    const int x =
        m_leading ? 24 - m_button->margin() : width() - 24 - m_button->width() + m_button->margin();
    m_button->move(x, y);
  }
  void enterEvent(QEnterEvent*) override { setHovered(true); }
  void leaveEvent(QEvent*) override { setHovered(false); }
  // Hiding counts as leaving, so a strip hidden under the pointer does not come back still marked
  // as hovered.
  void hideEvent(QHideEvent*) override { setHovered(false); }

 private:
  void setHovered(bool hovered) {
    if (m_hovered == hovered) return;
    m_hovered = hovered;
    m_fade.stop();
    // Starts from the opacity reached so far, so a pointer that turns back in the middle of a fade
    // reverses it without a jump.
    m_fade.setStartValue(m_effect->opacity());
    m_fade.setEndValue(hovered ? 1.0 : 0.0);
    m_fade.start();
  }
  // Shown whole, the button paints itself: the effect would go on drawing the picture of it it
  // made during the fade, alpha rounded once more, until the next change of the button.
  void setOpacity(qreal opacity) {
    m_effect->setOpacity(opacity);
    m_effect->setEnabled(opacity < 1.0);
  }

  bool m_leading;
  CircleIconButton* m_button;
  QGraphicsOpacityEffect* m_effect;
  QVariantAnimation m_fade;
  bool m_hovered = false;
};

// Gives an empty list for no generation, for one without an id and for one whose images are not
// loaded. Callers can't tell these apart by the list; m_loadEnded is what separates a failed load
// from one still awaited.
template <typename T>
QList<T> entryOf(const QHash<QString, QList<T>>& map, const std::optional<GenerationItem>& g) {
  if (!g || !g->id) return {};
  return map.value(*g->id);
}

}  // namespace

GenerationDetailView::GenerationDetailView(WorkspaceStore& workspace, const QString& generationId,
                                           QWidget* parent)
    : QDialog(parent),
      m_workspace(workspace),
      m_toast(new ToastController(ToastController::Timing::Fixed, this)) {
  setObjectName(QStringLiteral("generationDetailView"));
  setWindowModality(Qt::WindowModal);
  // Tied to the application and not to the dialog, so a drag copy is still removed when the dialog
  // is gone before the delay ends.
  m_scheduleCleanup = [](int delayMs, std::function<void()> removal) {
    QTimer::singleShot(delayMs, qApp, std::move(removal));
  };
  setFixedSize(kDialogSize);
  setFocusPolicy(Qt::StrongFocus);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildTopBar());
  auto* main = new QHBoxLayout;
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);
  main->addWidget(buildImageArea(), 1);
  m_sidebar = new GenerationDetailSidebar(this);
  main->addWidget(m_sidebar);
  column->addLayout(main, 1);
  connect(m_sidebar, &GenerationDetailSidebar::variationClicked, this,
          &GenerationDetailView::setCurrentImageIndex);
  connect(m_sidebar, &GenerationDetailSidebar::inputHovered, this, [this](int index) {
    // The sidebar's -1 becomes an empty optional here, so the hovered index held by the dialog is
    // never negative.
    setHoveredInputImageIndex(index < 0 ? std::nullopt : std::optional<int>(index));
  });

  // Created after the other children and therefore stacked above them; the dialog owns it as its
  // parent.
  new ToastView(*m_toast, this);

  HistoryService& service = history();
  connect(&service, &HistoryService::generationsChanged, this, &GenerationDetailView::followList);
  connect(&service, &HistoryService::loadedImagesChanged, this, &GenerationDetailView::refresh);
  connect(&service, &HistoryService::loadedInputImagesChanged, this,
          &GenerationDetailView::refresh);
  connect(&service, &HistoryService::imagesOnDemandChanged, this, [this](const QString& id) {
    // Only the current generation's load matters here. The loads that loadNeighbours() starts send
    // this signal too, and this check keeps them from starting neighbours of their own.
    if (!m_presented || id != m_currentId) return;
    m_loadEnded = !history().isLoadingImagesOnDemand(id);
    refresh();
    // The neighbours wait until the current generation's own load has ended, so they don't compete
    // with the pictures the user is waiting for.
    if (m_loadEnded) loadNeighbours();
  });
  // Comes last, because it lays out and fills the widgets built above.
  present(generationId);
}

// Covers a dialog destroyed without being closed through done().
GenerationDetailView::~GenerationDetailView() { uninstall(); }

void GenerationDetailView::present(const QString& generationId) {
  // Laid out before it shows, the first time too: its pictures' copies are asked for at their
  // size as they are set, and are made while the window maps rather than after its first paint.
  ensurePolished();
  layout()->activate();
  // Called directly, because a hidden widget gets its resize event only when it is shown, which
  // would leave the children unplaced until then.
  layoutImageArea();
  // Opened for a generation the list no longer holds, it shows the newest one.
  const auto& list = history().generations();
  m_currentGenerationIndex = generationdetail::indexOf(list, generationId).value_or(0);
  // False only for an empty list, where the fallback index 0 is already past the end.
  m_hasGeneration = m_currentGenerationIndex < list.size();
  m_currentId = m_hasGeneration ? list[m_currentGenerationIndex].id.value_or(QString()) : QString();
  showImagesOf(m_currentId);
  m_currentImageIndex = 0;
  m_hoveredInputImageIndex.reset();
  m_lastViewedGenerationId.clear();
  m_toast->dismiss();
  // Must precede refresh(), which does nothing until this is set. No load is started here: without
  // loaded images the spinner stands until the history reports a change.
  m_presented = true;
  resetZoom();
  refresh();
}

QWidget* GenerationDetailView::buildTopBar() {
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

  m_zoomControl = new ZoomControl(bar);
  m_zoomControl->setObjectName(QStringLiteral("zoomControl"));
  connect(m_zoomControl, &ZoomControl::zoomScaleChanged, this, &GenerationDetailView::setZoomScale);
  row->addWidget(m_zoomControl);
  // This stretch and the one after the date share the free width equally, which holds the date and
  // counter midway between the controls and the actions.
  row->addStretch(1);

  auto* info = new QWidget(bar);
  auto* lines = new QVBoxLayout(info);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  m_date = new StyledLabel(QString(), 13, QFont::Medium, StyledLabel::Tone::primary, info);
  m_date->setObjectName(QStringLiteral("dateLabel"));
  m_date->setAlignment(Qt::AlignCenter);
  m_counter = new StyledLabel(QString(), 11, QFont::Normal, StyledLabel::Tone::secondary, info);
  m_counter->setObjectName(QStringLiteral("counter"));
  m_counter->setAlignment(Qt::AlignCenter);
  lines->addWidget(m_date);
  lines->addWidget(m_counter);
  row->addWidget(info);
  row->addStretch(1);

  auto* actions = new CapsuleRow(12, 6, 14, bar);
  actions->setObjectName(QStringLiteral("actionCapsule"));
  // The buttons appear in the order of the calls below. Each is found by its object name and runs
  // one member function without arguments.
  const auto action = [&](const QString& symbol, const QString& name,
                          void (GenerationDetailView::*slot)()) {
    auto* button = new ActionButton(symbol, std::nullopt, actions);
    button->setObjectName(name);
    connect(button, &QAbstractButton::clicked, this, slot);
    actions->row()->addWidget(button);
  };
  action(QStringLiteral("trash"), QStringLiteral("deleteButton"),
         &GenerationDetailView::confirmDelete);
  actions->row()->addWidget(new ActionDivider(actions), 0, Qt::AlignVCenter);
  action(QStringLiteral("link"), QStringLiteral("copyLinkButton"), &GenerationDetailView::copyURL);
  action(QStringLiteral("square.and.arrow.up"), QStringLiteral("shareButton"),
         &GenerationDetailView::share);
  action(QStringLiteral("arrow.down.circle"), QStringLiteral("downloadButton"),
         &GenerationDetailView::download);
  action(QStringLiteral("arrow.uturn.backward.circle"), QStringLiteral("restoreButton"),
         &GenerationDetailView::restoreToPlayground);
  row->addWidget(actions);
  return bar;
}

// The children overlap and so have no layout; layoutImageArea() places them whenever the filter
// installed here sees the area resized. It touches all of them, so a new child must be made in
// this method before it is placed there.
QWidget* GenerationDetailView::buildImageArea() {
  m_imageArea = new QWidget(this);
  m_imageArea->setObjectName(QStringLiteral("imageArea"));
  m_imageArea->installEventFilter(this);

  m_imageView = new ZoomableScrollImageView(m_imageArea);
  m_imageView->setObjectName(QStringLiteral("imageView"));
  m_imageView->setDragDistance(5);
  connect(m_imageView, &ZoomableScrollImageView::zoomScaleChanged, this,
          &GenerationDetailView::setZoomScale);
  connect(m_imageView, &ZoomableScrollImageView::imageDragStarted, this,
          &GenerationDetailView::startDrag);

  auto* preview = new FittedImageView(m_imageArea);
  preview->setObjectName(QStringLiteral("inputPreview"));
  m_inputPreview = preview;

  m_spinner = new BusyIndicator(30, m_imageArea);
  m_spinner->setObjectName(QStringLiteral("spinner"));
  m_loadFailed = new StyledLabel(generationdetail::kImagesFailedText, 13, QFont::Normal,
                                 StyledLabel::Tone::secondary, m_imageArea);
  m_loadFailed->setObjectName(QStringLiteral("loadFailed"));
  m_loadFailed->setAlignment(Qt::AlignCenter);
  m_loadFailed->setWordWrap(true);
  m_loadFailed->hide();

  auto* previous = new NavigationStrip(QStringLiteral("chevron.left"), true, m_imageArea);
  previous->setObjectName(QStringLiteral("previousStrip"));
  previous->button()->setObjectName(QStringLiteral("previousButton"));
  connect(previous->button(), &QAbstractButton::clicked, this,
          &GenerationDetailView::showPreviousGeneration);
  m_previousStrip = previous;
  auto* next = new NavigationStrip(QStringLiteral("chevron.right"), false, m_imageArea);
  next->setObjectName(QStringLiteral("nextStrip"));
  next->button()->setObjectName(QStringLiteral("nextButton"));
  connect(next->button(), &QAbstractButton::clicked, this,
          &GenerationDetailView::showNextGeneration);
  m_nextStrip = next;
  // Above the picture, once: raising them again on every history signal repainted the picture
  // beneath them each time.
  m_previousStrip->raise();
  m_nextStrip->raise();
  return m_imageArea;
}

// Picture and input preview both fill the area, since only one of them is visible at a time. The
// failure message keeps clear of the strips: in an area 800 wide it runs from 120 to 680.
void GenerationDetailView::layoutImageArea() {
  const QRect area = m_imageArea->rect();
  m_imageView->setGeometry(area);
  m_inputPreview->setGeometry(area);
  m_spinner->move(area.center() - QPoint(m_spinner->width() / 2, m_spinner->height() / 2));
  m_loadFailed->setGeometry(area.adjusted(kStripWidth, 0, -kStripWidth, 0));
  m_previousStrip->setGeometry(0, 0, kStripWidth, area.height());
  m_nextStrip->setGeometry(area.width() - kStripWidth, 0, kStripWidth, area.height());
}

// ---- what is shown ----

std::optional<GenerationItem> GenerationDetailView::currentGeneration() const {
  if (!m_hasGeneration) return std::nullopt;
  const auto& list = history().generations();
  // The list can shrink before followList() has corrected the index, so the bounds are checked at
  // every call. The result is a copy and stays valid when the list changes.
  if (m_currentGenerationIndex < 0 || m_currentGenerationIndex >= list.size()) return std::nullopt;
  return list[m_currentGenerationIndex];
}

QList<QImage> GenerationDetailView::currentImages() const {
  return entryOf(history().loadedImages(), currentGeneration());
}

QList<QImage> GenerationDetailView::currentInputImages() const {
  return entryOf(history().loadedInputImages(), currentGeneration());
}

bool GenerationDetailView::hasNextGeneration() const {
  // The size is signed, so an empty list gives -1 here and the answer is no.
  return m_hasGeneration && m_currentGenerationIndex < history().generations().size() - 1;
}

bool GenerationDetailView::isShowingImage() const {
  const qsizetype count = currentImages().size();
  return m_currentImageIndex >= 0 && m_currentImageIndex < count;
}

// The id says which generation is shown and the index is only its present place. When a new
// generation arrives at the front, the one at index 3 is found again at 4 and stays on screen.
void GenerationDetailView::followList() {
  if (!m_presented || !m_hasGeneration) return;
  const auto& list = history().generations();
  const auto index = generationdetail::indexOf(list, m_currentId);
  if (!index) {
    // Gone from the history (deleted elsewhere, or signed out): never show another in its place.
    m_hasGeneration = false;
    refresh();
    if (m_deleteAlert) m_deleteAlert->reject();
    reject();
    return;
  }
  m_currentGenerationIndex = *index;
  refresh();
}

// The one place where the state reaches the widgets. It reads everything from the history again,
// so it may be called at any time and as often as needed; callers only have to set their fields
// first.
void GenerationDetailView::refresh() {
  if (!m_presented) return;
  const auto generation = currentGeneration();
  const QList<QImage> images = currentImages();
  const QList<QImage> inputs = currentInputImages();
  // An index beyond the images counts as nothing to show, which also covers images that are not
  // loaded yet.
  const bool showing = m_currentImageIndex >= 0 && m_currentImageIndex < images.size();
  const bool hoveringInput =
      showing && m_hoveredInputImageIndex && *m_hoveredInputImageIndex < inputs.size();

  if (showing) {
    m_imageView->setImage(images[m_currentImageIndex]);
    // Made ready with the same picture and size that startDrag() asks for, so the drag need not
    // wait for scaling.
    dragpicture::prepare(images[m_currentImageIndex], kDragThumbnail);
    // Set again after the picture, so another variation appears at the zoom the dialog holds.
    m_imageView->setZoomScale(m_zoomScale);
  }
  if (hoveringInput)
    static_cast<FittedImageView*>(m_inputPreview)->setImage(inputs[*m_hoveredInputImageIndex]);
  m_imageView->setVisible(showing && !hoveringInput);
  m_inputPreview->setVisible(hoveringInput);
  // A load that ended without the images says so; the spinner is only for one still running.
  const bool failed = !showing && m_hasGeneration && m_loadEnded;
  m_spinner->setVisible(!showing && !failed);
  m_loadFailed->setVisible(failed);
  // Both strips go while no image is shown. The arrow keys do not depend on them and still move to
  // another generation.
  m_previousStrip->setVisible(showing && m_hasGeneration && m_currentGenerationIndex >= 1);
  m_nextStrip->setVisible(showing && hasNextGeneration());

  const QString date = generation && generation->generatedAt
                           ? generationdetail::dateText(*generation->generatedAt)
                           : QString();
  m_date->setText(date);
  m_date->setVisible(!date.isEmpty());
  // Counts from one: index 1 of four images reads "2 of 4". A single image gets no counter.
  const QString counter =
      images.size() >= 2 && showing
          ? QStringLiteral("%1 of %2").arg(m_currentImageIndex + 1).arg(images.size())
          : QString();
  m_counter->setText(counter);
  m_counter->setVisible(!counter.isEmpty());

  m_sidebar->setContent({generation, showing ? images : QList<QImage>(), m_currentImageIndex,
                         inputs, m_hoveredInputImageIndex});
  Q_EMIT shownChanged();
}

// ---- zoom and navigation ----

void GenerationDetailView::setZoomScale(qreal zoom) {
  m_zoomScale = zoom;
  m_zoomControl->setZoomScale(zoom);
  m_imageView->setZoomScale(zoom);
}

// Takes the index unchecked; refresh() shows no image for one out of range. A click on the
// variation already shown stops at the comparison.
void GenerationDetailView::setCurrentImageIndex(int index) {
  if (index == m_currentImageIndex) return;
  m_currentImageIndex = index;
  refresh();
}

void GenerationDetailView::setHoveredInputImageIndex(std::optional<int> index) {
  if (index == m_hoveredInputImageIndex) return;
  m_hoveredInputImageIndex = index;
  refresh();
}

// The index must lie within the list, which both callers check first. The images are registered as
// shown before their load is asked for, and refresh() comes before the load so that pictures
// already held appear at once.
void GenerationDetailView::moveToGeneration(int index) {
  const auto& list = history().generations();
  m_currentGenerationIndex = index;
  m_currentId = list[index].id.value_or(QString());
  showImagesOf(m_currentId);
  m_currentImageIndex = 0;
  m_hoveredInputImageIndex.reset();
  resetZoom();
  m_lastViewedGenerationId = m_currentId;
  refresh();
  // Already on its way as a neighbour: a second load would fetch and decode it all again.
  if (!history().isLoadingImagesOnDemand(m_currentId)) history().loadImagesOnDemand(list[index]);
}

void GenerationDetailView::showImagesOf(const QString& generationId) {
  // Whatever is known about a load belongs to the generation before, so the new one starts with
  // the spinner and not with the failure message.
  m_loadEnded = false;
  // The grids' loads behind the detail never push out what it shows.
  history().setImagesShown(this,
                           generationId.isEmpty() ? QSet<QString>() : QSet<QString>{generationId});
}

void GenerationDetailView::loadNeighbours() {
  if (!m_hasGeneration) return;
  HistoryService& service = history();
  const auto& list = service.generations();
  // The next one first: the arrow keys walk on through the history.
  for (const int index : {m_currentGenerationIndex + 1, m_currentGenerationIndex - 1}) {
    if (index < 0 || index >= list.size() || !list[index].id) continue;
    const QString& id = *list[index].id;
    // Loaded or already loading neighbours are passed over, so walking through the history asks
    // for each picture set no more often than needed.
    if (service.loadedImages().contains(id) || service.isLoadingImagesOnDemand(id)) continue;
    service.loadImagesOnDemand(list[index]);
  }
}

void GenerationDetailView::showPreviousGeneration() {
  if (!m_hasGeneration || m_currentGenerationIndex <= 0) return;
  moveToGeneration(m_currentGenerationIndex - 1);
}

// Used by the strip's button and the right arrow key alike, so both ask for the next page in time.
void GenerationDetailView::showNextGeneration() {
  if (!hasNextGeneration()) return;
  moveToGeneration(m_currentGenerationIndex + 1);
  // Counts the shown generation too. With 50 loaded, index 35 leaves 15 and asks for the next
  // page, while index 34 leaves 16 and does not.
  const qsizetype remaining = history().generations().size() - m_currentGenerationIndex;
  if (remaining <= generationdetail::kPagingThreshold && history().hasMoreGenerations())
    history().loadNextPage();
}

// ---- keys ----

void GenerationDetailView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window can get more than one show event, for instance when it comes back from being
  // minimised. The setup runs once until uninstall() clears the flag, so the image index isn't
  // reset in the middle of use.
  if (!m_keysInstalled) {
    m_keysInstalled = true;
    m_currentImageIndex = 0;
    // Installed on the application, since a key press goes to the widget with the focus and the
    // dialog itself would not see it first.
    qApp->installEventFilter(this);
    logLine(QStringLiteral("✅ Keyboard shortcuts activated"));
    refresh();
  }
  // Once shown, no control keeps the keys: the dialog takes them for its own table.
  QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

// Called by done() and again by the destructor; the flag makes the second call do nothing.
void GenerationDetailView::uninstall() {
  if (!m_keysInstalled) return;
  m_keysInstalled = false;
  qApp->removeEventFilter(this);
  logLine(QStringLiteral("🧹 Keyboard shortcuts deactivated"));
}

// Serves two installations: on the image area for its resizing and on the application for the
// keys. Returning true keeps the key from the widget it was meant for.
bool GenerationDetailView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_imageArea && event->type() == QEvent::Resize) layoutImageArea();
  // The application's filter also sees events of objects that are not widgets; the type check
  // keeps the cast below valid.
  if (event->type() == QEvent::KeyPress && m_keysInstalled && watched->isWidgetType()) {
    // Only keys typed into this dialog while it is the active window; the alert, the share
    // menu and every other window keep theirs.
    auto* target = static_cast<QWidget*>(watched);
    // A dialog opened on top of this one is a window of its own, so window() differs for the
    // widgets in it.
    if (target->window() == this && QApplication::activeWindow() == this)
      return handleKey(static_cast<QKeyEvent*>(event));
  }
  return QDialog::eventFilter(watched, event);
}

// Returns true for the keys it takes, even when an arrow has nowhere to go, so that arrows and
// Space never reach a button or scroll area underneath. Other keys return false and go on to their
// widget.
bool GenerationDetailView::handleKey(QKeyEvent* event) {
  // A modifier pressed on its own is no key of the table (Shift-Space acts as Space).
  switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
      return false;
    default:
      break;
  }
  logLine(QStringLiteral("⌨️ Key pressed: ") + QString::number(event->key()));
  const qsizetype count = currentImages().size();
  // Used only in the log lines of the two arrow keys.
  const QString multiple = count < 2 ? QStringLiteral("false") : QStringLiteral("true");
  switch (event->key()) {
    case Qt::Key_Space:
      logLine(QStringLiteral("␣ Space - Closing modal"));
      reject();
      return true;
    case Qt::Key_Escape:
      logLine(QStringLiteral("⎋ Escape - Closing modal"));
      reject();
      return true;
    case Qt::Key_Left:
      logLine(QStringLiteral("⬅️ Left arrow - Multiple: %1, Index: %2")
                  .arg(multiple)
                  .arg(m_currentImageIndex));
      // Variations come before generations. With four images, Left at index 2 shows index 1; at
      // index 0 it goes to the previous generation, which opens at its first image and not its
      // last.
      if (count > 1 && m_currentImageIndex > 0) {
        setCurrentImageIndex(m_currentImageIndex - 1);
        logLine(QStringLiteral("   → Switched to variation %1").arg(m_currentImageIndex + 1));
      } else if (m_hasGeneration && m_currentGenerationIndex >= 1) {
        showPreviousGeneration();
        logLine(QStringLiteral("   → Previous generation"));
      }
      return true;
    case Qt::Key_Right:
      logLine(QStringLiteral("➡️ Right arrow - Multiple: %1, Index: %2")
                  .arg(multiple)
                  .arg(m_currentImageIndex));
      // The mirror of Left: from index 3 of four images the next press opens the next generation
      // at index 0.
      if (count > 1 && m_currentImageIndex < count - 1) {
        setCurrentImageIndex(m_currentImageIndex + 1);
        logLine(QStringLiteral("   → Switched to variation %1").arg(m_currentImageIndex + 1));
      } else if (hasNextGeneration()) {
        showNextGeneration();
        logLine(QStringLiteral("   → Next generation"));
      }
      return true;
    default:
      return false;
  }
}

// accept() and reject() both end here, so the clean-up holds for every way of closing through
// them. The keys go first, then an open alert, so neither acts on a dialog that is closing.
void GenerationDetailView::done(int result) {
  uninstall();
  if (m_deleteAlert) m_deleteAlert->reject();
  QDialog::done(result);
  // Cleared before the pictures are dropped, so a later signal of the history can't make refresh()
  // set them again.
  m_presented = false;
  // An empty id withdraws this dialog's claim, so the history no longer keeps any images for it.
  showImagesOf(QString());
  // Closed, it keeps none of the pictures alive: the history may let them go meanwhile.
  m_imageView->setImage(QImage());
  static_cast<FittedImageView*>(m_inputPreview)->setImage(QImage());
  m_sidebar->setContent({});
}

void GenerationDetailView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), SettingsManager::appBackground().resolved(this));
}

// ---- toast ----

void GenerationDetailView::presentToast(const QString& message,
                                        const std::optional<QString>& filePath) {
  m_toast->showToast(message, filePath);
}

// ---- actions ----

namespace {

// Looks the item up in the history at the moment of the action, so an action works on the image
// then shown. The result is none while the images are not loaded.
std::optional<GeneratedImageItem> shownItem(const std::optional<GenerationItem>& g, int index) {
  if (!g) return std::nullopt;
  return generationdetail::shownItem(history(), *g, index);
}

}  // namespace

void GenerationDetailView::copyURL() {
  const auto item = shownItem(currentGeneration(), m_currentImageIndex);
  // Also taken when the images are not loaded, because there is no item then even if the
  // generation has URLs.
  if (!item || !item->url) {
    logLine(QStringLiteral("❌ No URL available for current image"));
    presentToast(QStringLiteral("No URL available"));
    return;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(*item->url);
  // The address passes through loggableAddress() for the log, while the clipboard gets it whole.
  logLine(QStringLiteral("✅ URL copied to clipboard: ") +
          platform::Browser::loggableAddress(QUrl(*item->url)));
  presentToast(QStringLiteral("Copied URL"));
}

void GenerationDetailView::share() {
  const auto item = shownItem(currentGeneration(), m_currentImageIndex);
  if (!item) return;
  const auto point = [](const QPoint& p) {
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
  };
  QWidget* window = this->window();
  const QPoint pointer = QCursor::pos();
  logLine(QStringLiteral("📤 Mouse (screen): ") + point(pointer));
  // The window's own frame, title bar included, then its content.
  logLine(QStringLiteral("📤 Window point: ") + point(pointer - window->frameGeometry().topLeft()));
  const QPoint inView = window->mapFromGlobal(pointer);
  logLine(QStringLiteral("📤 View point: ") + point(inView));
  // A small square centred on the pointer; the menu opens below it.
  const QRect anchor(inView - QPoint(14, 14), QSize(28, 28));
  logLine(QStringLiteral("📤 Picker rect: (%1, %2, %3, %4)")
              .arg(anchor.x())
              .arg(anchor.y())
              .arg(anchor.width())
              .arg(anchor.height()));
  platform::ShareItem shared;
  // shownItem() sets the image on every item it returns, so this value is present. Bytes and URL
  // may be missing and become empty.
  shared.image = *item->image;
  shared.bytes = item->imageData.value_or(QByteArray());
  shared.url = item->url.value_or(QString());
  // Needs shared.url, which must therefore be set first: the extension is derived from it.
  shared.fileName = ResultImageFiles::fileName(QDateTime::currentDateTime(),
                                               ResultImageFiles::extensionForURL(shared.url));
  // The modal's toast has no error kind; a failure reads as one by its words.
  platform::ShareMenu::popup({shared},
                             window->mapToGlobal(anchor.topLeft() + QPoint(0, anchor.height())),
                             this, [this](const QString& message, bool) { presentToast(message); });
}

void GenerationDetailView::confirmDelete() {
  // One alert at a time: pressing the button again while it is open does nothing.
  if (m_deleteAlert) return;
  auto* alert = new ConfirmationAlert(
      QStringLiteral("Delete Generation?"),
      QStringLiteral("This generation will be permanently deleted. This action cannot be undone."),
      QStringLiteral("Delete"), this);
  alert->setObjectName(QStringLiteral("deleteAlert"));
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->actionButton()->setObjectName(QStringLiteral("confirmDeleteButton"));
  // The alert deletes the generation it was opened for, wherever the list has moved it since.
  const QString target = m_currentId;
  const bool hasTarget = m_hasGeneration;
  connect(alert, &QDialog::accepted, this, [this, target, hasTarget] {
    // deleteGeneration() acts on the current generation, so it may run only while that is still
    // the one the alert was opened for. Two empty ids would match here and are turned away there.
    if (!hasTarget || target != m_currentId) return;
    deleteGeneration();
  });
  m_deleteAlert = alert;
  // Returns at once; the answer arrives through the accepted signal.
  alert->open();
}

// Checks the id and the signed-in user before closing, so those failures can still be told in a
// toast with the dialog left open.
void GenerationDetailView::deleteGeneration() {
  logLine(QStringLiteral("🗑️ Deleting generation..."));
  const auto generation = currentGeneration();
  if (!generation || !generation->id || generation->id->isEmpty()) {
    logLine(QStringLiteral("❌ No generation ID"));
    presentToast(QStringLiteral("Failed to delete"));
    return;
  }
  backend::Identity* identity = AppContext::current().backend().identity();
  // No identity service and no signed-in user are treated alike.
  const auto user = identity ? identity->currentUser() : std::nullopt;
  if (!user) {
    logLine(QStringLiteral("❌ No user logged in"));
    presentToast(QStringLiteral("Not authenticated"));
    return;
  }
  const QString id = *generation->id;
  // Closed before the backend answers; the entry leaves the list with the deletion.
  accept();
  history().deleteGeneration(user->uid, id, nullptr,
                             [](const std::optional<backend::Error>& error) {
                               if (error)
                                 logLine(QStringLiteral("❌ Failed to delete generation: ") +
                                         error->localizedDescription());
                               else
                                 logLine(QStringLiteral("✅ Generation deleted"));
                             });
}

void GenerationDetailView::download() {
  const auto item = shownItem(currentGeneration(), m_currentImageIndex);
  if (!item) {
    logLine(QStringLiteral("❌ No image available to download"));
    return;
  }
  // The save gets the whole item, with its bytes and URL where known. The written path goes into
  // the toast along with the message.
  ResultImageFiles::saveToDownloads(
      *item, QDateTime::currentDateTime(), this,
      [this](const platform::FileWriteResult& saved) {
        if (saved.ok()) presentToast(QStringLiteral("Downloaded"), saved.path);
      },
      QStringLiteral("✅ History detail image downloaded: "));
}

// Returns an object in every case, empty when there is no image or the copy could not be written,
// and the caller takes it over. The copy is written before the drag begins, as its path is what
// the drag carries.
QMimeData* GenerationDetailView::dragItemProvider() {
  auto* mime = new QMimeData;
  const auto item = shownItem(currentGeneration(), m_currentImageIndex);
  if (!item) return mime;
  const platform::FileWriteResult copy =
      ResultImageFiles::writeDragCopy(*item, QStringLiteral("Pictavo_"));
  if (!copy.ok()) {
    logLine(QStringLiteral("❌ Failed to write temp file: ") + copy.error);
    return mime;
  }
  logLine(QStringLiteral("🎯 History modal drag started: ") + QFileInfo(copy.path).fileName());
  mime->setUrls({QUrl::fromLocalFile(copy.path)});
  return mime;
}

void GenerationDetailView::startDrag() {
  if (!isShowingImage()) return;
  QMimeData* mime = dragItemProvider();
  // Read before the data is handed to the drag, so the clean-up does not depend on that object
  // still existing.
  const QList<QUrl> urls = mime->urls();
  QDrag* drag = filedrag::make(
      this, mime, dragpicture::picture(currentImages().at(m_currentImageIndex), kDragThumbnail),
      kDragThumbnail);
  // The copy outlives the exchange a little, for a drop target that reads it late.
  filedrag::run(drag, Qt::CopyAction, Qt::CopyAction, m_runDrag,
                [schedule = m_scheduleCleanup, urls] {
                  for (const QUrl& url : urls)
                    schedule(kDragCopyLifetimeMs, [path = url.toLocalFile()] {
                      platform::PrivateTempFolder::shared().remove(path);
                      logLine(QStringLiteral("🗑️ History modal temp file cleaned up"));
                    });
                });
}

void GenerationDetailView::setCleanupScheduler(CleanupScheduler scheduler) {
  // An empty function is ignored, so there is a callable scheduler at every drag.
  if (scheduler) m_scheduleCleanup = std::move(scheduler);
}

void GenerationDetailView::restoreToPlayground() {
  logLine(QStringLiteral("🔄 Restoring generation to playground..."));
  const auto generation = currentGeneration();
  if (!generation) return;
  // Refers to the local copy and not to the history's list, so it is still valid for the last log
  // line after accept().
  const GenerationItem& g = *generation;
  std::optional<AIModel> model;
  // The model is looked up by its id among those available now. Without a match nothing has been
  // created yet, and the dialog stays open with the toast.
  for (const AIModel& m : m_workspace.availableModels())
    if (m.id == g.modelId) {
      model = m;
      break;
    }
  if (!model) {
    logLine(QStringLiteral("❌ Model not found: ") + g.modelId);
    presentToast(QStringLiteral("Model not found"));
    return;
  }
  // May return null. Everything below writes to the new session, so this has to be settled first.
  ModelSession* session = m_workspace.addSession(*model, true);
  if (!session) {
    logLine(QStringLiteral("❌ Failed to create new session"));
    presentToast(QStringLiteral("Failed to create session"));
    return;
  }
  session->setPrompt(g.prompt);
  // Restores only pictures the history holds already; no load is started, and without them the
  // session gets its prompt and settings alone.
  if (g.id && history().loadedInputImages().contains(*g.id)) {
    const QList<QImage> inputs = history().loadedInputImages().value(*g.id);
    session->setInputImages(InputImage::fromPictures(inputs));
    logLine(QStringLiteral("✅ %1 input images restored from cache").arg(inputs.size()));
  }
  if (g.id && history().loadedImages().contains(*g.id)) {
    const QList<QImage> images = history().loadedImages().value(*g.id);
    QList<GeneratedImageItem> items;
    for (int i = 0; i < images.size(); ++i) {
      // The index comes from the same list that shownItem() checks against, so an item is present
      // for each.
      auto item = shownItem(generation, i);
      // shownItem() gives every image the generation's id, so four images would share one; a new
      // id for each keeps them apart in the session.
      item->id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
      item->isLoading = false;
      items.append(*item);
    }
    session->setGeneratedImages({});
    session->setGeneratedImages(items);
    logLine(QStringLiteral("✅ %1 output images restored from cache").arg(images.size()));
  }
  // A missing count means one image, as in restoreSummary().
  session->setVariationCount(g.numImages.value_or(1));
  // A missing ratio or resolution leaves the session's own setting untouched.
  if (g.aspectRatio) {
    session->setSelectedAspectRatio(*g.aspectRatio);
    logLine(QStringLiteral("✅ Aspect ratio restored: ") + *g.aspectRatio);
  } else {
    logLine(QStringLiteral("⚠️ No aspect ratio found in generation, using default"));
  }
  if (g.resolution) {
    session->setSelectedResolution(*g.resolution);
    logLine(QStringLiteral("✅ Resolution restored: ") + *g.resolution);
  } else {
    logLine(QStringLiteral("⚠️ No resolution found in generation, using default"));
  }
  // Read, changed and written back, so the fields not named here keep their values.
  GenerationMetadata metadata = session->metadata();
  metadata.generationTime = 0;
  metadata.lastGenerationCreditCost = g.creditCost;
  session->setMetadata(metadata);
  logLine(QStringLiteral("✅ Credit cost restored: %1 credits").arg(g.creditCost));
  // Selected only when fully filled, and before the dialog closes, so the restored session is the
  // one found behind it.
  m_workspace.selectSession(session);
  accept();
  logLine(QStringLiteral("✅ Generation restored: ") + generationdetail::restoreSummary(g));
}
