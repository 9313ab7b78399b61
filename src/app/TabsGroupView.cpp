/*
 * Lays out the strip of session tabs, with the plus button and, when not all tabs fit, an overflow
 * button. The workspace store owns the sessions and their order: clicks and drags here ask the
 * store for a change, and its signals lead back to rebuild, which matches the tab widgets to the
 * sessions and then calls relayout. That step alone places the widgets, from the tab width, the
 * first visible index and the drag offset. The strip paints the tab backgrounds itself, so a tab's
 * hover or position change needs a repaint of the strip.
 */
#include "app/TabsGroupView.h"

#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <cmath>

#include "app/ChromeStyleTab.h"
#include "platform/Log.h"
#include "platform/Symbols.h"
#include "services/AuthManager.h"
#include "services/SettingsManager.h"
#include "views/common/ChromeTabShape.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

namespace {

// Shortest text that reads back exactly, always with a fractional part (1000.0, 127.5).
QString decimalText(qreal value) {
  // Whole numbers come back without a point, so the fraction is added by hand.
  QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
  if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
  return text;
}

constexpr int kStripHeight = 44;

// A round symbol button of the strip: the symbol in the secondary colour, primary on a faint
// separator-coloured circle while hovered, both read from the palette as it paints.
class StripSymbolButton : public QToolButton {
 public:
  StripSymbolButton(const QString& symbol, qreal symbolSize, QWidget* parent)
      : QToolButton(parent), m_symbol(symbol), m_symbolSize(symbolSize) {
    setAutoRaise(true);
    // Makes Qt repaint the button when the pointer enters or leaves; paintEvent reads the hover
    // state only while painting.
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool hovered = underMouse() && isEnabled();
    if (hovered) {
      QColor circle = palette().color(QPalette::Mid);
      circle.setAlphaF(0.2f);
      painter.setPen(Qt::NoPen);
      painter.setBrush(circle);
      // The smaller side sets the circle: on the 24 x 32 overflow button it is 24 across and
      // starts 4 px from the top.
      const qreal edge = qMin(width(), height());
      painter.drawEllipse(QRectF((width() - edge) / 2, (height() - edge) / 2, edge, edge));
    }
    const QColor ink = palette().color(hovered ? QPalette::WindowText : QPalette::PlaceholderText);
    const int s = qRound(m_symbolSize);
    painter.drawPixmap(QPointF((width() - s) / 2.0, (height() - s) / 2.0),
                       Symbols::pixmap(m_symbol, QSize(s, s), ink, devicePixelRatioF()));
  }

 private:
  QString m_symbol;
  qreal m_symbolSize;
};

}  // namespace

