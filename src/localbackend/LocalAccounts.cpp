#include <memory>

#include "localbackend/LocalBackend.h"
#include "localbackend/LocalIdentity.h"
#include "localbackend/LocalPayments.h"
#include "localbackend/LocalWebPages.h"

namespace localbackend {

// Identity, the sign-in and payment pages and the payment callables.
std::optional<backend::Error> installAccountServices(LocalBackend& backend) {
  auto identity = std::make_unique<LocalIdentity>(backend.dataFolder());
  // Without its signing key no sign-in could ever succeed: the backend does not open.
  if (identity->error()) return identity->error();
  const LocalIdentity& pages = *identity;
  backend.setIdentity(std::move(identity));
  webpage::installStylesheet(backend.webServer());
  installSignInPages(backend, pages);
  backend.adopt(new LocalPayments(backend));
  return std::nullopt;
}

}  // namespace localbackend
