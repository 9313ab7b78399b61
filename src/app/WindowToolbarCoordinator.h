#pragma once

#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolBar>
#include <functional>

#include "services/AuthManager.h"
#include "workspace/WorkspaceStore.h"

class AppContext;
class QWidget;

// Builds the main window's chrome: one toolbar in the title row with the tab strip on the left,
// a flexible gap, the credits badge and the profile button. Attached by the workspace screen
// each time it finds its window; the toolbar goes away with the coordinator, so the onboarding
// screens never show the previous user's tabs.
class WindowToolbarCoordinator : public QObject {
  Q_OBJECT
 public:
  explicit WindowToolbarCoordinator(AppContext& ctx, QObject* parent = nullptr);
  ~WindowToolbarCoordinator() override;

  // The height of the toolbar's band, which the items fill.
  static constexpr int kBandHeight = 44;

  static inline const QString toolbarIdentifier = QStringLiteral("PictavoMainToolbar");
  static inline const QString tabsGroupIdentifier = QStringLiteral("tabsGroup");
  static inline const QString flexibleSpaceIdentifier = QStringLiteral("flexibleSpace");
  static inline const QString creditsIdentifier = QStringLiteral("credits");
  static inline const QString profileIdentifier = QStringLiteral("profile");

  // The same window again only refreshes the references and revalidates the items.
  void attachWindow(QMainWindow* window, WorkspaceStore& workspace, AuthManager& authManager);

  // In toolbar order; the allowed items are the same.
  static QStringList defaultItemIdentifiers();
  // A new hosted view for the identifier: a bare placeholder while what it needs is unknown,
  // none for an identifier that is not ours.
  QWidget* itemForIdentifier(const QString& identifier);

  QMainWindow* window() const { return m_window; }
  QToolBar* toolbar() const { return m_toolbar; }
  int validationCount() const { return m_validationCount; }

  // The colour of the toolbar's band for a palette (the tabs and badges sit on it).
  static QColor bandColor(const QPalette& palette);

  // How the profile menu opens the settings window.
  std::function<void()> openSettings;

 private:
  void configureWindowChrome(QMainWindow* window);
  void installToolbar(QMainWindow* window);
  void observeWorkspace();
  void validateVisibleItems();

  AppContext& m_ctx;
  QPointer<QMainWindow> m_window;
  QPointer<QToolBar> m_toolbar;
  QPointer<WorkspaceStore> m_workspace;
  QPointer<AuthManager> m_authManager;
  QList<QMetaObject::Connection> m_connections;
  int m_validationCount = 0;
};
