#pragma once

#include <QWidget>

class AppContext;

class OnboardingContainerView : public QWidget {
  Q_OBJECT
 public:
  explicit OnboardingContainerView(AppContext& ctx, QWidget* parent = nullptr);

 private:
  AppContext& m_ctx;
};
