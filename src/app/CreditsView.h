#pragma once

#include <QWidget>

#include "services/SubscriptionInfo.h"

class AppContext;
class AuthManager;
class QPushButton;
class UserService;
class WorkspaceStore;

// The toolbar's credits badge: the signed-in user's balance and, while there is no active
// subscription with a plan, a blue "Subscribe" button. Both post "openSubscriptionView".
class CreditsView : public QWidget {
  Q_OBJECT
 public:
  CreditsView(AppContext& ctx, WorkspaceStore& workspace, UserService& userService,
              AuthManager& authManager, QWidget* parent = nullptr);

  // Only once the user document has been read, so a subscriber never sees it flash.
  static bool showsSubscribe(bool isSubscriptionLoaded, const SubscriptionInfo& info);

  QPushButton* subscribeButton() const { return m_subscribeButton; }
  QPushButton* creditsButton() const { return m_creditsButton; }
  // The balance as shown: the number, then always the word "credits".
  QString creditsText() const;

  // As wide as the badge and the button need, and never under kMinimumWidth; never narrower
  // than that at any window width, so neither is cut.
  static constexpr int kMinimumWidth = 120;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  void refresh();
  void applyStyle();

  AppContext& m_ctx;
  UserService& m_userService;
  AuthManager& m_authManager;
  QWidget* m_row = nullptr;
  QPushButton* m_subscribeButton = nullptr;
  QPushButton* m_creditsButton = nullptr;
};
