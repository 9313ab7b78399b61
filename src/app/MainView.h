#pragma once

#include <QPointer>
#include <QWidget>

#include "workspace/ModelSession.h"

class AppContext;
class ModernGenerateView;
class WindowAccessor;
class WindowToolbarCoordinator;

// The workspace screen of the main window: the window background, the generate screen (which
// shows whatever the active tab is) and the window chrome (toolbar) it attaches to its window.
// It answers "openSubscriptionView", once for the window.
class MainView : public QWidget {
  Q_OBJECT
 public:
  explicit MainView(AppContext& ctx, QWidget* parent = nullptr);
  ~MainView() override;

  WindowToolbarCoordinator& toolbarCoordinator() { return *m_coordinator; }
  ModernGenerateView& generateView() { return *m_generateView; }
  // The widget showing the active tab's content.
  QWidget* tabContent() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppContext& m_ctx;
  WindowToolbarCoordinator* m_coordinator = nullptr;
  WindowAccessor* m_windowAccessor = nullptr;
  ModernGenerateView* m_generateView = nullptr;
};
