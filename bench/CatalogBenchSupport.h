#pragma once
// The start every widget benchmark shares: a fresh local backend with its seed catalog loaded.

#include <cstdio>

#include "models/ModelService.h"
#include "support/TestEnvironment.h"

// True once the environment is up and the catalog has arrived; says why not otherwise.
inline bool catalogReady(TestEnvironment& env) {
  if (!env.isReady()) {
    std::printf("no environment: %s\n", qPrintable(env.errorText()));
    return false;
  }
  if (!waitUntil([] { return !ModelService::shared().models().isEmpty(); }, 10000)) {
    std::printf("no models\n");
    return false;
  }
  return true;
}
