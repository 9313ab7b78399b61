#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <memory>

#include "backend/DocumentPath.h"
#include "backend/Value.h"
#include "localbackend/LocalBackend.h"
#include "localbackend/LocalImageGenerator.h"
#include "localbackend/LocalObjectStorage.h"
#include "localbackend/SeedReader.h"
#include "platform/WorkPools.h"

// The seed files are compiled into this static library; naming the resource keeps the linker
// from dropping it.
static void initSeedResource() { Q_INIT_RESOURCE(seed); }

namespace localbackend {

namespace {
const QString kSeededKey = QStringLiteral("seeded");
const QString kPicturesKey = QStringLiteral("seededPictures");

// Small, so that a first start stays quick: the catalog shows them at card and preview size.
constexpr int kThumbnailSide = 256;
constexpr int kExampleSide = 384;

// Every resources/seed/*.json, in file order (see SeedReader.h for the format).
std::optional<backend::Error> readSeed(SeedReader::Documents* documents) {
  initSeedResource();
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
    *documents += *read;
  }
  return std::nullopt;
}

// One picture of the seeded catalog: what to render and the object path to keep it at.
struct Picture {
  QString path;
  LocalImageGenerator::Request request;
  int index = 0;
  QList<Picture> inputs;  // drawn under it, as image-to-image draws over its inputs
  std::optional<backend::Error> error;
};

// Renders a picture and stores it. Safe on any thread: rendering is pure, and the storage's
// writes touch nothing but their own files.
void renderAndStore(LocalObjectStorage& storage, Picture& picture) {
  LocalImageGenerator::Request request = picture.request;
  for (const Picture& input : picture.inputs)
    request.inputs << LocalImageGenerator::render(input.request, input.index);
  request.parameters.insert(QStringLiteral("output_format"), QFileInfo(picture.path).suffix());
  const LocalImageGenerator::Output out =
      LocalImageGenerator::renderEncoded(request, picture.index);
  if (auto e = storage.write(picture.path, out.bytes, QStringLiteral("image/") + out.extension))
    picture.error = backend::Error{
        e->code,
        QStringLiteral("Cannot store the catalog picture %1: %2").arg(picture.path, e->message),
        {}};
}

// Renders and stores every picture side by side: on the backend's pool, and on the calling
// thread, which waits for them anyway and so takes its share at its own priority.
void renderAll(LocalObjectStorage& storage, QList<Picture>& pictures) {
  struct Shared {
    std::atomic<int> next{0};
    QSemaphore rendered;
  };
  const auto shared = std::make_shared<Shared>();
  const int count = int(pictures.size());
  Picture* const each = pictures.data();  // the list is no longer touched meanwhile
  // A helper that starts once every picture is taken touches nothing but the shared counter.
  const auto renderNext = [shared, count, &storage, each] {
    for (int i = shared->next++; i < count; i = shared->next++) {
      renderAndStore(storage, each[i]);
      shared->rendered.release();
    }
  };
  QThreadPool* pool = LocalBackend::workPool();
  for (int helper = 0; helper < qMin(count - 1, pool->maxThreadCount()); ++helper)
    platform::WorkPools::start(pool, renderNext);
  renderNext();
  shared->rendered.acquire(count);
}

// The seed names the catalog's pictures by object paths ("catalog/<model>/thumbnail.jpg"): an
// address without a scheme. Each becomes a picture to render, and its field gets its address.
class PicturePlan {
 public:
  explicit PicturePlan(LocalObjectStorage& storage) : m_storage(storage) {}

  QList<Picture> pictures;

