#include "localbackend/LocalBackend.h"

namespace localbackend {

// Object storage and the "generateImage" callable.
void installGenerationServices(LocalBackend&) {}

}  // namespace localbackend
