#include <QDir>
#include <QFile>

#include "localbackend/LocalBackend.h"
#include "localbackend/SeedReader.h"

// The seed files are compiled into this static library; naming the resource keeps the linker
// from dropping it.
static void initSeedResource() { Q_INIT_RESOURCE(seed); }

namespace localbackend {

namespace {
const QString kSeededKey = QStringLiteral("seeded");
}

// First start: every resources/seed/*.json (see SeedReader.h for the format) goes in, in one
// transaction that also marks the store as seeded, so a store is seeded once and never again,
// even after its documents are deleted.
std::optional<backend::Error> seedIfEmpty(LocalBackend& backend) {
  LocalDocumentStore& store = backend.store();
  std::optional<backend::Error> unread;
  if (store.metadata(kSeededKey, &unread)) return std::nullopt;
  if (unread) return unread;  // seeding again over stored data would overwrite it
  initSeedResource();
  SeedReader::Documents documents;
  const QDir folder(QStringLiteral(":/seed"));
  const QStringList files = folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
  for (const QString& name : files) {
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
      return backend::Error{backend::ErrorCode::Internal,
                            QStringLiteral("Cannot read the seed file %1").arg(name),
                            {}};
    QString why;
    auto read = SeedReader::read(file.readAll(), &why);
    if (!read)
      return backend::Error{backend::ErrorCode::Internal,
                            QStringLiteral("The seed file %1 is invalid: %2").arg(name, why),
                            {}};
    documents += *read;
  }
  return store.runTransaction([&](LocalTransaction& t) -> std::optional<backend::Error> {
    for (const auto& [path, data] : documents)
      if (auto e = t.set(path, data)) return e;
    return t.setMetadata(kSeededKey, QStringLiteral("1"));
  });
}

}  // namespace localbackend
