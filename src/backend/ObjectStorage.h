#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "backend/Error.h"

namespace backend {

// Object storage: bytes uploaded under a path, readable afterwards at
// publicPrefix() + bucket() + "/" + path.
class ObjectStorage {
 public:
  virtual ~ObjectStorage() = default;
  virtual QString bucket() const = 0;
  virtual QString publicPrefix() const = 0;  // ends with "/"
  virtual void putData(const QString& path, const QByteArray& bytes, const QString& contentType,
                       QObject* context, std::function<void(const std::optional<Error>&)> done) = 0;
};

}  // namespace backend
