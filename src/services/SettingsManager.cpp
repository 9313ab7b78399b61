/*
 * Loads three preferences from the settings store, publishes and stores each new value, and
 * supplies the colours and palettes that go with the theme. The constructor fills the members,
 * where a missing or unreadable entry falls back to its default; the setters then update the
 * member, signal, and write the store, in that order. isDarkMode turns the theme into a yes or no,
 * which windowBackgroundView uses to choose its colour and extra layers. The colour functions are
 * static and depend on no preference.
 */
#include "services/SettingsManager.h"

#include <QPainter>
#include <QRadialGradient>
#include <QSettings>
#include <QWidget>

#include "platform/ColorScheme.h"

namespace {
const QString kHapticKey = QStringLiteral("hapticFeedbackEnabled");
const QString kThemeKey = QStringLiteral("appTheme");
const QString kShowExamplesKey = QStringLiteral("showExamples");

// The INI store keeps a boolean as the text "true" or "false"; any other value is no boolean.
bool storedBool(const QSettings& settings, const QString& key, bool fallback) {
  const QVariant v = settings.value(key);
  // A value set earlier in this process can still come back as a real boolean, before it has been
  // through the file as text.
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  if (v.typeId() == QMetaType::QString) {
    const QString text = v.toString();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
  }
  return fallback;
}

QColor withAlpha(QColor c, qreal opacity) {
  c.setAlphaF(c.alphaF() * opacity);
  return c;
}

const QColor kLightWindow(0xEC, 0xEC, 0xEC);
const QColor kLightControl(0xFF, 0xFF, 0xFF);
const QColor kLightPrimary(0x00, 0x00, 0x00);
const QColor kGray078 = QColor::fromRgbF(0.078f, 0.078f, 0.078f, 1.0f);
const QColor kWhite(0xFF, 0xFF, 0xFF);

// setColor without a group sets every group, the disabled one too; disabled items then read
// as enabled. Their text and icons take a faded tone of the primary colour instead.
void setDisabledText(QPalette& p, const QColor& color) {
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, color);
}
}  // namespace

// A null widget is allowed; a default-constructed palette then takes the place of the widget's own
// in choosing the tone.
QColor AdaptiveColor::resolved(const QWidget* drawnIn) const {
  return resolved(drawnIn ? drawnIn->palette() : QPalette());
}

SettingsManager::SettingsManager(AppContext&) {
  // Read once; nothing is written back here.
  const QSettings settings;
  m_hapticFeedbackEnabled = storedBool(settings, kHapticKey, true);
  m_showExamples = storedBool(settings, kShowExamplesKey, true);
  m_appTheme = storedAppTheme(settings);
}

AppTheme SettingsManager::storedAppTheme(const QSettings& settings) {
  // The type test keeps an entry of another kind from being converted to text; such an entry, a
  // missing one and an unknown theme name all give the system theme.
  const QVariant theme = settings.value(kThemeKey);
  return theme.typeId() == QMetaType::QString
             ? appThemeFromRawValue(theme.toString()).value_or(AppTheme::system)
             : AppTheme::system;
}

void SettingsManager::setHapticFeedbackEnabled(bool enabled) {
  // The member changes before the signal, so a slot reading the property gets the new value, while
  // one reading the store still finds the old. The other two setters keep the same order.
  m_hapticFeedbackEnabled = enabled;
  Q_EMIT hapticFeedbackEnabledChanged(enabled);
  QSettings().setValue(kHapticKey, enabled);
}

void SettingsManager::setAppTheme(AppTheme theme) {
  m_appTheme = theme;
  Q_EMIT appThemeChanged(theme);
  QSettings().setValue(kThemeKey, rawValue(theme));
}

void SettingsManager::setShowExamples(bool show) {
  m_showExamples = show;
  Q_EMIT showExamplesChanged(show);
  QSettings().setValue(kShowExamplesKey, show);
}

