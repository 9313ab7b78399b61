#include <memory>

#include "localbackend/LocalBackend.h"
#include "localbackend/LocalIdentity.h"
#include "localbackend/LocalPayments.h"
#include "localbackend/LocalWebPages.h"

namespace localbackend {

// Identity, the sign-in and payment pages and the payment callables.
void installAccountServices(LocalBackend& backend) {
  auto identity = std::make_unique<LocalIdentity>(backend.dataFolder());
  // An identity without a key refuses every sign-in with a clear error; the rest still works.
  const LocalIdentity& pages = *identity;
  backend.setIdentity(std::move(identity));
  webpage::installStylesheet(backend.webServer());
  installSignInPages(backend, pages);
  backend.adopt(new LocalPayments(backend));
}

}  // namespace localbackend
