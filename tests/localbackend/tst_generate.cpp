#include <fcntl.h>
#include <unistd.h>

#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cerrno>

#include "../services/GenerationFixture.h"
#include "localbackend/LocalImageGenerator.h"
#include "localbackend/LocalObjectStorage.h"
#include "support/FullDisk.h"
#include "support/HeldThreadPool.h"
#include "support/TestImages.h"
#include "support/fsshim/FileSystemShim.h"

namespace {

const QString kId = QStringLiteral("0F8A2C4E-1B3D-4E5F-8A9B-0C1D2E3F4A5B");

struct CallAnswer {
  bool arrived = false;
  std::optional<QVariant> data;
  std::optional<backend::Error> error;
};

CallAnswer call(GenerationFixture& f, const QVariantMap& payload) {
  CallAnswer answer;
  QObject context;
  f.env.backend().functions()->call("generateImage", payload, &context,
                                    [&](const auto& d, const auto& e) {
                                      answer.arrived = true;
                                      answer.data = d;
                                      answer.error = e;
                                    });
  waitUntil([&] { return answer.arrived; }, 15000);
  return answer;
}

QVariantMap payload(const QString& model, const QVariantMap& parameters, const QString& id = kId) {
  return {{"generationId", id},
          {"modelId", model},
          {"prompt", "a red fox"},
          {"parameters", parameters}};
}

// Copies every file under from into to, keeping the folders.
bool copyTree(const QString& from, const QString& to) {
  QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    const QString target = to + file.mid(from.size());
    if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target)) return false;
  }
  return true;
}

// Moves the backend's data onto a small disk of its own, as the app would run on one, with
// leaveFree bytes left when the backend starts again on it (all the rest taken), or no filling.
// False when the disk cannot be mounted here: QSKIP with its reason.
bool moveOntoASmallDisk(GenerationFixture& f, std::optional<FullDisk>& disk,
                        std::optional<qint64> leaveFree = std::nullopt) {
  const QString data = f.env.dataFolder();
  const bool restarted = f.env.restartBackend([&] {
    const QString moved = f.env.scratchFolder() + "/moved";
    if (!copyTree(data, moved) || !QDir(data).removeRecursively() || !QDir().mkpath(data)) return;
    disk.emplace(data, 64 * 1024 * 1024);
    if (disk->isMounted()) copyTree(moved, data);
    if (disk->isMounted() && leaveFree) disk->fill(*leaveFree);
  });
  if (!disk || !disk->isMounted()) return false;
  auto* identity = dynamic_cast<localbackend::LocalIdentity*>(f.env.backend().identity());
  identity->signInWithCustomToken(identity->mintToken(f.uid, "user@example.com"), nullptr, {});
  f.controls = f.env.backend().findChild<localbackend::LocalGenerationControls*>();
  return restarted && f.env.backend().currentUid() == f.uid;
}