bool SettingsManager::isDarkMode() const {
  switch (m_appTheme) {
    case AppTheme::dark:
      return true;
    case AppTheme::light:
      return false;
    // Leaves the switch for the desktop query below, which is asked anew at each call and not
    // cached, so the answer can change while the theme stays the same.
    case AppTheme::system:
      break;
  }
  return platform::ColorScheme::systemPrefersDark();
}

AdaptiveColor SettingsManager::appBackground() { return {kLightWindow, kGray078}; }
AdaptiveColor SettingsManager::controlBackground() { return {kLightControl, kGray078}; }
AdaptiveColor SettingsManager::controlBackgroundSoft() {
  return {withAlpha(kLightControl, 0.5), kGray078};
}
AdaptiveColor SettingsManager::subtleFill() {
  return {withAlpha(kLightPrimary, 0.05), withAlpha(kWhite, 0.08)};
}
AdaptiveColor SettingsManager::faintFill() {
  return {withAlpha(kLightPrimary, 0.04), withAlpha(kWhite, 0.04)};
}
AdaptiveColor SettingsManager::hairlineBorder() {
  return {withAlpha(kLightPrimary, 0.06), withAlpha(kWhite, 0.06)};
}
AdaptiveColor SettingsManager::softBorder() {
  return {withAlpha(kLightPrimary, 0.08), withAlpha(kWhite, 0.08)};
}
AdaptiveColor SettingsManager::highlightFill() {
  return {withAlpha(kLightPrimary, 0.12), withAlpha(kWhite, 0.15)};
}

QPalette SettingsManager::lightPalette() {
  // The one-colour constructor derives the other roles from this grey and uses it for both Window
  // and Button. The setters below replace selected roles: Button turns white, while Window keeps
  // the grey.
  QPalette p(kLightWindow);
  p.setColor(QPalette::Base, kLightControl);
  p.setColor(QPalette::AlternateBase, QColor(0xF5, 0xF5, 0xF5));
  p.setColor(QPalette::Text, kLightPrimary);
  p.setColor(QPalette::WindowText, kLightPrimary);
  p.setColor(QPalette::ButtonText, kLightPrimary);
  p.setColor(QPalette::Button, kLightControl);
  p.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 0x60));
  // Must follow the setters above, which cover the disabled group as well and would overwrite
  // these tones.
  setDisabledText(p, QColor(0x9A, 0x9A, 0x9A));
  return p;
}

QPalette SettingsManager::darkPalette() {
  QPalette p(kGray078);
  p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
  p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
  p.setColor(QPalette::Text, kWhite);
  p.setColor(QPalette::WindowText, kWhite);
  p.setColor(QPalette::ButtonText, kWhite);
  p.setColor(QPalette::Button, QColor(0x2A, 0x2A, 0x2A));
  p.setColor(QPalette::PlaceholderText, QColor(0xFF, 0xFF, 0xFF, 0x60));
  setDisabledText(p, QColor(0x6E, 0x6E, 0x6E));
  return p;
}

void SettingsManager::windowBackgroundView(QPainter& painter, const QRectF& area,
                                           const SettingsManager& settings) {
  // Read once, so that the base colour and the dark-only layers agree within one painting.
  const bool dark = settings.isDarkMode();
  painter.save();
  painter.fillRect(area, appBackground().resolved(dark));
  if (dark) {
    // Stands in for the ultra-thin material: a faint light veil at 0.15.
    painter.fillRect(area, withAlpha(QColor(0x3A, 0x3A, 0x3A), 0.15));
    // The glow is centred on the top edge and fades from white at 0.04 to nothing at a radius of
    // 600. Past that radius the last stop continues, so filling the whole area adds nothing there.
    QRadialGradient glow(QPointF(area.center().x(), area.top()), 600.0);
    glow.setColorAt(0.0, withAlpha(kWhite, 0.04));
    glow.setColorAt(1.0, Qt::transparent);
    painter.fillRect(area, glow);
  }
  painter.restore();
}
