#include "localbackend/LocalBackend.h"

namespace localbackend {

// Placeholder until the seed data lands.
std::optional<backend::Error> seedIfEmpty(LocalBackend&) { return std::nullopt; }

}  // namespace localbackend