#define ON_A_SMALL_DISK(f, disk, ...)                                        \
  do {                                                                       \
    if (!moveOntoASmallDisk(f, disk, ##__VA_ARGS__)) {                       \
      if (disk && !disk->isMounted()) QSKIP(qPrintable(disk->skipReason())); \
      QFAIL("the backend did not start on the small disk");                  \
    }                                                                        \
  } while (false)

// Writes to a file on the disk as long as it lives, taking every block that comes free, as a
// download or another program would.
class Filler {
 public:
  explicit Filler(const QString& folder) : m_file(folder + "/.other-writer") {
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->start();
  }
  ~Filler() {
    m_stop = true;
    m_thread->wait();
    QFile::remove(m_file);
  }
  // Whether it has met the disk full.
  bool hasFilled() const { return m_filled; }

 private:
  void run() {
    const int fd =
        ::open(QFile::encodeName(m_file).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    static const char block[1 << 20] = {};
    while (!m_stop) {
      if (::write(fd, block, sizeof block) < 0 && errno == ENOSPC) m_filled = true;
      if (m_filled) QThread::yieldCurrentThread();
    }
    ::close(fd);
  }

  QString m_file;
  std::unique_ptr<QThread> m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_filled{false};
};

QString pngDataUrl() {
  return "data:image/png;base64," + QString::fromLatin1(testimages::pngBytes(Qt::red).toBase64());
}

// The status the loopback server answers for an address.
int statusOf(const QString& url) {
  QNetworkAccessManager network;
  std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
  waitUntil([&] { return reply->isFinished(); });
  return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The object files kept below an object path (a generation's document path, say).
QStringList objectFilesUnder(GenerationFixture& f, const QString& path) {
  QStringList files;
  QDirIterator it(f.env.backend().storageFolder() + "/objects/" + path, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  return files;
}

// An input as the app uploads a large one, by its address.
QString uploadedInput(GenerationFixture& f, const QString& name, const QColor& colour) {
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  const QString path = "users/" + f.uid + "/temp_inputs/" + name;
  if (storage->write(path, testimages::pngBytes(colour), "image/png")) return {};
  return storage->publicUrl(path);
}

// The addresses a generation's document names: its outputs and kept inputs.
QStringList addressesOf(const backend::DocumentSnapshot& generation) {
  QStringList urls;
  for (const char* field : {"outputImageUrls", "inputImageUrls"})
    for (const QVariant& url : generation.data.value(field).toList()) urls << url.toString();
  return urls;
}

}  // namespace

class TestGenerate : public QObject {
  Q_OBJECT
 private slots:
  void rejectionsEndTheDocumentAsFailed_data();
  void rejectionsEndTheDocumentAsFailed();
  void requestsWithoutAUsableDocumentWriteNothing_data();
  void requestsWithoutAUsableDocumentWriteNothing();
  void completesWithOutputsCostAndCount();
  void objectPathsKeepTheUidAsText();
  void outputSizes_data();
  void outputSizes();
  void picturesAreDeterministicAndDiffer();
  void interruptedGenerationsFailWithARefundAtTheNextStart();
  void aFullDiskNeverKeepsTheCredits_data();
  void aFullDiskNeverKeepsTheCredits();
  void everyEndCommitsWhileAnotherWriterFillsTheDisk();
  void aRefusedRequestIsMarkedFailedOnceTheDiskTakesIt();
  void aFileSystemThatCannotKeepLogRoomStillGenerates_data();
  void aFileSystemThatCannotKeepLogRoomStillGenerates();
  void aDeletedGenerationTakesItsPicturesAlong_data();
  void aDeletedGenerationTakesItsPicturesAlong();
  void aFailedGenerationKeepsNoPicture_data();
  void aFailedGenerationKeepsNoPicture();
  void aGenerationDeletedWhileItRendersLeavesNothing();
};

void TestGenerate::rejectionsEndTheDocumentAsFailed_data() {
  QTest::addColumn<QString>("model");
  QTest::addColumn<QVariantMap>("parameters");
  QTest::addColumn<QString>("message");
  QTest::newRow("unknown model") << "nope" << QVariantMap{} << "Model not found";
  QTest::newRow("disabled model") << "off" << QVariantMap{} << "Model not found";
  QTest::newRow("aspect ratio not offered")
      << "t2i" << QVariantMap{{"aspect_ratio", "7:3"}} << "Invalid value for aspect_ratio: 7:3";
  QTest::newRow("too many images")
      << "t2i" << QVariantMap{{"num_images", 9}} << "Invalid value for num_images: out of range";
  QTest::newRow("fractional count")
      << "t2i" << QVariantMap{{"num_images", 1.5}} << "Invalid value for num_images";
  QTest::newRow("no descriptor") << "t2i" << QVariantMap{{"resolution", "2K"}}
                                 << "This model does not support resolution";
  QTest::newRow("inputs to a text model") << "t2i" << QVariantMap{{"image_url", pngDataUrl()}}
                                          << "This model does not support input images";
  QTest::newRow("a gif inline") << "i2i" << QVariantMap{{"image_url", "data:image/gif;base64,R0lG"}}
                                << "Unsupported input image format";
  QTest::newRow("bytes that are no png")
      << "i2i" << QVariantMap{{"image_url", "data:image/png;base64,aGVsbG8="}}
      << "Unsupported input image format";
  QTest::newRow("an outside url") << "i2i"
                                  << QVariantMap{{"image_url",
                                                  QVariantList{"https://example.com/a.png"}}}
                                  << "Input image URL not allowed";
  QTest::newRow("not enough credits")
      << "t2i" << QVariantMap{{"num_images", 4}}
      << "Insufficient credits: this generation needs 8, the balance is 5";
}

void TestGenerate::rejectionsEndTheDocumentAsFailed() {
  QFETCH(QString, model);
  QFETCH(QVariantMap, parameters);
  QFETCH(QString, message);
  GenerationFixture f;
  QVERIFY(f.setUp(5));
  f.env.backend().store().setDocument("models/off",
                                      {{"id", "off"}, {"enabled", false}, {"credits", 1}});
  const CallAnswer answer = call(f, payload(model, parameters));
  QVERIFY(answer.error);
  QCOMPARE(answer.error->message, message);
  const auto doc = f.env.backend().store().getDocument("users/" + f.uid + "/generations/" + kId);
  QCOMPARE(doc.data.value("status").toString(), QStringLiteral("failed"));
  QCOMPARE(doc.data.value("errorMessage").toString(), message);
  QCOMPARE(doc.data.value("refundedAmount"), QVariant(qint64(0)));
  QCOMPARE(f.purchaseCredits(), 5);
}

void TestGenerate::requestsWithoutAUsableDocumentWriteNothing_data() {
  QTest::addColumn<bool>("signedIn");
  QTest::addColumn<QString>("id");
  QTest::addColumn<QString>("code");
  QTest::newRow("nobody signed in") << false << kId << "unauthenticated";
  QTest::newRow("not a uuid") << true << "users"
                              << "invalid-argument";
  QTest::newRow("path in the id") << true << "../../x"
                                  << "invalid-argument";
  QTest::newRow("identifier already used") << true << kId << "already-exists";
}

void TestGenerate::requestsWithoutAUsableDocumentWriteNothing() {
  QFETCH(bool, signedIn);
  QFETCH(QString, id);
  QFETCH(QString, code);
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  const QString existing = "users/" + f.uid + "/generations/" + kId;
  if (code == "already-exists")
    f.env.backend().store().setDocument(existing, {{"status", "completed"}});
  if (!signedIn) QVERIFY(!f.env.backend().identity()->signOut());
  const CallAnswer answer = call(f, payload("t2i", {}, id));
  QVERIFY(answer.error);
  QCOMPARE(answer.error->code, code);
  const auto doc = f.env.backend().store().getDocument(existing);
  QCOMPARE(doc.exists, code == "already-exists");
  if (doc.exists) QCOMPARE(doc.data.value("status").toString(), QStringLiteral("completed"));
  QCOMPARE(f.purchaseCredits(), 100);
}

void TestGenerate::completesWithOutputsCostAndCount() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  auto& store = f.env.backend().store();
  QStringList statuses;
  QObject context;
  auto reg = store.addDocumentListener(
      "users/" + f.uid + "/generations/" + kId, &context,
      [&](const std::optional<backend::DocumentSnapshot>& s, const auto&) {
        if (s && s->exists) statuses << s->data.value("status").toString();
      });
  const CallAnswer answer =
      call(f, payload("i2i", {{"num_images", 2}, {"image_url", pngDataUrl()}}));
  QVERIFY2(!answer.error, answer.error ? qPrintable(answer.error->message) : "");
  QVERIFY(waitUntil([&] { return statuses.contains("completed"); }));
  reg.remove();
  QCOMPARE(statuses.last(), QStringLiteral("completed"));
  const auto doc = store.getDocument("users/" + f.uid + "/generations/" + kId);
  QCOMPARE(doc.data.value("creditCost"), QVariant(qint64(6)));  // i2i price 3, two images
  QCOMPARE(doc.data.value("creditPerImage"), QVariant(qint64(3)));
  QCOMPARE(doc.data.value("numImages"), QVariant(qint64(2)));
  QCOMPARE(doc.data.value("partialRefundAmount"), QVariant(qint64(0)));
  QCOMPARE(doc.data.value("inputImageUrls").toList().size(), 1);
  QVERIFY(!doc.data.value("parameters").toMap().contains("image_url"));
  QCOMPARE(backend::kindOf(doc.data.value("completedAt")), backend::ValueKind::Timestamp);
  QCOMPARE(f.purchaseCredits(), 94);
  // The outputs are served from storage.
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  for (const QVariant& url : doc.data.value("outputImageUrls").toList()) {
    const auto path = storage->pathOfPublicUrl(url.toString());
    QVERIFY(path);
    const auto object = storage->read(*path);
    QVERIFY(object);
    QCOMPARE(object->contentType, QStringLiteral("image/jpeg"));
    QCOMPARE(QImage::fromData(object->bytes).size(), QSize(1024, 1024));
  }
}

void TestGenerate::objectPathsKeepTheUidAsText() {
  GenerationFixture f;
  f.uid = QStringLiteral("pct%1user");  // a "%" is text, never a placeholder
  QVERIFY(f.setUp(100));
  const CallAnswer answer = call(f, payload("i2i", {{"image_url", pngDataUrl()}}));
  QVERIFY2(!answer.error, answer.error ? qPrintable(answer.error->message) : "");
  const auto doc = f.env.backend().store().getDocument("users/" + f.uid + "/generations/" + kId);
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  const QString folder = "users/" + f.uid + "/generations/" + kId + "/";
  for (const char* field : {"inputImageUrls", "outputImageUrls"}) {
    const QVariantList urls = doc.data.value(field).toList();
    QCOMPARE(urls.size(), 1);
    const auto path = storage->pathOfPublicUrl(urls[0].toString());
    QVERIFY(path);
    QVERIFY2(path->startsWith(folder), qPrintable(*path));
    QVERIFY(storage->read(*path));
  }
}

void TestGenerate::outputSizes_data() {
  QTest::addColumn<QVariantMap>("parameters");
  QTest::addColumn<QSize>("size");
  QTest::newRow("default") << QVariantMap{} << QSize(1024, 1024);
  QTest::newRow("16:9") << QVariantMap{{"aspect_ratio", "16:9"}} << QSize(1024, 576);
  QTest::newRow("9:16 at 2K") << QVariantMap{{"aspect_ratio", "9:16"}, {"resolution", "2K"}}
                              << QSize(1152, 2048);
  QTest::newRow("custom") << QVariantMap{{"custom_width", 640}, {"custom_height", 480}}
                          << QSize(640, 480);
  QTest::newRow("custom capped") << QVariantMap{{"custom_width", 100000}, {"custom_height", 64}}
                                 << QSize(4096, 64);
  QTest::newRow("nonsense ratio") << QVariantMap{{"aspect_ratio", "0:5"}} << QSize(1024, 1024);
}

void TestGenerate::outputSizes() {
  QFETCH(QVariantMap, parameters);
  QFETCH(QSize, size);
  QCOMPARE(localbackend::LocalImageGenerator::outputSize(parameters), size);
}

void TestGenerate::picturesAreDeterministicAndDiffer() {
  using localbackend::LocalImageGenerator;
  const QVariantMap small{{"custom_width", 96}, {"custom_height", 64}};
  const LocalImageGenerator::Request fox{"a fox", small, {}};
  const LocalImageGenerator::Request owl{"an owl", small, {}};
  const QImage first = LocalImageGenerator::render(fox, 0);
  QCOMPARE(first.size(), QSize(96, 64));
  QCOMPARE(LocalImageGenerator::render(fox, 0), first);
  QVERIFY(LocalImageGenerator::render(fox, 1) != first);
  QVERIFY(LocalImageGenerator::render(owl, 0) != first);
  QVariantMap seeded = small;
  seeded.insert("seed", 7);
  QVERIFY(LocalImageGenerator::render({"a fox", seeded, {}}, 0) != first);
  // Image-to-image draws from its input.
  QImage input(50, 50, QImage::Format_RGB32);
  input.fill(Qt::white);
  QVERIFY(LocalImageGenerator::render({"a fox", small, {input}}, 0) != first);
}

void TestGenerate::interruptedGenerationsFailWithARefundAtTheNextStart() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  const QString processing = "users/" + f.uid + "/generations/" + kId;
  const QString completed = "users/" + f.uid + "/generations/done";
  auto& store = f.env.backend().store();
  // What a run that quit mid-render leaves behind: 6 credits taken, the document in progress.
  QVERIFY(!store.mergeDocument(
      "users/" + f.uid, {{"credits", QVariantMap{{"purchase", QVariantMap{{"amount", 94}}}}}}));
  QVERIFY(!store.setDocument(processing, {{"status", "processing"},
                                          {"creditCost", 6},
                                          {"creditDebits", QVariantMap{{"purchase", 6}}}}));
  QVERIFY(!store.setDocument(completed, {{"status", "completed"}, {"creditCost", 2}}));
  // The room an earlier version kept for the end, named after the id in lower case.
  const QString room = f.env.dataFolder() + "/room-" + kId.toLower();
  QFile roomFile(room);
  QVERIFY(roomFile.open(QIODevice::WriteOnly) && roomFile.resize(1 << 20));
  roomFile.close();

  localbackend::LocalBackend restarted(f.env.dataFolder());
  QVERIFY(!restarted.open());
  QVERIFY(!QFileInfo::exists(room));
  const auto doc = restarted.store().getDocument(processing);
  QCOMPARE(doc.data.value("status").toString(), QStringLiteral("failed"));
  QCOMPARE(doc.data.value("refundedAmount"), QVariant(qint64(6)));
  QVERIFY(!doc.data.value("errorMessage").toString().isEmpty());
  QCOMPARE(restarted.store().getDocument(completed).data.value("status").toString(),
           QStringLiteral("completed"));
  QCOMPARE(restarted.store()
               .getDocument("users/" + f.uid)
               .data.value("credits")
               .toMap()
               .value("purchase")
               .toMap()
               .value("amount"),
           QVariant(qint64(100)));
}

void TestGenerate::aFullDiskNeverKeepsTheCredits_data() {
  QTest::addColumn<bool>("fillsWhileRendering");
  // A disk with a few pages left: what the request itself writes fits, the end might not.
  QTest::newRow("nearly full at the start") << false;
  // Room at the start; none left once the credits are taken, before the pictures are stored.
  QTest::newRow("filled while rendering") << true;
}

// However the disk filled, a generation that could not store its pictures ends failed, says the
// disk is full, and the credits are the user's again at once; the database stays whole.
void TestGenerate::aFullDiskNeverKeepsTheCredits() {
  QFETCH(bool, fillsWhileRendering);
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  std::optional<FullDisk> disk;
  const QString data = f.env.dataFolder();
  ON_A_SMALL_DISK(f, disk);
  f.provider->renderDelayMs = 20;
  auto& store = f.env.backend().store();
  const QString path = "users/" + f.uid + "/generations/" + kId;

  if (!fillsWhileRendering) QVERIFY(disk->fill(80 * 1024));
  // The render (which stores the pictures as it goes) waits until the disk has filled.
  std::optional<HeldThreadPool> render;
  if (fillsWhileRendering) render.emplace(localbackend::LocalBackend::workPool());
  QObject context;
  bool filled = false;
  auto reg = store.addDocumentListener(
      path, &context, [&](const std::optional<backend::DocumentSnapshot>& s, const auto&) {
        // The credits are taken, no picture is stored yet.
        if (fillsWhileRendering && !filled && s && s->data.value("status") == "processing") {
          QCOMPARE(f.purchaseCredits(), 96);
          filled = disk->fill();
          render->release();
        }
      });
  const CallAnswer answer = call(f, payload("t2i", {{"num_images", 2}}));
  QVERIFY(answer.arrived);
  QVERIFY(answer.error);
  QCOMPARE(answer.error->code, QStringLiteral("resource-exhausted"));
  QCOMPARE(answer.error->message,
           QStringLiteral("The disk is full. Free some space, then try again."));
  QCOMPARE(filled, fillsWhileRendering);
  reg.remove();

  // The credits are back (or were never taken) while the disk is still full.
  QCOMPARE(f.purchaseCredits(), 100);
  const auto doc = store.getDocument(path);
  QVERIFY(doc.exists);
  QCOMPARE(doc.data.value("status").toString(), QStringLiteral("failed"));
  QCOMPARE(doc.data.value("errorMessage").toString(),
           QStringLiteral("The disk is full. Free some space, then try again."));
  QCOMPARE(doc.data.value("refundedAmount"), QVariant(qint64(fillsWhileRendering ? 4 : 0)));
  // Nothing of the generation is left behind: no picture, no room kept.
  QVERIFY(QDir(f.env.backend().storageFolder() + "/objects/users/" + f.uid + "/generations/" + kId)
              .entryList(QDir::Files)
              .isEmpty());
  QVERIFY(QDir(data).entryList({"room-*"}, QDir::Files).isEmpty());
  const QStringList stores = QSqlDatabase::connectionNames().filter("pictavo-store-");
  QCOMPARE(stores.size(), 1);
  QSqlQuery check(QSqlDatabase::database(stores.first()));
  QVERIFY(check.exec("PRAGMA integrity_check") && check.next());
  QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
}

// The ends of generations whose pictures met a full disk, while another writer takes every block
// that comes free: each end commits (its refund and its failure mark), for none of them needs a
// block the store does not hold already.
void TestGenerate::everyEndCommitsWhileAnotherWriterFillsTheDisk() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  std::optional<FullDisk> disk;
  ON_A_SMALL_DISK(f, disk);
  auto& store = f.env.backend().store();
  constexpr int kGenerations = 6;
  QStringList ids;
  for (int i = 0; i < kGenerations; ++i)
    ids << QStringLiteral("0F8A2C4E-1B3D-4E5F-8A9B-0C1D2E3F4A%1").arg(i, 2, 10, QChar('0'));

  std::optional<Filler> filler;
  {
    // The renders wait until every generation is charged and the disk has filled.
    HeldThreadPool render(localbackend::LocalBackend::workPool());
    QList<CallAnswer> answers(kGenerations);
    QObject context;
    for (int i = 0; i < kGenerations; ++i)
      f.env.backend().functions()->call("generateImage",
                                        payload("t2i", {{"num_images", 2}}, ids[i]), &context,
                                        [&answers, i](const auto& d, const auto& e) {
                                          answers[i].arrived = true;
                                          answers[i].data = d;
                                          answers[i].error = e;
                                        });
    QTRY_COMPARE_WITH_TIMEOUT(f.purchaseCredits(), 100 - 4 * kGenerations, 30000);
    filler.emplace(disk->path());
    QTRY_VERIFY_WITH_TIMEOUT(filler->hasFilled(), 30000);
    render.release();
    QVERIFY(waitUntil(
        [&] {
          return std::all_of(answers.cbegin(), answers.cend(),
                             [](const CallAnswer& a) { return a.arrived; });
        },
        60000));
    // Still full: the other writer has not stopped. A picture may have found a block that came
    // free; every other generation failed, refunded.
    int completed = 0;
    for (int i = 0; i < kGenerations; ++i) {
      const auto doc = store.getDocument("users/" + f.uid + "/generations/" + ids[i]);
      const QString status = doc.data.value("status").toString();
      if (status == QLatin1String("completed")) {
        ++completed;
        continue;
      }
      QCOMPARE(status, QStringLiteral("failed"));
      QCOMPARE(doc.data.value("refundedAmount"), QVariant(qint64(4)));
      QVERIFY(answers[i].error);
      QCOMPARE(answers[i].error->code, QStringLiteral("resource-exhausted"));
    }
    QVERIFY(completed < kGenerations);
    QCOMPARE(f.purchaseCredits(), 100 - 4 * completed);
  }
  filler.reset();
}

// A disk that has filled after a request was written: the request is refused with nothing
// charged, and its document, which could not be marked failed then, is marked once the disk
// takes it, so the store never holds it as pending.
void TestGenerate::aRefusedRequestIsMarkedFailedOnceTheDiskTakesIt() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  std::optional<FullDisk> disk;
  // Too little room at the start for the store's log to hold its blocks.
  ON_A_SMALL_DISK(f, disk, 2 * 1024 * 1024);
  auto& store = f.env.backend().store();
  const QString path = "users/" + f.uid + "/generations/" + kId;
  std::optional<HeldThreadPool> inputs;
  inputs.emplace(localbackend::LocalBackend::workPool());
  QObject context;
  bool filled = false;
  auto reg = store.addDocumentListener(
      path, &context, [&](const std::optional<backend::DocumentSnapshot>& s, const auto&) {
        // The request is written; its input, on the worker, is not yet.
        if (!filled && s && s->data.value("status") == "pending") {
          filled = disk->fill();
          inputs->release();
        }
      });
  const CallAnswer answer = call(f, payload("i2i", {{"image_url", pngDataUrl()}}));
  reg.remove();
  QVERIFY(filled);
  QVERIFY(answer.error);
  QCOMPARE(answer.error->code, QStringLiteral("resource-exhausted"));
  QCOMPARE(f.purchaseCredits(), 100);

  disk->free();
  QTRY_COMPARE_WITH_TIMEOUT(store.getDocument(path).data.value("status").toString(),
                            QStringLiteral("failed"), 60000);
  const auto doc = store.getDocument(path);
  QCOMPARE(doc.data.value("errorMessage").toString(),
           QStringLiteral("The disk is full. Free some space, then try again."));
  QCOMPARE(doc.data.value("refundedAmount"), QVariant(qint64(0)));
  QCOMPARE(f.purchaseCredits(), 100);
}

