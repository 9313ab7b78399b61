#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// One generic-password item per account name in the desktop keychain (the Secret Service, over
// QtKeychain). Never falls back to storing secrets in the clear: without a keychain every call
// fails. Calls are asynchronous; the callback runs on the main thread unless the context is gone.
namespace platform::Keychain {

struct Result {
  bool ok = false;
  bool notFound = false;  // reads and deletes of a missing item
  QString errorText;
};

using Done = std::function<void(const Result& result)>;
using ReadDone = std::function<void(const std::optional<QString>& secret, const Result& result)>;

// "com.pictavo.app"; in Qt's test mode a name of the running test's own, so that tests never
// touch a real session nor each other's items.
QString serviceName();

void write(const QString& account, const QString& secret, QObject* context, Done done);
void read(const QString& account, QObject* context, ReadDone done);
void remove(const QString& account, QObject* context, Done done);

}  // namespace platform::Keychain
