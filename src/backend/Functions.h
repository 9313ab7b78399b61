#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "backend/Error.h"

namespace backend {

using CallableCallback =
    std::function<void(const std::optional<QVariant>& data, const std::optional<Error>& error)>;

// Callable cloud functions of one region. The answer arrives on the main thread, never after the
// context object is destroyed.
class Functions {
 public:
  virtual ~Functions() = default;
  virtual QString region() const = 0;
  virtual void call(const QString& name, const std::optional<QVariantMap>& payload,
                    QObject* context, CallableCallback callback) = 0;
};

}  // namespace backend
