#pragma once

#include "localbackend/LocalImageProvider.h"

namespace localbackend {

// The local backend's own provider: LocalImageGenerator's pictures, each after the time a real
// provider would take for it.
class LocalRenderingProvider : public LocalImageProvider {
 public:
  explicit LocalRenderingProvider(int renderDelayMs = 250) : m_renderDelayMs(renderDelayMs) {}
  Work work() const override;

  // The time each picture takes, on the worker.
  static Work rendering(int renderDelayMs);

 private:
  int m_renderDelayMs;
};

}  // namespace localbackend
