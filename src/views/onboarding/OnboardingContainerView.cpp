/*
 * Shows one page at a time for the step the flow is at, and a spinner in its place while the flow
 * is deciding. Signals from the flow drive the display: a new step replaces the page, and a change
 * of the deciding state swaps page and spinner. In the other direction, showing the widget
 * notifies the flow, and the permissions and plans pages call back into it when they are done.
 */
#include "views/onboarding/OnboardingContainerView.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "context/AppContext.h"
#include "services/AuthManager.h"
#include "services/PlansService.h"
#include "services/StripeService.h"
#include "services/UserService.h"
#include "views/common/BusyIndicator.h"
#include "views/onboarding/OnboardingPermissionsView.h"
#include "views/onboarding/OnboardingPlansView.h"
#include "views/onboarding/OnboardingSignInView.h"

OnboardingContainerView::OnboardingContainerView(AppContext& ctx, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_flow(ctx.service<AuthManager>(), ctx.service<UserService>()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_spinner = new BusyIndicator(28);
  m_spinner->hide();
  layout->addWidget(m_spinner, 0, Qt::AlignCenter);

  connect(&m_flow, &OnboardingFlow::currentStepChanged, this, &OnboardingContainerView::showStep);
  connect(&m_flow, &OnboardingFlow::isDecidingChanged, this,
          &OnboardingContainerView::showDeciding);
  connect(&m_flow, &OnboardingFlow::onboardingCompleted, this, [this] {
    Q_EMIT onboardingCompleted();
    m_ctx.notifications().post(completedNotification);
  });
  // The first page is built directly, without waiting for a step change, and appears without a
  // fade.
  showStep(m_flow.currentStep(), false);
}

void OnboardingContainerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs each time the widget is shown, not just the first time.
  m_flow.handleAppear();
}

void OnboardingContainerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
}

// The page is created without a parent; adding it to the layout in showStep gives it one, and with
// that an owner.
QWidget* OnboardingContainerView::makePage(OnboardingFlow::OnboardingStep step) {
  switch (step) {
    case OnboardingFlow::OnboardingStep::signIn:
      return new OnboardingSignInView(m_ctx.service<AuthManager>());
    case OnboardingFlow::OnboardingStep::permissions:
      return new OnboardingPermissionsView(m_ctx.service<PlansService>(),
                                           [this] { m_flow.finishOrShowPlans(); });
    case OnboardingFlow::OnboardingStep::plans:
      return new OnboardingPlansView(m_ctx.service<PlansService>(), m_ctx.service<UserService>(),
                                     m_ctx.service<StripeService>(), m_ctx.notifications(),
                                     [this] { m_flow.completeOnboarding(); });
  }
  return nullptr;
}

void OnboardingContainerView::showStep(OnboardingFlow::OnboardingStep step, bool animated) {
  if (m_page) {
    m_page->hide();
    // The step may change from inside the old page's own callback, so deletion waits for the event
    // loop; hiding it first keeps the two pages from sharing the layout meanwhile.
    m_page->deleteLater();
  }
  m_page = makePage(step);
  static_cast<QVBoxLayout*>(layout())->addWidget(m_page, 1);
  // A page made while the flow is deciding starts hidden, and showDeciding(false) reveals it.
  m_page->setVisible(!m_flow.isDeciding());
  if (!animated) return;
  auto* fade = new QGraphicsOpacityEffect(m_page);
  m_page->setGraphicsEffect(fade);
  // Parented to the page, so a page replaced in mid-fade takes its animation with it.
  auto* animation = new QPropertyAnimation(fade, "opacity", m_page);
  animation->setDuration(300);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  QPointer<QWidget> page(m_page);
  connect(animation, &QPropertyAnimation::finished, m_page, [page] {
    // Removing the effect also deletes it, and the page paints directly again.
    if (page) page->setGraphicsEffect(nullptr);
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void OnboardingContainerView::showDeciding(bool deciding) {
  m_spinner->setVisible(deciding);
  if (m_page) m_page->setVisible(!deciding);
}
