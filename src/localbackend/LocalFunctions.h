#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "backend/Functions.h"

namespace localbackend {

// What a callable learns about its caller: the uid of the signed-in identity, if any.
struct CallContext {
  std::optional<QString> uid;
  QString region;
};

using CallableHandler = std::function<void(const CallContext& caller,
                                           const std::optional<QVariantMap>& payload,
                                           backend::CallableCallback reply)>;

// The callables the local backend offers, by name, shared by every region instance.
class LocalFunctionRegistry {
 public:
  void add(const QString& name, CallableHandler handler) { m_handlers.insert(name, std::move(handler)); }
  const CallableHandler* find(const QString& name) const {
    auto it = m_handlers.constFind(name);
    return it == m_handlers.cend() ? nullptr : &it.value();
  }

 private:
  QHash<QString, CallableHandler> m_handlers;
};

// One region's client. Answers always arrive queued on the main thread, never synchronously
// inside call(), and never after the context object is gone.
class LocalFunctions : public backend::Functions {
 public:
  LocalFunctions(QString region, const LocalFunctionRegistry& registry,
                 std::function<std::optional<QString>()> currentUid);
  QString region() const override { return m_region; }
  void call(const QString& name, const std::optional<QVariantMap>& payload, QObject* context,
            backend::CallableCallback callback) override;

 private:
  QString m_region;
  const LocalFunctionRegistry& m_registry;
  std::function<std::optional<QString>()> m_currentUid;
};

}  // namespace localbackend
