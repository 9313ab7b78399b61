/*
 * Shows the options of the current dropdown in a child widget that covers its parent, driven by
 * the signals of DropdownOverlayManager. A change of isShowing runs showingChanged, which builds
 * the rows, places the list and starts the fade; other changes while the list is open go through
 * rebuild and layoutList. A row's callback reports the choice to the manager through selectOption,
 * and Escape or a press on the backdrop asks the manager to hide. Closing takes effect when the
 * manager's signal comes back, and the widget stays visible until the fade-out has finished.
 */
#include "workspace/GlobalDropdownOverlay.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/SoftShadow.h"
#include "services/SettingsManager.h"
#include "workspace/DropdownMenuItem.h"
#include "workspace/DropdownOverlayManager.h"
#include "workspace/DropdownPainting.h"

namespace {

// Black at 0.15, blurred over 8, 4 down; painted by the overlay beneath the list.
constexpr softshadow::Look kShadow{dropdownpainting::kCornerRadius, 8, 4, 0.15};

// The list's box: control background with a hairline border; the overlay paints its shadow.
class ListPanel : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    dropdownpainting::drawBox(painter, QRectF(rect()), dropdownpainting::controlBackground(this),
                              SettingsManager::hairlineBorder().resolved(this));
  }
};

}  // namespace

GlobalDropdownOverlay::GlobalDropdownOverlay(QWidget* parent, DropdownOverlayManager* manager)
    : QWidget(parent),
      m_manager(manager ? manager : &DropdownOverlayManager::shared()),
      m_list(new ListPanel(this)),
      m_scroll(new QScrollArea(m_list)),
      m_content(new QWidget),
      m_rows(new QVBoxLayout(m_content)),
      m_fade(new QGraphicsOpacityEffect(this)),
      m_fadeAnimation(new QPropertyAnimation(m_fade, "opacity", this)) {
  m_rows->setContentsMargins(0, kListPadding, 0, kListPadding);
  m_rows->setSpacing(0);
  // Ties the content's minimum height to its rows, so that a long list scrolls instead of being
  // squeezed into the viewport.
  m_rows->setSizeConstraint(QLayout::SetMinAndMaxSize);
  m_scroll->setWidget(m_content);
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_scroll->viewport()->setAutoFillBackground(false);
  // Must come after setWidget, which turns the background fill on for the widget it is given; a
  // filled background would cover the box that ListPanel paints.
  m_content->setAutoFillBackground(false);

  // The fade is the only graphics effect here, and only while it runs: at rest the rows paint
  // and scroll as plain widgets.
  setGraphicsEffect(m_fade);
  m_fade->setEnabled(false);
  // Runs when a fade reaches its end, not when stop() cuts it short. The manager is asked again
  // because the same animation serves both directions, and a finished fade-in must leave the
  // overlay visible.
  connect(m_fadeAnimation, &QPropertyAnimation::finished, this, [this] {
    m_fade->setEnabled(false);
    if (m_manager && !m_manager->isShowing()) QWidget::hide();
  });
  // The parent is watched for its resizes, which eventFilter copies to the overlay.
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  connect(m_manager, &DropdownOverlayManager::isShowingChanged, this,
          &GlobalDropdownOverlay::showingChanged);
  // While the list is closed these changes can be ignored, since showingChanged rebuilds the rows
  // from the manager on the next opening.
  for (auto signal :
       {&DropdownOverlayManager::optionsChanged, &DropdownOverlayManager::selectedValueChanged,
        &DropdownOverlayManager::triggerFrameChanged,
        &DropdownOverlayManager::activeDropdownIdChanged})
    connect(m_manager, signal, this, [this] {
      if (m_manager->isShowing()) rebuild();
    });
  // An explicit hide keeps the overlay hidden when the parent is shown, which would otherwise show
  // its children too.
  QWidget::hide();
  // The manager may have opened a list before this overlay existed, in which case no signal is
  // coming.
  if (m_manager->isShowing()) showingChanged();
}

void GlobalDropdownOverlay::showingChanged() {
  // Stopping first lets a list that is reopened or closed in the middle of a fade turn round
  // without the finished handler hiding it.
  m_fadeAnimation->stop();
  m_fade->setEnabled(true);
  if (m_manager->isShowing()) {
    // Escape closes the open list, wherever the focus is in this window.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    // Undoes what the last fade-out set; without this the backdrop and the rows would let clicks
    // through.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    if (parentWidget()) setGeometry(parentWidget()->rect());
    rebuild();
    QWidget::show();
    raise();
    m_fadeAnimation->setDuration(120);
    m_fadeAnimation->setEasingCurve(QEasingCurve::OutCubic);
    m_fadeAnimation->setStartValue(m_fade->opacity() < 1.0 && isVisible() ? m_fade->opacity()
                                                                          : 0.0);
    m_fadeAnimation->setEndValue(1.0);
  } else {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    // Fading out, it no longer takes clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_fadeAnimation->setDuration(100);
    m_fadeAnimation->setEasingCurve(QEasingCurve::OutCubic);
    m_fadeAnimation->setStartValue(m_fade->opacity());
    m_fadeAnimation->setEndValue(0.0);
  }
  m_fadeAnimation->start();
}

