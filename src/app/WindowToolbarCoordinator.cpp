#include "app/WindowToolbarCoordinator.h"

#include <QEvent>
#include <QMainWindow>
#include <QPainter>
#include <QProxyStyle>
#include <QToolBar>

#include "app/CreditsView.h"
#include "app/ProfileButtonView.h"
#include "app/TabsGroupView.h"
#include "context/AppContext.h"
#include "services/AdaptiveColor.h"
#include "services/AuthManager.h"
#include "services/SettingsManager.h"
#include "services/UserService.h"
#include "views/common/WindowBridges.h"
#include "workspace/WorkspaceStore.h"

namespace {
// The items sit edge to edge: no frame, margin, spacing or handle around them.
class ChromeToolBarStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    switch (metric) {
      case PM_ToolBarFrameWidth:
      case PM_ToolBarItemMargin:
      case PM_ToolBarItemSpacing:
      case PM_ToolBarHandleExtent:
        return 0;
      default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }
};

// The title-bar band, painted from the palette at each paint so that it follows the theme.
class ChromeToolBar : public QToolBar {
 public:
  explicit ChromeToolBar(QWidget* parent) : QToolBar(parent) {
    auto* style = new ChromeToolBarStyle;
    style->setParent(this);
    setStyle(style);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), WindowToolbarCoordinator::bandColor(palette()));
  }
};
}  // namespace

WindowToolbarCoordinator::WindowToolbarCoordinator(AppContext& ctx, QObject* parent)
    : QObject(parent), m_ctx(ctx) {}

WindowToolbarCoordinator::~WindowToolbarCoordinator() {
  // Later, not now: the window may be in the middle of deleting its children.
  if (m_toolbar) {
    m_toolbar->hide();
    m_toolbar->deleteLater();
  }
}

QStringList WindowToolbarCoordinator::defaultItemIdentifiers() {
  return {tabsGroupIdentifier, flexibleSpaceIdentifier, creditsIdentifier, profileIdentifier};
}

void WindowToolbarCoordinator::attachWindow(QMainWindow* window, WorkspaceStore& workspace,
                                            AuthManager& authManager) {
  if (!window) return;
  if (m_window && m_window == window) {
    m_workspace = &workspace;
    m_authManager = &authManager;
    validateVisibleItems();
    return;
  }
  m_window = window;
  m_workspace = &workspace;
  m_authManager = &authManager;
  configureWindowChrome(window);
  installToolbar(window);
  observeWorkspace();
}

void WindowToolbarCoordinator::configureWindowChrome(QMainWindow* window) {
  // The desktop's title bar stays (window managers move and snap windows by it); what the
  // chrome controls is that the toolbar cannot be hidden or rearranged from a context menu.
  window->setContextMenuPolicy(Qt::PreventContextMenu);
  window->setUnifiedTitleAndToolBarOnMac(true);
}

void WindowToolbarCoordinator::installToolbar(QMainWindow* window) {
  auto* toolbar = new ChromeToolBar(window);
  toolbar->setObjectName(toolbarIdentifier);
  toolbar->setWindowTitle(QStringLiteral("Pictavo"));
  toolbar->setMovable(false);
  toolbar->setFloatable(false);
  toolbar->setAllowedAreas(Qt::TopToolBarArea);
  toolbar->toggleViewAction()->setVisible(false);
  toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
  toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toolbar->setContentsMargins(0, 0, 0, 0);
  for (const QString& identifier : defaultItemIdentifiers())
    if (QWidget* item = itemForIdentifier(identifier)) toolbar->addWidget(item);
  window->addToolBar(Qt::TopToolBarArea, toolbar);
  m_toolbar = toolbar;
}

QWidget* WindowToolbarCoordinator::itemForIdentifier(const QString& identifier) {
  if (identifier == flexibleSpaceIdentifier) {
    // The tab strip takes all the width up to the credits; the gap is what its tabs leave
    // unpainted, so the gap itself claims none (two growing items would split the room).
    auto* gap = new QWidget;
    gap->setObjectName(flexibleSpaceIdentifier);
    gap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    gap->setFixedWidth(0);
    return gap;
  }
  if (!defaultItemIdentifiers().contains(identifier)) return nullptr;

  QWidget* hosted = nullptr;
  if (identifier == tabsGroupIdentifier && m_workspace && m_authManager) {
    hosted = new TabsGroupView(*m_workspace, m_ctx.service<AuthManager>());
  } else if (identifier == creditsIdentifier && m_workspace) {
    hosted = new CreditsView(m_ctx, *m_workspace, m_ctx.service<UserService>(),
                             m_ctx.service<AuthManager>());
  } else if (identifier == profileIdentifier && m_authManager) {
    hosted = new ProfileButtonView(m_ctx.service<SettingsManager>(), m_ctx.service<UserService>(),
                                   *m_authManager, [this] {
                                     if (openSettings) openSettings();
                                   });
  }
  if (!hosted) {
    // What the item needs is not known yet: a bare item with its identifier only.
    auto* bare = new QWidget;
    bare->setObjectName(identifier);
    return bare;
  }

  auto* host = new DoubleClickZoomHostingView(hosted);
  host->setObjectName(identifier);
  host->setFixedHeight(kBandHeight);
  if (identifier == tabsGroupIdentifier) {
    host->setMinimumWidth(200);
    host->setMaximumWidth(10000);
    host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else if (identifier == creditsIdentifier) {
    // As wide as the badge needs (its own hint, never less than 120), whatever the window's
    // width: an explicit minimum would let a narrow window squeeze it and cut "Subscribe". The
    // room beyond goes to the tabs.
    host->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  } else {
    host->setFixedWidth(40);
  }
  return host;
}

QColor WindowToolbarCoordinator::bandColor(const QPalette& palette) {
  // A shade off the window colour, so the active tab (drawn in the window's own colour)
  // stands out of it and runs into the content below.
  const QColor window = palette.color(QPalette::Window);
  return AdaptiveColor::isDark(palette) ? window.lighter(170) : window.darker(108);
}

void WindowToolbarCoordinator::observeWorkspace() {
  if (!m_workspace) return;
  auto revalidate = [this] { validateVisibleItems(); };
  m_connections.append(
      connect(m_workspace.data(), &WorkspaceStore::sessionsChanged, this, revalidate));
  m_connections.append(
      connect(m_workspace.data(), &WorkspaceStore::activeSessionIDChanged, this, revalidate));
  if (m_authManager)
    m_connections.append(
        connect(m_authManager.data(), &AuthManager::isAuthenticatedChanged, this, revalidate));
  // A published value is delivered once at subscription time as well.
  validateVisibleItems();
}

void WindowToolbarCoordinator::validateVisibleItems() {
  if (!m_window || !m_toolbar) return;
  ++m_validationCount;
  m_toolbar->update();
}
