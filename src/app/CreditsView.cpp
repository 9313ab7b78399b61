#include "app/CreditsView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "platform/Log.h"
#include "context/AppContext.h"
#include "services/AuthManager.h"
#include "services/UserService.h"
#include "views/common/ViewNotifications.h"

CreditsView::CreditsView(AppContext& ctx, WorkspaceStore&, UserService& userService,
                         AuthManager& authManager, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_userService(userService), m_authManager(authManager) {
  setObjectName(QStringLiteral("creditsView"));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_row = new QWidget(this);
  auto* row = new QHBoxLayout(m_row);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  outer->addStretch(1);
  outer->addWidget(m_row, 0, Qt::AlignVCenter);

  m_subscribeButton = new QPushButton(QStringLiteral("Subscribe"), m_row);
  m_subscribeButton->setObjectName(QStringLiteral("subscribeButton"));
  m_subscribeButton->setCursor(Qt::PointingHandCursor);
  m_subscribeButton->setFlat(true);
  // The number semibold, then the word in the secondary colour: two labels on one button.
  m_creditsButton = new QPushButton(m_row);
  m_creditsButton->setObjectName(QStringLiteral("creditsButton"));
  m_creditsButton->setCursor(Qt::PointingHandCursor);
  m_creditsButton->setFlat(true);
  auto* labels = new QHBoxLayout(m_creditsButton);
  labels->setContentsMargins(10, 5, 10, 5);
  labels->setSpacing(4);
  m_creditsNumber = new QLabel(m_creditsButton);
  m_creditsWord = new QLabel(QStringLiteral("credits"), m_creditsButton);
  for (QLabel* label : {m_creditsNumber, m_creditsWord}) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setTextFormat(Qt::PlainText);
    labels->addWidget(label);
  }
  row->addWidget(m_subscribeButton);
  row->addWidget(m_creditsButton);

  connect(m_subscribeButton, &QPushButton::clicked, this, [this] {
    pictavo::logLine(QStringLiteral("🔔 Subscribe button clicked - posting notification"));
    m_ctx.notifications().post(Notifications::openSubscriptionView);
  });
  connect(m_creditsButton, &QPushButton::clicked, this, [this] {
    pictavo::logLine(QStringLiteral("🔔 Credits button clicked - posting notification"));
    m_ctx.notifications().post(Notifications::openSubscriptionView);
  });

  connect(&m_userService, &UserService::userCreditsChanged, this, &CreditsView::refresh);
  connect(&m_userService, &UserService::isSubscriptionLoadedChanged, this, &CreditsView::refresh);
  connect(&m_userService, &UserService::subscriptionInfoChanged, this, &CreditsView::refresh);
  connect(&m_authManager, &AuthManager::isAuthenticatedChanged, this, &CreditsView::refresh);
  applyStyle();
  refresh();
}

bool CreditsView::showsSubscribe(bool isSubscriptionLoaded, const SubscriptionInfo& info) {
  return isSubscriptionLoaded && !UserService::hasActiveSubscription(info);
}

QString CreditsView::creditsText() const {
  return QString::number(m_userService.userCredits()) + QStringLiteral(" credits");
}

void CreditsView::refresh() {
  // Signed out: nothing is drawn, but the item keeps its place in the toolbar.
  m_row->setVisible(m_authManager.isAuthenticated());
  m_subscribeButton->setVisible(
      showsSubscribe(m_userService.isSubscriptionLoaded(), m_userService.subscriptionInfo()));
  m_creditsNumber->setText(QString::number(m_userService.userCredits()));
  m_creditsButton->setMinimumSize(m_creditsButton->layout()->sizeHint());
}

void CreditsView::applyStyle() {
  const QColor secondary = palette().color(QPalette::PlaceholderText);
  m_subscribeButton->setStyleSheet(QStringLiteral(
      "QPushButton { color: white; background: #0a84ff; border: none; border-radius: 12px;"
      " padding: 5px 12px; font-size: 12px; }"
      "QPushButton:hover { background: rgba(10, 132, 255, 0.85); }"));
  m_creditsButton->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; border: none; border-radius: 13px; }"
                     "QPushButton:hover { background: %2; }")
          .arg(palette().color(QPalette::Button).name(QColor::HexArgb),
               palette().color(QPalette::Midlight).name(QColor::HexArgb)));
  m_creditsNumber->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 600;"));
  m_creditsWord->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(secondary.name()));
}

void CreditsView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) applyStyle();
  QWidget::changeEvent(event);
}
