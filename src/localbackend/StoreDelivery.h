#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>

namespace localbackend {

// Runs `work` later on the receiver's thread (the main thread), never inside the caller, and
// not at all once the receiver or the caller's context object is gone.
inline void deliverLater(QObject* receiver, QObject* context, std::function<void()> work) {
  QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  QMetaObject::invokeMethod(
      receiver,
      [guard, hasContext, work = std::move(work)] {
        if (hasContext && !guard) return;
        work();
      },
      Qt::QueuedConnection);
}

}  // namespace localbackend
