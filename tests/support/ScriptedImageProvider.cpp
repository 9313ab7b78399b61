/*
 * Takes the local renderer's work for a generation and wraps its picture step, so that a chosen
 * index can yield no picture, undecodable bytes or a picture marked as not stored.
 */
#include "support/ScriptedImageProvider.h"

#include <QThread>

#include "localbackend/LocalRenderingProvider.h"

localbackend::LocalImageProvider::Work ScriptedImageProvider::work() const {
  Work work = localbackend::LocalRenderingProvider::rendering(renderDelayMs);
  work.failure = failWith;
  work.refundsFailure = refundOnFailure;
  // Everything is captured by value, the renderer's own step included, so changing the settings
  // later does not alter work already handed out.
  work.picture = [render = work.picture, delay = renderDelayMs, failing = failWith.has_value(),
                  failImages = failImages, missing = missingObjects, garbage = garbageObjects](
                     const localbackend::LocalImageGenerator::Request& request,
                     int index) -> std::optional<Picture> {
    if (failing || failImages.contains(index)) {
      // A failed picture takes the provider's time too.
      if (delay > 0) QThread::msleep(ulong(delay));
      return std::nullopt;
    }
    std::optional<Picture> picture = render(request, index);
    if (garbage.contains(index)) picture->bytes = QByteArrayLiteral("not an image");
    picture->stored = !missing.contains(index);
    return picture;
  };
  return work;
}
