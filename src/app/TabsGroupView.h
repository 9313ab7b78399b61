#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>

class AuthManager;
class ChromeStyleTab;
class QToolButton;
class WorkspaceStore;

// The browser-like row of tabs at the left of the main window's toolbar: one tab per session of
// the workspace in its order, the active one marked, select, close, drag to reorder, and a
// plus button for a new tab. Tabs that do not fit scroll to keep the active one in view and
// stay reachable through an overflow menu; the plus button always stays visible.
class TabsGroupView : public QWidget {
  Q_OBJECT
 public:
  TabsGroupView(WorkspaceStore& workspace, AuthManager& authManager, QWidget* parent = nullptr);

  static constexpr qreal maxTabWidth = 180;
  static constexpr qreal minTabWidth = 85;
  static constexpr qreal plusButtonWidth = 40;
  static constexpr qreal leadingInset = 12;
  static constexpr qreal overflowButtonWidth = 28;

  // The width of one tab for the available width (the strip less its leading inset, so that
  // the plus button never runs past the edge) and number of tabs; logs one sizing line when
  // there are tabs. The plus button's room is always kept.
  static qreal tabWidth(qreal availableWidth, int tabCount, bool log = true);
  // How many tabs fit beside the plus button (and the overflow button when not all fit).
  static int visibleTabCount(qreal availableWidth, int tabCount, qreal tabWidth);

  // Drag reordering, fed by the tabs' pointer moves; public so that tests drive the steps.
  void dragChanged(const QUuid& sessionId, qreal translation);
  void dragEnded();
  std::optional<QUuid> draggedSessionID() const { return m_draggedSessionID; }
  qreal dragOffset() const { return m_dragOffset; }

  QList<ChromeStyleTab*> tabs() const { return m_tabs; }
  QToolButton* plusButton() const { return m_plusButton; }
  QToolButton* overflowButton() const { return m_overflowButton; }
  // The sessions scrolled out of view, in order (what the overflow menu lists).
  QList<QUuid> hiddenSessionIDs() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void relayout();
  void showOverflowMenu();
  qreal availableWidth() const;
  qreal currentTabWidth() const;

  WorkspaceStore& m_workspace;
  AuthManager& m_authManager;
  QList<ChromeStyleTab*> m_tabs;
  QToolButton* m_plusButton = nullptr;
  QToolButton* m_overflowButton = nullptr;
  int m_firstVisible = 0;
  int m_visibleCount = 0;

  std::optional<QUuid> m_draggedSessionID;
  qreal m_dragOffset = 0;
  // The pointer translation already accounted for by moves, so the tab stays under it.
  qreal m_dragBase = 0;
  std::optional<QUuid> m_pressedSessionID;
  QPointF m_pressPoint;
  bool m_dragStarted = false;
};
