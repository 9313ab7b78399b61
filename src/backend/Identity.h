#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "backend/Error.h"

namespace backend {

struct IdentityUser {
  QString uid;
  QString email;
  bool operator==(const IdentityUser& other) const = default;
};

using SignInCallback =
    std::function<void(const std::optional<IdentityUser>&, const std::optional<Error>&)>;

// The identity client. A signed-in session survives a restart of the app, as a hosted client's
// does, until signOut().
class Identity {
 public:
  virtual ~Identity() = default;
  virtual void signInWithCustomToken(const QString& token, QObject* context,
                                     SignInCallback callback) = 0;
  virtual std::optional<IdentityUser> currentUser() const = 0;
  virtual std::optional<Error> signOut() = 0;
};

}  // namespace backend
