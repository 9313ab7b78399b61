#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

class AppContext;
class CacheManager;
class SettingsManager;
class SettingsRow;
class SmallToggle;
class StripeService;
class UserService;
class QStackedWidget;

// The settings window's page (600 × 500): the haptic feedback and examples switches, the
// customer portal, the version, checking for updates and clearing the image caches.
class SettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsView(AppContext& ctx, QWidget* parent = nullptr);

  bool isManageLoading() const { return m_isManageLoading; }
  bool isCacheClearing() const { return m_isCacheClearing; }
  bool isCacheCleared() const { return m_isCacheCleared; }
  QString cacheSize() const { return m_cacheSize; }
  // The version text: the application's version, "1.0.0" when it has none.
  static QString versionText();
  bool hasCustomerIdentifier() const;

  // The updater, once there is one; until then the row is disabled.
  void setCheckForUpdatesAction(std::function<void()> action);
  // Whether a check may start now; the row is enabled only with an action and while true.
  void setCheckForUpdatesEnabled(bool enabled);
  // The row's subtitle (the last update failure, say); empty restores its own text.
  void setCheckForUpdatesSubtitle(const QString& subtitle);

  // One portal request at a time: a press while one runs does nothing.
  void manageSubscription();
  // Clears every registered cache off the main thread; a press while clearing is ignored.
  void clearImageCache();
  // The first window titled "Settings", else this page's own window, centred on its screen.
  void centerSettingsWindow();

  SettingsRow* manageRow() const { return m_manageRow; }
  SettingsRow* updatesRow() const { return m_updatesRow; }
  SettingsRow* cacheRow() const { return m_cacheRow; }
  SettingsRow* versionRow() const { return m_versionRow; }
  SmallToggle* hapticToggle() const { return m_haptic; }
  SmallToggle* examplesToggle() const { return m_examples; }
  // Turns the cleared look back after 3 s.
  QTimer& clearedResetTimer() { return m_clearedReset; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refreshManageRow();
  void refreshCacheRow();
  void refreshSwitches();

  SettingsManager& m_settings;
  UserService& m_userService;
  StripeService& m_stripe;
  CacheManager& m_cache;
  bool m_isManageLoading = false;
  QString m_manageError;
  bool m_isCacheClearing = false;
  bool m_isCacheCleared = false;
  QString m_cacheSize = QStringLiteral("Calculating...");
  std::function<void()> m_checkForUpdates;
  bool m_canCheckForUpdates = true;
  QTimer m_clearedReset;
  SmallToggle* m_haptic = nullptr;
  SmallToggle* m_examples = nullptr;
  SettingsRow* m_manageRow = nullptr;
  QStackedWidget* m_manageTrailing = nullptr;
  SettingsRow* m_versionRow = nullptr;
  SettingsRow* m_updatesRow = nullptr;
  SettingsRow* m_cacheRow = nullptr;
  QStackedWidget* m_cacheTrailing = nullptr;
};
