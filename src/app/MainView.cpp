/*
 * Hosts the generate screen over a themed background and ties it to the window around it. A posted
 * request for the subscription view becomes a call on the workspace store, and a theme change
 * becomes a repaint. The toolbar coordinator is created first but gets its window later, through
 * the accessor's callback.
 */
#include "app/MainView.h"

#include <QMainWindow>
#include <QPainter>
#include <QVBoxLayout>

#include "app/WindowToolbarCoordinator.h"
#include "context/AppContext.h"
#include "platform/Log.h"
#include "services/AuthManager.h"
#include "services/SettingsManager.h"
#include "views/common/ViewNotifications.h"
#include "views/common/WindowBridges.h"
#include "views/generate/ModernGenerateView.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

MainView::MainView(AppContext& ctx, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_coordinator(new WindowToolbarCoordinator(ctx, this)) {
  setObjectName(QStringLiteral("mainView"));
  // The workspace never lays out smaller than this, whatever the window allows.
  setMinimumSize(900, 650);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // One screen for every tab, so its state outlives a tab switch.
  m_generateView = new ModernGenerateView(ctx, this);
  layout->addWidget(m_generateView);

  // One answer per post, so one plans tab.
  connect(&ctx.notifications(), &NotificationCenter::posted, this, [this](const QString& name) {
    if (name != Notifications::openSubscriptionView) return;
    pictavo::logLine(QStringLiteral("🔔 Received openSubscriptionView notification"));
    m_ctx.service<WorkspaceStore>().openSubscriptionSession();
  });
  // paintEvent() takes the background from the settings, so a new theme shows only after a
  // repaint; qOverload picks the update() that takes no arguments.
  connect(&ctx.service<SettingsManager>(), &SettingsManager::appThemeChanged, this,
          qOverload<>(&QWidget::update));

  m_windowAccessor = new WindowAccessor(this, [this](QWidget* window) {
    // Any window that is not a QMainWindow, or a null one, fails the cast and is left without a
    // toolbar.
    if (auto* mainWindow = qobject_cast<QMainWindow*>(window))
      m_coordinator->attachWindow(mainWindow, m_ctx.service<WorkspaceStore>(),
                                  m_ctx.service<AuthManager>());
  });
}

MainView::~MainView() = default;

QWidget* MainView::tabContent() const { return m_generateView->sessionContent(); }

// Qt paints a parent before its children, so the generate screen lies on top of this background.
void MainView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  SettingsManager::windowBackgroundView(painter, rect(), m_ctx.service<SettingsManager>());
}
