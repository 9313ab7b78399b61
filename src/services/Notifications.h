#pragma once

#include <QString>

// Names posted on the app-wide NotificationCenter (AppContext::notifications()).
namespace Notifications {

// The checkout page returned through "pictavo://payment-success" / "payment-cancelled".
inline const QString paymentSuccess = QStringLiteral("paymentSuccess");
inline const QString paymentCancelled = QStringLiteral("paymentCancelled");

}  // namespace Notifications
