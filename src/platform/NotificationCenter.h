#pragma once

#include <QObject>
#include <QString>

// The app-wide notification center: named notifications without payload that cross
// subsystems ("paymentSuccess", "toggleFloatingPanel", ...). Observers connect to posted()
// with a context object and compare the name.
class NotificationCenter : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  void post(const QString& name) { Q_EMIT posted(name); }

 Q_SIGNALS:
  void posted(const QString& name);
};
