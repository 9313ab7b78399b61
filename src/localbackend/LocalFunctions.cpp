/*
 * Looks a callable up by name and runs its handler directly inside call(), deferring only the
 * answer, which a zero-delay timer hands to the callback.
 */
#include "localbackend/LocalFunctions.h"

#include <QPointer>
#include <QTimer>

namespace localbackend {

// The registry is kept by reference, so it must outlive this object; handlers added to it later
// are found too.
LocalFunctions::LocalFunctions(QString region, const LocalFunctionRegistry& registry,
                               std::function<std::optional<QString>()> currentUid)
    : m_region(std::move(region)), m_registry(registry), m_currentUid(std::move(currentUid)) {}

void LocalFunctions::call(const QString& name, const std::optional<QVariantMap>& payload,
                          QObject* context, backend::CallableCallback callback) {
  QPointer<QObject> guard(context);
  // A null guard alone could mean either no context or a destroyed one; only the latter drops the
  // answer.
  const bool hadContext = context != nullptr;
  // The reply hops through the event loop so that no caller ever sees its answer re-entrantly.
  auto reply = [guard, hadContext, callback](const std::optional<QVariant>& data,
                                             const std::optional<backend::Error>& error) {
    QTimer::singleShot(0, [guard, hadContext, callback, data, error] {
      if (hadContext && !guard) return;
      if (callback) callback(data, error);
    });
  };
  const CallableHandler* handler = m_registry.find(name);
  if (!handler) {
    reply(std::nullopt, backend::Error{backend::ErrorCode::NotFound,
                                       QStringLiteral("Function not found: %1").arg(name), {}});
    return;
  }
  // The uid is read afresh at each call, and is absent when no currentUid function was given.
  CallContext caller{m_currentUid ? m_currentUid() : std::nullopt, m_region};
  (*handler)(caller, payload, reply);
}

}  // namespace localbackend
