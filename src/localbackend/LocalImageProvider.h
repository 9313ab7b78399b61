#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "localbackend/LocalImageGenerator.h"

namespace localbackend {

// What makes a generation's pictures for the "generateImage" callable, as a hosted backend's
// model provider would. The backend renders them itself unless it is given another one
// (LocalBackend::setImageProvider), which may answer as a real provider can: slowly, with a
// failure, with bytes that are no picture or with an address that leads nowhere.
class LocalImageProvider {
 public:
  virtual ~LocalImageProvider() = default;

  struct Picture {
    QByteArray bytes;    // stored under the output's address
    QString extension;   // "png" or "jpeg"
    bool stored = true;  // false: the address is given with nothing behind it
  };
  // One generation's work, taken on the main thread when its credits are and run on a worker:
  // it holds copies of all it needs.
  struct Work {
    // Picture index of request, in order; nothing where that picture failed.
    std::function<std::optional<Picture>(const LocalImageGenerator::Request& request, int index)>
        picture;
    // The whole generation fails with this message, once its pictures have been tried.
    std::optional<QString> failure;
    // Whether such a failure gives the credits back.
    bool refundsFailure = true;
  };
  virtual Work work() const = 0;
};

}  // namespace localbackend