  // The picture fields of one seeded catalog entry, with addresses in place of object paths.
  // The stored entry's example keeps its other fields.
  QVariantMap fieldsOf(const QVariantMap& seeded, const QVariantMap& stored) {
    QVariantMap fields;
    const QString thumbnail = seeded.value(QStringLiteral("thumbnailUrl")).toString();
    if (isObjectPath(thumbnail)) {
      const LocalImageGenerator::Request request{
          seeded.value(QStringLiteral("name")).toString(), square(kThumbnailSide), {}};
      fields.insert(QStringLiteral("thumbnailUrl"), add({thumbnail, request, 0, {}, {}}));
    }
    const QVariantMap example = seeded.value(QStringLiteral("example")).toMap();
    const QVariant storedExample = stored.value(QStringLiteral("example"));
    QVariantMap result =
        backend::kindOf(storedExample) == backend::ValueKind::Map ? storedExample.toMap() : example;
    const LocalImageGenerator::Request request{example.value(QStringLiteral("prompt")).toString(),
                                               sized(example.value(QStringLiteral("aspectRatio"))),
                                               {}};
    // The inputs are pictures of their own (another seed); the outputs are drawn over them.
    LocalImageGenerator::Request inputRequest = request;
    inputRequest.parameters.insert(QStringLiteral("seed"), qint64(1));
    QList<Picture> inputs;
    bool changed = false;
    for (const QString& key : {QStringLiteral("inputImages"), QStringLiteral("outputImages")}) {
      if (backend::kindOf(example.value(key)) != backend::ValueKind::List) continue;
      const bool areInputs = key == QLatin1String("inputImages");
      QVariantList addresses;
      int index = 0;
      for (const QVariant& item : example.value(key).toList()) {
        if (!isObjectPath(item.toString())) {
          addresses << item;
          continue;
        }
        Picture picture{item.toString(),
                        areInputs ? inputRequest : request,
                        index++,
                        areInputs ? QList<Picture>() : inputs,
                        {}};
        if (areInputs) inputs << picture;
        addresses << add(std::move(picture));
        changed = true;
      }
      result.insert(key, addresses);
    }
    if (changed) fields.insert(QStringLiteral("example"), result);
    return fields;
  }

 private:
  static bool isObjectPath(const QString& text) {
    return !text.isEmpty() && QUrl(text).scheme().isEmpty();
  }
  static QVariantMap square(int side) {
    return {{QStringLiteral("custom_width"), side}, {QStringLiteral("custom_height"), side}};
  }
  // The example's aspect ratio at a few hundred pixels.
  static QVariantMap sized(const QVariant& aspectRatio) {
    const QSize size =
        LocalImageGenerator::outputSize({{QStringLiteral("aspect_ratio"), aspectRatio}})
            .scaled(kExampleSide, kExampleSide, Qt::KeepAspectRatio);
    return {{QStringLiteral("custom_width"), qMax(1, size.width())},
            {QStringLiteral("custom_height"), qMax(1, size.height())}};
  }
  QString add(Picture picture) {
    const QString address = m_storage.publicUrl(picture.path);
    pictures << std::move(picture);
    return address;
  }

  LocalObjectStorage& m_storage;
};

}  // namespace

// First start: every seed document goes in, in one transaction that also marks the store as
// seeded, so a store is seeded once and never again, even after its documents are deleted.
std::optional<backend::Error> seedIfEmpty(LocalBackend& backend) {
  LocalDocumentStore& store = backend.store();
  std::optional<backend::Error> unread;
  if (store.metadata(kSeededKey, &unread)) return std::nullopt;
  if (unread) return unread;  // seeding again over stored data would overwrite it
  SeedReader::Documents documents;
  if (auto e = readSeed(&documents)) return e;
  return store.runTransaction([&](LocalTransaction& t) -> std::optional<backend::Error> {
    for (const auto& [path, data] : documents)
      if (auto e = t.set(path, data)) return e;
    return t.setMetadata(kSeededKey, QStringLiteral("1"));
  });
}

// Once per store, also for one seeded before the catalog had pictures of its own (whose entries
// still name a host that does not exist): the seeded entries that are left get the seed's
// pictures, rendered side by side on the thread pool. The catalog names them only once all are
// stored.
std::optional<backend::Error> seedPictures(LocalBackend& backend) {
  LocalDocumentStore& store = backend.store();
  if (store.metadata(kPicturesKey) || !store.metadata(kSeededKey)) return std::nullopt;
  SeedReader::Documents documents;
  if (auto e = readSeed(&documents)) return e;
  LocalObjectStorage storage(backend.storageFolder(), backend.storagePrefix());
  PicturePlan plan(storage);
  QList<QPair<QString, QVariantMap>> changes;
  for (const auto& [path, seeded] : documents) {
    if (backend::DocumentPath::parentOf(path) != QLatin1String("models")) continue;
    std::optional<backend::Error> error;
    const backend::DocumentSnapshot stored = store.getDocument(path, &error);
    if (error) return error;
    if (!stored.exists) continue;
    const QVariantMap fields = plan.fieldsOf(seeded, stored.data);
    if (!fields.isEmpty()) changes.append({path, fields});
  }
  renderAll(storage, plan.pictures);
  for (const Picture& picture : plan.pictures)
    if (picture.error) return picture.error;
  return store.runTransaction([&](LocalTransaction& t) -> std::optional<backend::Error> {
    for (const auto& [path, fields] : changes)
      if (auto e = t.merge(path, fields)) return e;
    return t.setMetadata(kPicturesKey, QStringLiteral("1"));
  });
}

}  // namespace localbackend