TabsGroupView::TabsGroupView(WorkspaceStore& workspace, AuthManager& authManager, QWidget* parent)
    : QWidget(parent), m_workspace(workspace), m_authManager(authManager) {
  setObjectName(QStringLiteral("tabsGroupView"));
  setFixedHeight(kStripHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  m_plusButton = new StripSymbolButton(QStringLiteral("plus"), 15, this);
  m_plusButton->setObjectName(QStringLiteral("newTabButton"));
  m_plusButton->setToolTip(QStringLiteral("New Tab"));
  m_plusButton->setFixedSize(32, 32);
  connect(m_plusButton, &QToolButton::clicked, this,
          [this] { m_workspace.addSession(std::nullopt, false); });

  m_overflowButton = new StripSymbolButton(QStringLiteral("chevron.down"), 12, this);
  m_overflowButton->setObjectName(QStringLiteral("tabOverflowButton"));
  m_overflowButton->setToolTip(QStringLiteral("More Tabs"));
  m_overflowButton->setFixedSize(24, 32);
  connect(m_overflowButton, &QToolButton::clicked, this, &TabsGroupView::showOverflowMenu);

  connect(&m_workspace, &WorkspaceStore::sessionsChanged, this, &TabsGroupView::rebuild);
  connect(&m_workspace, &WorkspaceStore::activeSessionIDChanged, this, &TabsGroupView::rebuild);
  connect(&m_authManager, &AuthManager::isAuthenticatedChanged, this, &TabsGroupView::rebuild);
  rebuild();
}

// Shares the room left of the plus button equally and holds the result between the two limits. At
// the lower limit the tabs may need more room than there is, and visibleTabCount then decides how
// many show. Without tabs it returns the maximum, which also avoids a division by zero.
qreal TabsGroupView::tabWidth(qreal availableWidth, int tabCount, bool log) {
  if (tabCount < 1) return maxTabWidth;
  // The plus button keeps its room in every case, so it never disappears.
  const qreal raw = (availableWidth - plusButtonWidth) / tabCount;
  qreal width = raw;
  if (raw >= maxTabWidth)
    width = maxTabWidth;
  else if (raw <= minTabWidth)
    width = minTabWidth;
  if (log)
    pictavo::logLine(QStringLiteral("📏 Tab sizing: availableWidth=") + decimalText(availableWidth) +
                     QStringLiteral(", tabs=") + QString::number(tabCount) +
                     QStringLiteral(", finalWidth=") + decimalText(width));
  return width;
}

int TabsGroupView::visibleTabCount(qreal availableWidth, int tabCount, qreal tabWidth) {
  if (tabCount < 1 || tabWidth <= 0) return 0;
  const qreal room = availableWidth - plusButtonWidth;
  if (tabCount * tabWidth <= room) return tabCount;
  // Not all fit: the overflow button takes its place beside the plus button.
  const int fit = int(std::floor((room - overflowButtonWidth) / tabWidth));
  // At least one tab stays, even in a strip too narrow for it, so the active tab can always be
  // shown.
  return qBound(1, fit, tabCount);
}

// Held at zero, so a strip narrower than its inset gives no negative width.
qreal TabsGroupView::availableWidth() const { return qMax(0.0, width() - leadingInset); }

qreal TabsGroupView::currentTabWidth() const {
  return tabWidth(availableWidth(), int(m_tabs.size()), false);
}

// Brings the tab widgets in line with the store. A session that stays keeps its widget, so a tab
// being dragged survives the reordering that its own drag causes.
void TabsGroupView::rebuild() {
  const bool signedIn = m_authManager.isAuthenticated();
  // Signed out, the list is empty, so all tabs are removed below although the store may still hold
  // sessions.
  const QList<ModelSession*> sessions = signedIn ? m_workspace.sessions() : QList<ModelSession*>();

  // Keep the tab widgets of sessions that stay, in the store's order.
  QList<ChromeStyleTab*> kept;
  for (ModelSession* session : sessions) {
    ChromeStyleTab* tab = nullptr;
    for (ChromeStyleTab* existing : std::as_const(m_tabs))
      if (existing->session() == session) tab = existing;
    if (!tab) {
      tab = new ChromeStyleTab(*session, this);
      const QUuid id = session->id();
      tab->onSelect = [this, session] { m_workspace.selectSession(session); };
      tab->onClose = [this, id] { m_workspace.closeSession(id); };
      // The press only notes where it began. A drag starts in onMove, so a plain click does not
      // shift the tab.
      tab->onPress = [this, id](QPointF at) {
        m_pressedSessionID = id;
        m_pressPoint = at;
        m_dragStarted = false;
      };
      tab->onMove = [this, id](QPointF at) {
        if (m_pressedSessionID != id) return;
        const qreal dx = at.x() - m_pressPoint.x();
        // The 10 px are measured in all directions, while the drag itself uses the horizontal
        // part: a move of 8 right and 6 down is exactly 10 long and starts a drag with dx 8. Once
        // started, coming back within 10 px does not stop it.
        if (!m_dragStarted && QLineF(m_pressPoint, at).length() < 10) return;
        m_dragStarted = true;
        dragChanged(id, dx);
      };
      tab->onRelease = [this] {
        // Must come before the flag is cleared; a release without a drag needs no layout.
        if (m_dragStarted) dragEnded();
        m_pressedSessionID.reset();
        m_dragStarted = false;
      };
      // The tab's background is painted by the strip, so the strip has to repaint when the tab's
      // hover state changes.
      connect(tab, &ChromeStyleTab::hoverChanged, this, qOverload<>(&QWidget::update));
      tab->show();
    }
    kept.append(tab);
  }
  for (ChromeStyleTab* tab : std::as_const(m_tabs))
    if (!kept.contains(tab)) {
      // Hidden at once but deleted later: closing a tab can lead here from that tab's own onClose,
      // and its code must be able to finish.
      tab->hide();
      tab->deleteLater();
    }
  m_tabs = kept;

  const auto active = m_workspace.activeSessionID();
  for (ChromeStyleTab* tab : std::as_const(m_tabs))
    tab->setActive(active && *active == tab->sessionId());
  m_plusButton->setVisible(signedIn);
  // Called just for its log line; relayout works the width out again without logging, so the many
  // layouts of a drag do not fill the log.
  if (!m_tabs.isEmpty()) tabWidth(availableWidth(), int(m_tabs.size()));
  relayout();
}

// Places all tabs and both buttons. Everything that changes the width, the tabs, the active tab or
// the drag state has to end here.
void TabsGroupView::relayout() {
  const int n = int(m_tabs.size());
  const qreal w = currentTabWidth();
  m_visibleCount = visibleTabCount(availableWidth(), n, w);
  // Scroll so that the active tab stays in view.
  int activeIndex = -1;
  for (int i = 0; i < n; ++i)
    if (m_tabs[i]->isActive()) activeIndex = i;
  // After tabs were closed, the old scroll position may lie too far right: with 5 tabs left and 4
  // visible, the first visible index can be 1 at most.
  m_firstVisible = qBound(0, m_firstVisible, qMax(0, n - m_visibleCount));
  if (activeIndex >= 0) {
    if (activeIndex < m_firstVisible) m_firstVisible = activeIndex;
    // Scrolls just far enough: with 4 visible from index 0 and tab 6 active, the first index
    // becomes 3, and tabs 3 to 6 show.
    if (activeIndex >= m_firstVisible + m_visibleCount)
      m_firstVisible = activeIndex - m_visibleCount + 1;
  }

  qreal x = leadingInset;
  for (int i = 0; i < n; ++i) {
    ChromeStyleTab* tab = m_tabs[i];
    const bool visible = i >= m_firstVisible && i < m_firstVisible + m_visibleCount;
    tab->setVisible(visible);
    if (!visible) continue;
    tab->setTabWidth(w);
    const bool dragging = m_draggedSessionID && *m_draggedSessionID == tab->sessionId();
    // x keeps its fraction and each position is rounded from the running sum, so rounding errors
    // do not add up along the strip.
    tab->move(qRound(x + (dragging ? m_dragOffset : 0)), 0);
    if (dragging) tab->raise();
    // Advances by the full width for a dragged tab too, which keeps its slot open while the tab
    // itself moves with the pointer.
    x += w;
  }
  const bool overflow = m_visibleCount < n;
  m_overflowButton->setVisible(overflow && m_authManager.isAuthenticated());
  if (overflow) {
    m_overflowButton->move(qRound(x), (kStripHeight - m_overflowButton->height()) / 2);
    x += overflowButtonWidth;
  }
  // Invisible while a tab is dragged, but it keeps its place.
  m_plusButton->move(qRound(x + 4), (kStripHeight - m_plusButton->height()) / 2);
  m_plusButton->setVisible(m_authManager.isAuthenticated() && !m_draggedSessionID);
  m_plusButton->raise();
  update();
}

QList<QUuid> TabsGroupView::hiddenSessionIDs() const {
  QList<QUuid> hidden;
  for (int i = 0; i < m_tabs.size(); ++i)
    if (i < m_firstVisible || i >= m_firstVisible + m_visibleCount)
      hidden.append(m_tabs[i]->sessionId());
  return hidden;
}

void TabsGroupView::showOverflowMenu() {
  QMenu menu(this);
  for (ChromeStyleTab* tab : std::as_const(m_tabs)) {
    // Tabs whose session is gone are left out. The others are listed in strip order.
    if (!tab->session() || !hiddenSessionIDs().contains(tab->sessionId())) continue;
    QAction* item = menu.addAction(ChromeStyleTab::title(*tab->session()));
    ModelSession* session = tab->session();
    // Selecting the session makes its tab active, and the layout that follows scrolls it into
    // view.
    connect(item, &QAction::triggered, this,
            [this, session] { m_workspace.selectSession(session); });
  }
  // Blocks until the menu closes; the menu lives on the stack, so its items go when this method
  // returns.
  menu.exec(m_overflowButton->mapToGlobal(QPoint(0, m_overflowButton->height())));
}

// translation is the whole horizontal way since the press. m_dragBase holds the part already used
// up by swaps, and m_dragOffset the tab's distance from its present slot.
void TabsGroupView::dragChanged(const QUuid& sessionId, qreal translation) {
  const QList<ModelSession*> sessions = m_workspace.sessions();
  const int n = int(sessions.size());
  // A single tab has nothing to change places with, so it does not move at all.
  if (n < 2) return;
  if (!m_draggedSessionID) {
    m_draggedSessionID = sessionId;
    m_dragBase = 0;
  } else if (*m_draggedSessionID != sessionId) {
    return;
  }
  m_dragOffset = translation - m_dragBase;
  int i = -1;
  for (int k = 0; k < n; ++k)
    if (sessions[k]->id() == sessionId) {
      i = k;
      break;
    }
  // The session was closed during the drag, so there is nothing left to move.
  if (i < 0) {
    relayout();
    return;
  }
  const qreal w = currentTabWidth();
  // Past half a width the tab changes places with its neighbour, one place per call. With tabs 200
  // wide, a translation of 110 makes the base 200 and the offset -90: the new slot lies 200
  // further right, so the tab stays under the pointer.
  if (m_dragOffset > 0.5 * w && i < n - 1) {
    m_dragBase += w;
    m_dragOffset -= w;
    // Base and offset are corrected first, because this call can bring a rebuild and layout
    // through sessionsChanged, which would otherwise draw the tab a full width off.
    m_workspace.moveSession(i, i + 1);
  } else if (i > 0 && m_dragOffset < -0.5 * w) {
    m_dragBase -= w;
    m_dragOffset += w;
    m_workspace.moveSession(i, i - 1);
  }
  relayout();
}

// With the offset at zero the tab drops into its slot. The dragged ID must be cleared before the
// layout, which keeps the plus button hidden as long as it is set.
void TabsGroupView::dragEnded() {
  m_dragOffset = 0;
  m_dragBase = 0;
  m_draggedSessionID.reset();
  relayout();
}

QSize TabsGroupView::sizeHint() const { return {600, kStripHeight}; }
QSize TabsGroupView::minimumSizeHint() const { return {200, kStripHeight}; }

void TabsGroupView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ChromeTabShape shape{14, 12};
  // The tab backgrounds reach 12 px into the neighbours' gaps, so they are painted here,
  // beneath the tabs.
  for (ChromeStyleTab* tab : std::as_const(m_tabs)) {
    if (!tab->isVisible()) continue;
    const auto look = ChromeStyleTab::appearance(tab->isActive(), tab->isHovered());
    if (look.background == ChromeStyleTab::Background::none) continue;
    const QColor fill = look.background == ChromeStyleTab::Background::appBackground
                            ? SettingsManager::appBackground().resolved(this)
                            : SettingsManager::subtleFill().resolved(this);
    const QRect g = tab->geometry();
    const qreal top = 6;
    painter.save();
    painter.translate(g.left() - 12, top);
    // The shape is 24 px wider than the tab: a tab 200 wide at x 100 gets one from 88 to 312. It
    // starts 6 px down and reaches the strip's lower edge.
    painter.fillPath(shape.path(QSizeF(g.width() + 24, kStripHeight - top)), fill);
    painter.restore();
  }
}

void TabsGroupView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!m_tabs.isEmpty()) tabWidth(availableWidth(), int(m_tabs.size()));
  // A new width changes the tab width and how many tabs fit, so everything is placed again.
  relayout();
}
