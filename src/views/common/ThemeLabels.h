#pragma once

#include <QString>

#include "services/AppTheme.h"

// How each appearance choice is named and drawn in menus and log lines.
inline QString themeTitle(AppTheme theme) {
  switch (theme) {
    case AppTheme::light:
      return QStringLiteral("Light");
    case AppTheme::dark:
      return QStringLiteral("Dark");
    case AppTheme::system:
      break;
  }
  return QStringLiteral("System");
}

inline QString themeSymbol(AppTheme theme) {
  switch (theme) {
    case AppTheme::light:
      return QStringLiteral("sun.max.fill");
    case AppTheme::dark:
      return QStringLiteral("moon.fill");
    case AppTheme::system:
      break;
  }
  return QStringLiteral("circle.lefthalf.filled");
}
