/*
 * Wires image generation into a backend: object storage served under "/storage/", a provider for
 * the pictures, and the callable that ties them together. The storage comes first because the
 * handler and the callable both work on it. Generations left by a previous run are ended before
 * the callable is registered, so a new request cannot be mistaken for one of them.
 */
#include <memory>

#include "localbackend/LocalBackend.h"
#include "localbackend/LocalGenerateFunction.h"
#include "localbackend/LocalGenerationControls.h"
#include "localbackend/LocalObjectStorage.h"
#include "localbackend/LocalRenderingProvider.h"

namespace localbackend {

void LocalBackend::setImageProvider(std::shared_ptr<LocalImageProvider> provider) {
  m_imageProvider = std::move(provider);
}

// Object storage and the "generateImage" callable.
void installGenerationServices(LocalBackend& backend) {
  auto storage =
      std::make_unique<LocalObjectStorage>(backend.storageFolder(), backend.storagePrefix());
  // Taken before the move below empties the unique_ptr; the handler and the callable keep using
  // this object afterwards.
  LocalObjectStorage* objects = storage.get();
  backend.setStorage(std::move(storage));
  backend.webServer().addHandler(
      QStringLiteral("/storage/"),
      [objects](const WebRequest&, const QString& subPath) { return objects->serve(subPath); }, 0,
      HandlerThread::Server);

  // The callable receives its provider once, below, so a replacement must be set before this
  // function runs.
  if (!backend.imageProvider())
    backend.setImageProvider(std::make_shared<LocalRenderingProvider>());
  auto* controls = new LocalGenerationControls;
  backend.adopt(controls);
  auto* generate = new LocalGenerateFunction(backend, *objects, backend.imageProvider(), *controls);
  backend.adopt(generate);
  generate->failInterruptedGenerations();
  backend.setDeletionHook(
      {[generate](LocalTransaction& tx, const QString& path, const QVariantMap& data) {
         return generate->recordDeleted(tx, path, data);
       },
       [generate] { generate->removeRecorded(); }});
  backend.callables().add(
      QStringLiteral("generateImage"),
      [generate](const CallContext& caller, const std::optional<QVariantMap>& payload,
                 backend::CallableCallback reply) {
        generate->handle(caller, payload, std::move(reply));
      });
}

}  // namespace localbackend