void TestGenerate::aFileSystemThatCannotKeepLogRoomStillGenerates_data() {
  QTest::addColumn<int>("fallocateError");   // what the file system's fallocate answers, or 0
  QTest::addColumn<long>("fileSystemType");  // the f_type it reports; 0: this machine's
  QTest::addColumn<bool>("runs");
  QTest::newRow("no such call (older NFS, FUSE)") << EOPNOTSUPP << 0L << true;
  QTest::newRow("no such system call") << ENOSYS << 0L << true;
  QTest::newRow("not this way of the call") << EINVAL << 0L << true;
  QTest::newRow("copy-on-write (btrfs)") << 0 << 0x9123683eL << true;
  QTest::newRow("disk full") << ENOSPC << 0L << false;
  QTest::newRow("quota reached") << EDQUOT << 0L << false;
}

// Where the file system cannot keep room for the store's log, a generation runs as it would
// without that room; only a disk (or a quota) without the room refuses it, with nothing charged.
void TestGenerate::aFileSystemThatCannotKeepLogRoomStillGenerates() {
  QFETCH(int, fallocateError);
  QFETCH(long, fileSystemType);
  QFETCH(bool, runs);
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  // From here on: the store's open has held its room already.
  fsshim::reset();
  const auto realCalls = qScopeGuard([] { fsshim::reset(); });
  fsshim::setFallocateError(fallocateError);
  fsshim::setFileSystemType(fileSystemType);
  const CallAnswer answer = call(f, payload("t2i", {{"num_images", 2}}));
  QVERIFY(answer.arrived);
  auto& store = f.env.backend().store();
  const QString path = "users/" + f.uid + "/generations/" + kId;
  if (!runs) {
    QVERIFY(answer.error);
    QCOMPARE(answer.error->code, QStringLiteral("resource-exhausted"));
    QCOMPARE(answer.error->message,
             QStringLiteral("The disk is full. Free some space, then try again."));
    QCOMPARE(f.purchaseCredits(), 100);
    return;
  }
  QVERIFY2(!answer.error, answer.error ? qPrintable(answer.error->message) : "");
  QVERIFY(waitUntil(
      [&] { return store.getDocument(path).data.value("status") == QStringLiteral("completed"); },
      15000));
  QCOMPARE(f.purchaseCredits(), 96);
  QCOMPARE(store.getDocument(path).data.value("outputImageUrls").toList().size(), 2);
  // Blocks a copy-on-write file system would not keep for the log are not asked of it.
  if (fileSystemType != 0) QCOMPARE(fsshim::fallocateCalls(), 0);
}

