#pragma once

#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QToolButton>
#include <functional>
#include <optional>

#include "services/SubscriptionInfo.h"

class AuthManager;
class QAction;
class QGraphicsOpacityEffect;
class QStyle;
class SettingsManager;
class UserService;

// The rightmost toolbar item: the signed-in user's avatar (a round badge with the initial) and
// its menu: name, e-mail and plan, the appearance choice, Settings and Sign Out.
class ProfileButtonView : public QToolButton {
  Q_OBJECT
 public:
  ProfileButtonView(SettingsManager& settings, UserService& userService, AuthManager& authManager,
                    std::function<void()> openSettings, QWidget* parent = nullptr);

  // "Free" unless the plan is present and the subscription is active with a plan; then the
  // plan with every word capitalised.
  static QString planLabel(const std::optional<QString>& subscriptionPlan,
                           const SubscriptionInfo& info);
  // The first character of the name, upper-cased (empty for an empty name).
  static QString initial(const QString& name);
  // 24 x 24: a gradient circle with the initial in white. Safe on any thread.
  static QImage avatarImage(const QString& name, qreal devicePixelRatio = 1.0);

  // The menu as it is about to show (rebuilt at each opening).
  QMenu* profileMenu() const { return m_menu; }
  QAction* signOutAction() const { return m_signOutAction; }
  QAction* settingsAction() const { return m_settingsAction; }
  void rebuildMenu();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void refresh();

  SettingsManager& m_settings;
  UserService& m_userService;
  AuthManager& m_authManager;
  std::function<void()> m_openSettings;
  QMenu* m_menu = nullptr;
  QPointer<QMenu> m_appearanceMenu;
  // Draws the chosen theme's trailing check mark; outlives the menus it serves.
  QStyle* m_checkStyle = nullptr;
  QAction* m_settingsAction = nullptr;
  QAction* m_signOutAction = nullptr;
  QGraphicsOpacityEffect* m_opacity = nullptr;
  bool m_isHovered = false;
  // The avatar asked for last; one drawn for an earlier user or ratio is not shown.
  quint64 m_avatarRequest = 0;
};
