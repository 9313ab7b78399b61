#pragma once

#include <QWidget>

#include "views/onboarding/OnboardingFlow.h"

class AppContext;
class BusyIndicator;

// The root of the first-run flow: shows the current step's page over the window background,
// or a spinner while the flow waits for the user document to decide. When onboarding completes
// it writes the preference, emits onboardingCompleted() and posts completedNotification; the
// main window then switches to the workspace.
class OnboardingContainerView : public QWidget {
  Q_OBJECT
 public:
  explicit OnboardingContainerView(AppContext& ctx, QWidget* parent = nullptr);

  // Posted on the app-wide notification center right after the preference is written, for
  // whoever switches the window's root.
  static inline const QString completedNotification = QStringLiteral("onboardingCompleted");

  OnboardingFlow& flow() { return m_flow; }
  // The page on screen (none while deciding).
  QWidget* currentPage() const { return m_page; }

 Q_SIGNALS:
  void onboardingCompleted();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void showStep(OnboardingFlow::OnboardingStep step, bool animated);
  QWidget* makePage(OnboardingFlow::OnboardingStep step);
  void showDeciding(bool deciding);

  AppContext& m_ctx;
  OnboardingFlow m_flow;
  QWidget* m_page = nullptr;
  BusyIndicator* m_spinner = nullptr;
};
