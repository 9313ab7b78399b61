#pragma once

#include <QWidget>

class AppContext;

class SubscriptionView : public QWidget {
  Q_OBJECT
 public:
  explicit SubscriptionView(AppContext& ctx, QWidget* parent = nullptr);

 private:
  AppContext& m_ctx;
};
