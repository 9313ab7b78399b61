#pragma once

#include <QPointer>
#include <QWidget>

#include "workspace/ModelSession.h"

class AppContext;
class QStackedLayout;
class WindowAccessor;
class WindowToolbarCoordinator;

// The workspace screen of the main window: the window background, the active tab's content
// and the window chrome (toolbar) it attaches to its window. A playground tab's content is
// the place where the generate screen goes; the History tab's the place of the history; the
// plans tab shows the plans screen.
class MainView : public QWidget {
  Q_OBJECT
 public:
  explicit MainView(AppContext& ctx, QWidget* parent = nullptr);
  ~MainView() override;

  WindowToolbarCoordinator& toolbarCoordinator() { return *m_coordinator; }
  // The widget showing the active tab's content.
  QWidget* tabContent() const { return m_tabContent; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showActiveSession();

  AppContext& m_ctx;
  WindowToolbarCoordinator* m_coordinator = nullptr;
  WindowAccessor* m_windowAccessor = nullptr;
  QStackedLayout* m_content = nullptr;
  QPointer<QWidget> m_tabContent;
  QPointer<ModelSession> m_shownSession;
};
