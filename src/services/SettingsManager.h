#pragma once

#include <QObject>
#include <QPalette>
#include <QRectF>

#include "services/AdaptiveColor.h"
#include "context/AppContext.h"
#include "services/AppTheme.h"

class QPainter;
class QSettings;

// The user's appearance and behaviour preferences, read from the settings store once when the
// service is made and written back at every assignment; and the one colour palette of the views.
class SettingsManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hapticFeedbackEnabled READ hapticFeedbackEnabled WRITE setHapticFeedbackEnabled
                 NOTIFY hapticFeedbackEnabledChanged)
  Q_PROPERTY(AppTheme appTheme READ appTheme WRITE setAppTheme NOTIFY appThemeChanged)
  Q_PROPERTY(bool showExamples READ showExamples WRITE setShowExamples NOTIFY showExamplesChanged)

 public:
  explicit SettingsManager(AppContext& ctx);
  static SettingsManager& shared() { return AppContext::current().service<SettingsManager>(); }

  bool hapticFeedbackEnabled() const { return m_hapticFeedbackEnabled; }
  AppTheme appTheme() const { return m_appTheme; }
  bool showExamples() const { return m_showExamples; }

  // Every assignment publishes, then stores (also when the value is unchanged).
  void setHapticFeedbackEnabled(bool enabled);
  void setAppTheme(AppTheme theme);
  void setShowExamples(bool show);

  // The theme in the settings store, as the service reads it when it is made; for what shows
  // before any service exists (a start-up error).
  static AppTheme storedAppTheme(const QSettings& settings);

  // Computed at each read: the chosen theme, or for "system" the desktop's preference.
  virtual bool isDarkMode() const;

  // The palette. Each colour resolves against the appearance of what draws it.
  static AdaptiveColor appBackground();
  static AdaptiveColor controlBackground();
  static AdaptiveColor controlBackgroundSoft();
  static AdaptiveColor subtleFill();
  static AdaptiveColor faintFill();
  static AdaptiveColor hairlineBorder();
  static AdaptiveColor softBorder();
  static AdaptiveColor highlightFill();

  // The application palettes (Fusion style) for the light and dark appearance.
  static QPalette lightPalette();
  static QPalette darkPalette();
  QPalette currentPalette() const { return isDarkMode() ? darkPalette() : lightPalette(); }

  // The main window's background: the app background and, in dark mode, a faint material
  // layer and a glow from the middle of the top edge.
  static void windowBackgroundView(QPainter& painter, const QRectF& area,
                                   const SettingsManager& settings);

 Q_SIGNALS:
  void hapticFeedbackEnabledChanged(bool enabled);
  void appThemeChanged(AppTheme theme);
  void showExamplesChanged(bool show);

 private:
  bool m_hapticFeedbackEnabled = true;
  AppTheme m_appTheme = AppTheme::system;
  bool m_showExamples = true;
};
