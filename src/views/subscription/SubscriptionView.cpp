#include "views/subscription/SubscriptionView.h"

#include "services/AppContext.h"

SubscriptionView::SubscriptionView(AppContext& ctx, QWidget* parent) : QWidget(parent), m_ctx(ctx) {}
