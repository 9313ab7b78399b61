#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

// The appearance choice, kept by its raw text.
enum class AppTheme { system, light, dark };
Q_DECLARE_METATYPE(AppTheme)

inline QList<AppTheme> allAppThemes() {
  return {AppTheme::system, AppTheme::light, AppTheme::dark};
}

inline QString rawValue(AppTheme theme) {
  switch (theme) {
    case AppTheme::light:
      return QStringLiteral("light");
    case AppTheme::dark:
      return QStringLiteral("dark");
    case AppTheme::system:
      break;
  }
  return QStringLiteral("system");
}

// Exact, case-sensitive match of the raw text.
inline std::optional<AppTheme> appThemeFromRawValue(const QString& raw) {
  for (AppTheme t : allAppThemes())
    if (rawValue(t) == raw) return t;
  return std::nullopt;
}
