#pragma once

#include <QWidget>

class AuthManager;
class PaintedButton;
class StyledLabel;

// The first onboarding page: the product, "Sign in with Browser" and "Create one". It never
// moves on itself; the flow follows the account manager's signed-in state.
class OnboardingSignInView : public QWidget {
  Q_OBJECT
 public:
  explicit OnboardingSignInView(AuthManager& authManager, QWidget* parent = nullptr);

  PaintedButton* signInButton() const { return m_signIn; }
  PaintedButton* createButton() const { return m_create; }
  // The line under the buttons saying why a sign-in could not go on; empty when hidden.
  QString messageText() const;

 private:
  void showMessage(const QString& message);

  AuthManager& m_authManager;
  PaintedButton* m_signIn = nullptr;
  PaintedButton* m_create = nullptr;
  StyledLabel* m_message = nullptr;
};
