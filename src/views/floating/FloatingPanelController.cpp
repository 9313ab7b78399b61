#include "views/floating/FloatingPanelController.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <algorithm>

#include "platform/Log.h"
#include "views/floating/FloatingPanelView.h"
#include "views/floating/NonClosablePanel.h"

FloatingPanelController::FloatingPanelController(AppContext& ctx, WorkspaceStore& workspace,
                                                 std::function<void()> raiseMainWindow,
                                                 QObject* parent)
    : QObject(parent),
      m_ctx(ctx),
      m_workspace(&workspace),
      m_raiseMainWindow(std::move(raiseMainWindow)) {}

FloatingPanelController::~FloatingPanelController() {
  // Removed from the store (a sign-out, say) with its window still open: the window goes too.
  if (NonClosablePanel* panel = m_panel) {
    destroyPanel();
    panel->disconnect(this);
    panel->hide();
    delete panel;
  }
}

WorkspaceStore::FloatingPanelControllerFactory FloatingPanelController::factory(
    AppContext& ctx, std::function<void()> raiseMainWindow) {
  return [&ctx, raiseMainWindow](WorkspaceStore& workspace) {
    return std::make_unique<FloatingPanelController>(ctx, workspace, raiseMainWindow);
  };
}

QRect FloatingPanelController::placement(const QSize& windowSize, const QRect& available,
                                         int offset) {
  const int right = available.left() + available.width();
  const int bottom = available.top() + available.height();
  const int left = right - kInset - offset - windowSize.width();
  const int top = available.top() + kInset + offset;
  // A clone far down the stack, or a small screen, still leaves the whole panel reachable.
  return QRect(QPoint(std::clamp(left, available.left(),
                                 std::max(available.left(), right - windowSize.width())),
                      std::clamp(top, available.top(),
                                 std::max(available.top(), bottom - windowSize.height()))),
               windowSize);
}

void FloatingPanelController::createPanel(int offset) {
  WorkspaceStore* workspace = m_workspace;
  if (!workspace) return;
  QPointer<FloatingPanelController> self(this);
  FloatingPanelView::Callbacks callbacks;
  callbacks.onClose = [self] {
    if (self && self->m_panel) self->m_panel->close();
  };
  callbacks.onHeightChange = [self](int height) {
    if (self) self->onHeightChange(height);
  };
  callbacks.onClone = [self] {
    if (self) self->cloneButtonClicked();
  };
  callbacks.raiseMainWindow = m_raiseMainWindow;
  auto* view = new FloatingPanelView(m_ctx, *workspace, std::move(callbacks));
  auto* panel = new NonClosablePanel(view);
  if (m_panel) {
    destroyPanel();
  }
  connect(panel, &NonClosablePanel::cloneRequested, this,
          &FloatingPanelController::cloneButtonClicked);
  connect(panel, &NonClosablePanel::closed, this, &FloatingPanelController::windowWillClose);
  const QSize windowSize(kContentSize.width(),
                         kContentSize.height() + NonClosablePanel::kStripHeight);
  panel->setMinimumSize(kContentSize.width(), 300);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    panel->setGeometry(placement(windowSize, screen->availableGeometry(), offset));
  else
    panel->setGeometry(QRect(QPoint(0, 0), windowSize));
  m_view = view;
  m_panel = panel;
}

void FloatingPanelController::showPanel() {
  if (!m_panel) return;
  m_panel->show();
  m_panel->raise();
  m_panel->activateWindow();
}

void FloatingPanelController::toggle() {
  if (m_panel && m_panel->isVisible()) {
    hide();
    return;
  }
  if (!m_panel) createPanel(0);
  if (!m_panel) return;
  // A hidden panel comes back as it was: its view and session are the same.
  showPanel();
}

void FloatingPanelController::hide() {
  if (m_panel) m_panel->hide();
}

void FloatingPanelController::destroyPanel() {
  if (m_heightAnimation) m_heightAnimation->stop();
  if (m_panel) m_panel->disconnect(this);
  m_panel = nullptr;
  m_view = nullptr;
  pictavo::logLine(QStringLiteral("🧹 FloatingPanelController: Panel destroyed"));
}

void FloatingPanelController::windowWillClose() {
  pictavo::logLine(QStringLiteral("🔴 Close button clicked - cleaning up..."));
  NonClosablePanel* panel = m_panel;
  destroyPanel();
  // The window is inside its own close handling: let it go once that has returned.
  if (panel) panel->deleteLater();
  if (WorkspaceStore* workspace = m_workspace) workspace->removeFloatingPanelController(this);
}

void FloatingPanelController::cloneButtonClicked() {
  if (WorkspaceStore* workspace = m_workspace) workspace->openNewFloatingPanel();
}

void FloatingPanelController::onHeightChange(int contentHeight) {
  if (!m_panel) return;
  // The top edge stays; the strip comes on top of the content's height. Where the grown frame
  // would pass the bottom of the screen's usable area, the top moves up just as far as needed
  // (never above the area), so Generate stays in reach.
  QRect target = m_panel->geometry();
  target.setHeight(contentHeight + NonClosablePanel::kStripHeight);
  if (QScreen* screen = m_panel->screen()) {
    const QRect available = screen->availableGeometry();
    target.setHeight(qMin(target.height(), available.height()));
    if (target.bottom() > available.bottom())
      target.moveTop(qMax(available.top(), available.bottom() + 1 - target.height()));
  }
  if (!m_heightAnimation) {
    m_heightAnimation = new QPropertyAnimation(m_panel, "geometry", m_panel);
    m_heightAnimation->setDuration(kHeightAnimationMs);
    m_heightAnimation->setEasingCurve(QEasingCurve::InOutQuad);
  }
  m_heightAnimation->stop();
  m_heightAnimation->setStartValue(m_panel->geometry());
  m_heightAnimation->setEndValue(target);
  m_heightAnimation->start();
}

bool FloatingPanelController::isAnimatingHeight() const {
  return m_heightAnimation && m_heightAnimation->state() == QAbstractAnimation::Running;
}
