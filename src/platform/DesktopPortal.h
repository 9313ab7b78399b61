#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

// The desktop portal (org.freedesktop.portal.Desktop) over the session bus: which of its
// interfaces it offers, and its requests, whose answer comes later as a signal of a request
// object of their own. Nothing here waits for the bus; every answer runs on the main thread,
// and not at all when its context is gone by then.
namespace platform::DesktopPortal {

// Whether the portal runs now and offers `interface` on its object. A portal that runs with
// only some of its interfaces (settings alone, say) offers none of the others.
void offers(const QString& interface, QObject* context, std::function<void(bool)> done);

struct Response {
  // The portal's code: 0 done, 1 cancelled by the user, 2 ended otherwise; -1 when the call
  // itself was refused, with the bus's message in `error`.
  int code = -1;
  QVariantMap results;
  QString error;
};

// Calls `method` of `interface` with `arguments` followed by `options` (given a handle token of
// its own) and hands the request's one answer to `done`.
void request(const QString& interface, const QString& method, const QVariantList& arguments,
             QVariantMap options, QObject* context, std::function<void(const Response&)> done);

}  // namespace platform::DesktopPortal
