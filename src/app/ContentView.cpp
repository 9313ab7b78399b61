/*
 * Fills the whole widget with a single MainView, using a layout without margins so the view
 * follows resizes.
 */
#include "app/ContentView.h"

#include <QVBoxLayout>

#include "app/MainView.h"

ContentView::ContentView(AppContext& ctx, QWidget* parent)
    : QWidget(parent), m_mainView(new MainView(ctx, this)) {
  setObjectName(QStringLiteral("contentView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_mainView);
}
