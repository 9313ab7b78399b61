#include "views/settings/SettingsView.h"

#include "services/AppContext.h"

SettingsView::SettingsView(AppContext& ctx, QWidget* parent) : QWidget(parent), m_ctx(ctx) {}
