#include "views/onboarding/OnboardingContainerView.h"

#include "services/AppContext.h"

OnboardingContainerView::OnboardingContainerView(AppContext& ctx, QWidget* parent) : QWidget(parent), m_ctx(ctx) {}
