#include "localbackend/LocalBackend.h"

namespace localbackend {

// Identity, the sign-in and payment pages and the payment callables.
void installAccountServices(LocalBackend&) {}

}  // namespace localbackend