void GlobalDropdownOverlay::rebuild() {
  // takeAt gives up the layout item but not its widget, so both are disposed of here. The row goes
  // through deleteLater because its own callback may still be running when a change in the manager
  // leads here, and it is hidden at once because the deletion waits for the event loop.
  while (QLayoutItem* item = m_rows->takeAt(0)) {
    if (QWidget* row = item->widget()) {
      row->hide();
      row->deleteLater();
    }
    delete item;
  }
  const QString selected = m_manager->selectedValue();
  for (const QString& option : m_manager->options()) {
    auto* row = new DropdownMenuItem(
        option, option == selected, [this, option] { selectOption(option); }, m_content);
    m_rows->addWidget(row);
  }
  layoutList();
}

// Sizes the list to its rows, up to the maximum height that the manager's placement allows: rows
// of 200 with a maximum of 150 give a list of 150 that scrolls. The overlay's origin in its window
// is passed along so that the placement can be used in the overlay's own coordinates.
void GlobalDropdownOverlay::layoutList() {
  const QPointF origin = window() ? QPointF(mapTo(window(), QPoint(0, 0))) : QPointF();
  const DropdownListPlacement place =
      DropdownOverlayManager::placement(m_manager->triggerFrame(), origin, height());
  m_rows->activate();
  const int contentHeight = m_rows->sizeHint().height();
  const int listHeight = qMin(contentHeight, int(place.maxHeight));
  const QMargins room = softshadow::margins(kShadow);
  // The shadow lies outside the list and belongs to the overlay, so the overlay has to repaint it
  // around both the old frame and the new one.
  update(m_list->geometry().marginsAdded(room));
  m_list->setGeometry(qRound(place.x), qRound(place.y), kListWidth, listHeight);
  update(m_list->geometry().marginsAdded(room));
  // Inside the border, so that rows never paint over it.
  m_scroll->setGeometry(m_list->rect().adjusted(1, 0, -1, 0));
}

QRect GlobalDropdownOverlay::listGeometry() const { return m_list->geometry(); }

QList<QWidget*> GlobalDropdownOverlay::rows() const {
  QList<QWidget*> list;
  for (int i = 0; i < m_rows->count(); ++i)
    if (QWidget* row = m_rows->itemAt(i)->widget()) list.append(row);
  return list;
}

void GlobalDropdownOverlay::selectOption(const QString& option) {
  if (m_manager) m_manager->selectOption(option);
}

// Serves two installations: on the parent for as long as the overlay lives, and on the application
// while a list is open. The application filter sees events of every window, hence the check that
// the target is a widget in this one; a handled Escape is swallowed so that it does not also act
// on the focused widget.
bool GlobalDropdownOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && m_manager &&
      m_manager->isShowing()) {
    const auto* target = qobject_cast<QWidget*>(watched);
    if (target && target->window() == window()) {
      m_manager->hide();
      return true;
    }
  }
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    // The list stays where its trigger was measured; only its maximum height follows.
    if (m_manager && m_manager->isShowing()) layoutList();
  }
  return QWidget::eventFilter(watched, event);
}

void GlobalDropdownOverlay::paintEvent(QPaintEvent*) {
  // Invisible but there: the backdrop takes every click outside the list.
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 1));
  const QRect list = m_list->geometry();
  if (list.isEmpty()) return;
  const qreal dpr = devicePixelRatioF();
  // The blurred image depends on the list's size and the pixel ratio alone, so a list that merely
  // moves reuses it.
  if (m_shadowSize != list.size() || !qFuzzyCompare(m_shadow.devicePixelRatio(), dpr)) {
    m_shadow = softshadow::image(QSizeF(list.size()), kShadow, dpr);
    m_shadowSize = list.size();
  }
  const QMargins room = softshadow::margins(kShadow);
  painter.setOpacity(kShadow.opacity);
  painter.drawImage(QPointF(list.left() - room.left(), list.top() - room.top()), m_shadow);
}

void GlobalDropdownOverlay::mousePressEvent(QMouseEvent* event) {
  // A press on the list's frame that no row took must not close it.
  if (m_list->geometry().contains(event->position().toPoint())) return;
  if (m_manager) m_manager->hide();
}
