#pragma once

#include <QWidget>

class AppContext;

class SettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsView(AppContext& ctx, QWidget* parent = nullptr);

 private:
  AppContext& m_ctx;
};
