#pragma once

#include <QString>

#include "platform/KeyMonitor.h"

// Names posted on the app-wide NotificationCenter by the windows and views.
namespace Notifications {

// Asks the main window to open the plans tab, or activate the one already open.
inline const QString openSubscriptionView = QStringLiteral("openSubscriptionView");
// Asks the main window to show or hide the first floating panel (posted by the key monitor).
inline const QString& toggleFloatingPanel = KeyMonitor::toggleFloatingPanel;

}  // namespace Notifications
