#pragma once

#include <QWidget>

class AppContext;
class MainView;

// The workspace side of the main window's root switch; it shows MainView.
class ContentView : public QWidget {
  Q_OBJECT
 public:
  explicit ContentView(AppContext& ctx, QWidget* parent = nullptr);
  MainView& mainView() { return *m_mainView; }

 private:
  MainView* m_mainView;
};
