/*
 * Builds the work that yields one encoded picture: it waits out the delay, then renders within a
 * turn on the backend's pool.
 */
#include "localbackend/LocalRenderingProvider.h"

#include <QThread>

#include "localbackend/LocalBackend.h"
#include "platform/WorkPools.h"

namespace localbackend {

LocalImageProvider::Work LocalRenderingProvider::work() const { return rendering(m_renderDelayMs); }

LocalImageProvider::Work LocalRenderingProvider::rendering(int renderDelayMs) {
  Work work;
  // The delay is captured by value, so the work does not depend on the provider that made it.
  work.picture = [renderDelayMs](const LocalImageGenerator::Request& request,
                                 int index) -> std::optional<Picture> {
    // The wait stands outside withTurn(), so no turn is spent sleeping.
    if (renderDelayMs > 0) QThread::msleep(ulong(renderDelayMs));
    LocalImageGenerator::Output output = platform::WorkPools::withTurn(
        LocalBackend::workPool(),
        [&] { return LocalImageGenerator::renderEncoded(request, index); });
    return Picture{std::move(output.bytes), output.extension, true};
  };
  return work;
}

}  // namespace localbackend