void TestGenerate::aDeletedGenerationTakesItsPicturesAlong_data() {
  QTest::addColumn<bool>("onAFullDisk");
  QTest::newRow("a disk with room") << false;
  // Deleting is how a user makes room.
  QTest::newRow("a full disk") << true;
}

// The app deletes a generation's document only; its outputs, its kept inputs and the upload
// its input was read from go with it, while what other documents name stays served.
void TestGenerate::aDeletedGenerationTakesItsPicturesAlong() {
  QFETCH(bool, onAFullDisk);
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  std::optional<FullDisk> disk;
  if (onAFullDisk) ON_A_SMALL_DISK(f, disk);
  auto& store = f.env.backend().store();
  const QString deletedUpload = uploadedInput(f, "42_0.png", Qt::red);
  const QString keptUpload = uploadedInput(f, "43_0.png", Qt::blue);
  QVERIFY(!deletedUpload.isEmpty() && !keptUpload.isEmpty());
  const QString keptId = QStringLiteral("1F8A2C4E-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
  const QString deleted = "users/" + f.uid + "/generations/" + kId;
  const QString kept = "users/" + f.uid + "/generations/" + keptId;
  for (const auto& [id, inputs] : {std::pair{kId, QVariantList{pngDataUrl(), deletedUpload}},
                                   // It read the other's upload too: it keeps its own copy.
                                   std::pair{keptId, QVariantList{keptUpload, deletedUpload}}}) {
    const CallAnswer answer =
        call(f, payload("i2i", {{"num_images", 2}, {"image_url", inputs}}, id));
    QVERIFY2(!answer.error, answer.error ? qPrintable(answer.error->message) : "");
  }
  const QStringList gone = addressesOf(store.getDocument(deleted)) + QStringList{deletedUpload};
  QStringList staying = addressesOf(store.getDocument(kept)) + QStringList{keptUpload};
  QCOMPARE(gone.size(), 5);
  QCOMPARE(staying.size(), 5);
  // A catalog picture, which no generation names.
  backend::Query catalog;
  catalog.collectionPath = "models";
  for (const auto& model : store.runQuery(catalog).documents)
    if (model.data.value("thumbnailUrl").toString().startsWith(f.env.backend().storagePrefix()))
      staying << model.data.value("thumbnailUrl").toString();
  QVERIFY(staying.size() > 5);
  for (const QString& url : gone + staying) QCOMPARE(statusOf(url), 200);
  QStorageInfo volume(f.env.backend().storageFolder());
  qint64 goneBytes = 0;
  for (const QString& file : objectFilesUnder(f, deleted)) goneBytes += QFileInfo(file).size();
  if (onAFullDisk) {
    QVERIFY(disk->fill());
    volume.refresh();
  }
  const qint64 freeBefore = volume.bytesAvailable();

  std::optional<std::optional<backend::Error>> answer;
  QObject context;
  f.env.backend().database()->deleteDocument(deleted, &context,
                                             [&](const auto& error) { answer = error; });
  QVERIFY(waitUntil([&] { return answer.has_value(); }));
  QVERIFY2(!*answer, *answer ? qPrintable((*answer)->message) : "");
  QVERIFY2(waitUntil([&] { return objectFilesUnder(f, deleted).isEmpty(); }),
           qPrintable(objectFilesUnder(f, deleted).join(", ")));
  for (const QString& url : gone) QCOMPARE(statusOf(url), 404);
  for (const QString& url : staying) QCOMPARE(statusOf(url), 200);
  if (!onAFullDisk) return;  // other writers share that disk
  volume.refresh();
  QVERIFY2(volume.bytesAvailable() - freeBefore >= goneBytes,
           qPrintable(QStringLiteral("%1 bytes came free of %2")
                          .arg(volume.bytesAvailable() - freeBefore)
                          .arg(goneBytes)));
}

void TestGenerate::aFailedGenerationKeepsNoPicture_data() {
  QTest::addColumn<qint64>("credits");
  QTest::addColumn<QString>("providerFailure");
  QTest::newRow("the provider fails") << 100LL << "The provider is down";
  // Refused once its inputs were kept: the price is known only then.
  QTest::newRow("too few credits") << 2LL << "";
}

// A failed generation is shown nowhere: the inputs it kept and any output go, while the upload
// its input came from stays the user's, as after any request.
void TestGenerate::aFailedGenerationKeepsNoPicture() {
  QFETCH(qint64, credits);
  QFETCH(QString, providerFailure);
  GenerationFixture f;
  QVERIFY(f.setUp(credits));
  if (!providerFailure.isEmpty()) f.provider->failWith = providerFailure;
  const QString upload = uploadedInput(f, "42_0.png", Qt::red);
  const CallAnswer answer = call(
      f, payload("i2i", {{"num_images", 2}, {"image_url", QVariantList{pngDataUrl(), upload}}}));
  QVERIFY(answer.arrived && answer.error);
  const QString path = "users/" + f.uid + "/generations/" + kId;
  QCOMPARE(f.env.backend().store().getDocument(path).data.value("status").toString(),
           QStringLiteral("failed"));
  QVERIFY2(waitUntil([&] { return objectFilesUnder(f, path).isEmpty(); }),
           qPrintable(objectFilesUnder(f, path).join(", ")));
  QCOMPARE(statusOf(upload), 200);
  QCOMPARE(f.purchaseCredits(), credits);
}

// Deleted while its pictures are drawn: the outputs stored after the deletion's removal go too
// once the render ends, and the document stays gone.
void TestGenerate::aGenerationDeletedWhileItRendersLeavesNothing() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  f.provider->renderDelayMs = 300;
  auto& store = f.env.backend().store();
  const QString path = "users/" + f.uid + "/generations/" + kId;
  bool answered = false;
  QObject context;
  f.env.backend().functions()->call(
      "generateImage", payload("i2i", {{"num_images", 2}, {"image_url", pngDataUrl()}}), &context,
      [&](const auto&, const auto&) { answered = true; });
  QVERIFY(waitUntil([&] {
    return store.getDocument(path).data.value("status") == QStringLiteral("processing");
  }));
  std::optional<std::optional<backend::Error>> deleted;
  f.env.backend().database()->deleteDocument(path, &context,
                                             [&](const auto& error) { deleted = error; });
  QVERIFY(waitUntil([&] { return deleted.has_value() && answered; }, 15000));
  QVERIFY(!*deleted);
  QVERIFY2(waitUntil([&] { return objectFilesUnder(f, path).isEmpty(); }),
           qPrintable(objectFilesUnder(f, path).join(", ")));
  QVERIFY(!store.getDocument(path).exists);
}

QTEST_MAIN(TestGenerate)
#include "tst_generate.moc"
