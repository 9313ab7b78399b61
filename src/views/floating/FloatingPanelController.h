#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <functional>

#include "views/floating/FloatingPanelView.h"
#include "views/floating/NonClosablePanel.h"
#include "workspace/FloatingPanelControllerHandle.h"
#include "workspace/WorkspaceStore.h"

class AppContext;
class QPropertyAnimation;

// Owns one floating panel window and its view: builds it at the top right of the screen, shows
// and hides it, clones it, animates its height for the view and tears it down when it closes.
// The workspace store's list owns the controller; closing the window takes it out of that list.
// Main thread only.
class FloatingPanelController : public QObject, public FloatingPanelControllerHandle {
  Q_OBJECT
 public:
  // The content's size when the panel is made; the title strip comes on top.
  static constexpr QSize kContentSize{390, 550};
  // Inset from the screen's top-right corner, before the offset.
  static constexpr int kInset = 20;
  static constexpr int kHeightAnimationMs = 200;

  // raiseMainWindow brings an existing main window forward (the credits pill, a Generate short
  // of credits); without it the panel looks the main window up by its title.
  FloatingPanelController(AppContext& ctx, WorkspaceStore& workspace,
                          std::function<void()> raiseMainWindow = {}, QObject* parent = nullptr);
  ~FloatingPanelController() override;

  // What the app installs on the store.
  static WorkspaceStore::FloatingPanelControllerFactory factory(
      AppContext& ctx, std::function<void()> raiseMainWindow = {});

  bool hasPanel() const override { return m_panel != nullptr; }
  void createPanel(int offset) override;
  void showPanel() override;
  void toggle() override;
  // Hides the panel; the window manager decides where the focus goes.
  void hide();
  // Lets go of the window and its view without closing the window.
  void destroyPanel();
  void cloneButtonClicked();
  // Animates the window to a content height (550 or 680), keeping its top edge unless the grown
  // frame would pass the bottom of the screen's usable area.
  void onHeightChange(int contentHeight);

  bool isAnimatingHeight() const;
  NonClosablePanel* panel() const { return m_panel; }
  FloatingPanelView* view() const { return m_view; }

  // Where a window of that size goes: the available area's top-right corner, inset by 20 and
  // the offset, kept inside the area.
  static QRect placement(const QSize& windowSize, const QRect& available, int offset);

 private:
  void windowWillClose();

  AppContext& m_ctx;
  QPointer<WorkspaceStore> m_workspace;
  std::function<void()> m_raiseMainWindow;
  QPointer<NonClosablePanel> m_panel;
  QPointer<FloatingPanelView> m_view;
  QPointer<QPropertyAnimation> m_heightAnimation;
};
