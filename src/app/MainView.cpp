#include "app/MainView.h"

#include <QMainWindow>
#include <QPainter>
#include <QStackedLayout>

#include "app/WindowToolbarCoordinator.h"
#include "context/AppContext.h"
#include "services/AuthManager.h"
#include "services/SettingsManager.h"
#include "views/common/ViewNotifications.h"
#include "views/common/WindowBridges.h"
#include "views/subscription/SubscriptionView.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

MainView::MainView(AppContext& ctx, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_coordinator(new WindowToolbarCoordinator(ctx, this)) {
  setObjectName(QStringLiteral("mainView"));
  // The workspace never lays out smaller than this, whatever the window allows.
  setMinimumSize(900, 650);
  m_content = new QStackedLayout(this);
  m_content->setContentsMargins(0, 0, 0, 0);

  WorkspaceStore& workspace = ctx.service<WorkspaceStore>();
  connect(&workspace, &WorkspaceStore::activeSessionIDChanged, this, &MainView::showActiveSession);
  connect(&workspace, &WorkspaceStore::sessionsChanged, this, &MainView::showActiveSession);
  connect(&ctx.notifications(), &NotificationCenter::posted, this, [this](const QString& name) {
    if (name == Notifications::openSubscriptionView)
      m_ctx.service<WorkspaceStore>().openSubscriptionSession();
  });
  connect(&ctx.service<SettingsManager>(), &SettingsManager::appThemeChanged, this,
          qOverload<>(&QWidget::update));

  m_windowAccessor = new WindowAccessor(this, [this](QWidget* window) {
    if (auto* mainWindow = qobject_cast<QMainWindow*>(window))
      m_coordinator->attachWindow(mainWindow, m_ctx.service<WorkspaceStore>(),
                                  m_ctx.service<AuthManager>());
  });
  showActiveSession();
}

MainView::~MainView() = default;

void MainView::showActiveSession() {
  ModelSession* session = m_ctx.service<WorkspaceStore>().activeSession();
  if (m_tabContent && session == m_shownSession) return;
  m_shownSession = session;
  if (m_tabContent) {
    m_content->removeWidget(m_tabContent);
    m_tabContent->deleteLater();
  }
  QWidget* content = nullptr;
  if (session && session->sessionType() == SessionType::subscription) {
    content = new SubscriptionView(m_ctx, this);
  } else {
    // The places where the generate screen and the history arrive.
    content = new QWidget(this);
    content->setObjectName(session && session->sessionType() == SessionType::history
                               ? QStringLiteral("historyViewSlot")
                               : QStringLiteral("generateViewSlot"));
  }
  m_tabContent = content;
  m_content->addWidget(content);
  m_content->setCurrentWidget(content);
}

void MainView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  SettingsManager::windowBackgroundView(painter, rect(), m_ctx.service<SettingsManager>());
}
