#include <QTcpServer>
#include <QtTest>
#include <memory>

#include "backend/Value.h"
#include "localbackend/LocalIdentity.h"
#include "localbackend/LocalRenderingProvider.h"
#include "platform/ImageFetcher.h"
#include "support/TestEnvironment.h"
#include "support/TestImages.h"

using localbackend::LocalBackend;

namespace {

const QString kGeneration = QStringLiteral("0F8A2C4E-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
const QString kUid = QStringLiteral("user-1");

std::unique_ptr<LocalBackend> start(const QString& folder) {
  auto backend = std::make_unique<LocalBackend>(folder);
  // Pictures at once: these tests are about what a restart keeps.
  backend->setImageProvider(std::make_shared<localbackend::LocalRenderingProvider>(0));
  if (auto error = backend->open()) {
    qWarning("open: %s", qPrintable(error->message));
    return nullptr;
  }
  return backend;
}

// Holds a port the way another program would, so that the next start cannot have it.
struct PortTaker {
  QTcpServer server;
  bool take(quint16 port) { return server.listen(QHostAddress::LocalHost, port); }
};

// Fetched as the app fetches pictures; a null image when the address is dead.
QImage load(const QString& address) {
  ImageFetcher fetcher;
  std::optional<ImageFetcher::Result> result;
  fetcher.fetch(QUrl(address), &fetcher, [&](const ImageFetcher::Result& r) { result = r; });
  waitUntil([&] { return result.has_value(); }, 20000);
  return result && result->ok() ? ImageFetcher::decode(result->data) : QImage();
}

QStringList strings(const QVariant& list) {
  QStringList out;
  for (const QVariant& v : list.toList()) out << v.toString();
  return out;
}

// Every picture address the store holds for the user's history and the catalog.
QStringList pictureAddresses(LocalBackend& backend) {
  auto& store = backend.store();
  const auto generation =
      store.getDocument(QStringLiteral("users/%1/generations/%2").arg(kUid, kGeneration)).data;
  QStringList addresses =
      strings(generation.value("outputImageUrls")) + strings(generation.value("inputImageUrls"));
  backend::Query models;
  models.collectionPath = QStringLiteral("models");
  for (const auto& model : store.runQuery(models).documents) {
    if (model.data.contains("thumbnailUrl"))
      addresses << model.data.value("thumbnailUrl").toString();
    const QVariantMap example = model.data.value("example").toMap();
    addresses << strings(example.value("inputImages")) << strings(example.value("outputImages"));
  }
  return addresses;
}

QStringList paths(const QStringList& addresses) {
  QStringList out;
  for (const QString& a : addresses) out << QUrl(a).path();
  return out;
}

// One address as it is stored before a restart and as it must read after one whose port was
// taken; {old} and {new} stand for the two ports, {other} for a port of some other server.
struct AddressCase {
  const char* name;
  const char* stored;
  const char* afterwards;
};
const AddressCase kAddressCases[] = {
    {"stored object", "http://127.0.0.1:{old}/storage/b/users/u/x.jpeg",
     "http://127.0.0.1:{new}/storage/b/users/u/x.jpeg"},
    {"page with a query", "http://localhost:{old}/checkout?session=a#top",
     "http://localhost:{new}/checkout?session=a#top"},
    {"bare origin", "http://127.0.0.1:{old}", "http://127.0.0.1:{new}"},
    {"capitals", "HTTP://LocalHost:{old}/portal", "HTTP://LocalHost:{new}/portal"},
    {"another local server", "http://127.0.0.1:{other}/x.png", "http://127.0.0.1:{other}/x.png"},
    {"a longer port", "http://127.0.0.1:{old}1/x.png", "http://127.0.0.1:{old}1/x.png"},
    {"https", "https://127.0.0.1:{old}/x.png", "https://127.0.0.1:{old}/x.png"},
    {"another loopback address", "http://127.0.0.2:{old}/x", "http://127.0.0.2:{old}/x"},
    {"another host", "http://example.com:{old}/x", "http://example.com:{old}/x"},
    {"user info", "http://127.0.0.1:{old}@example.com/x", "http://127.0.0.1:{old}@example.com/x"},
    {"inside a sentence", "see http://127.0.0.1:{old}/x", "see http://127.0.0.1:{old}/x"},
};

}  // namespace

// The backend's addresses across restarts: it keeps its port, and when that port is taken it
// moves the addresses it has stored to the new one before it serves.
class TestRestart : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void historyPicturesLoadAfterRestarts();
  void onlyThisBackendsAddressesMove_data();
  void onlyThisBackendsAddressesMove();
  void otherValuesKeepTheirKinds();
  void catalogPicturesAreServed();
  void catalogOfAnOlderStartGetsItsPictures();
  void picturesThatCannotBeStoredFailTheStart();
  void restartWritesOnlyWhatMoved_data();
  void restartWritesOnlyWhatMoved();

 private:
  QString fill(QString text) const {
    return text.replace("{old}", QString::number(m_old))
        .replace("{new}", QString::number(m_new))
        .replace("{other}", QString::number(m_other));
  }

  // A store written at one port and reopened with that port taken.
  QTemporaryDir m_moved;
  quint16 m_old = 0, m_new = 0, m_other = 0;
  QVariantMap m_before, m_after;
};

void TestRestart::initTestCase() {
  QStandardPaths::setTestModeEnabled(true);
  auto first = start(m_moved.path());
  QVERIFY(first);
  m_old = first->webServer().port();
  m_other = m_old == 65535 ? 1024 : m_old + 1;
  QVariantMap top, nested;
  QVariantList list;
  for (const AddressCase& c : kAddressCases) {
    top.insert(c.name, fill(c.stored));
    nested.insert(c.name, fill(c.stored));
    list << fill(c.stored);
  }
  top.insert("list", list);
  top.insert("map", QVariantMap{{"deeper", nested}});
  top.insert("count", qint64(3));
  top.insert("ratio", 1.0);
  top.insert("when", backend::timestampValue(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC)));
  top.insert("nothing", backend::nullValue());
  QVERIFY(!first->store().setDocument("anything/addresses", top));
  m_before = first->store().getDocument("anything/addresses").data;
  first.reset();

  PortTaker taker;
  QVERIFY(taker.take(m_old));
  auto second = start(m_moved.path());
  QVERIFY(second);
  m_new = second->webServer().port();
  QVERIFY(m_new != m_old);
  m_after = second->store().getDocument("anything/addresses").data;
}

void TestRestart::historyPicturesLoadAfterRestarts() {
  QTemporaryDir dir;
  QStringList before;
  quint16 port = 0;
  {
    auto backend = start(dir.path());
    QVERIFY(backend);
    port = backend->webServer().port();
    auto& store = backend->store();
    QVERIFY(!store.setDocument(
        "models/edit",
        {{"id", "edit"},
         {"enabled", true},
         {"credits", 1},
         {"parameters", QVariantMap{{"supports_input_image", true}, {"max_images", 2}}}}));
    QVERIFY(!store.mergeDocument(
        "users/" + kUid, {{"credits", QVariantMap{{"purchase", QVariantMap{{"amount", 10}}}}}}));
    auto* identity = dynamic_cast<localbackend::LocalIdentity*>(backend->identity());
    identity->signInWithCustomToken(identity->mintToken(kUid, "user@example.com"), nullptr, {});
    QCOMPARE(backend->currentUid(), std::optional<QString>(kUid));
    const QString input =
        "data:image/png;base64," + QString::fromLatin1(testimages::pngBytes(Qt::red).toBase64());
    bool answered = false;
    QObject context;
    backend->functions()->call(
        "generateImage",
        QVariantMap{{"generationId", kGeneration},
                    {"modelId", "edit"},
                    {"prompt", "a red fox"},
                    {"parameters", QVariantMap{{"image_url", QVariantList{input}}}}},
        &context, [&](const auto&, const auto& error) {
          QVERIFY(!error);
          answered = true;
        });
    QVERIFY(waitUntil([&] { return answered; }, 20000));
    before = pictureAddresses(*backend);
  }
  QVERIFY(before.size() > 2);  // the outputs, the input and the catalog's pictures

  // A plain restart keeps the port; one whose port is taken moves to another; one whose kept
  // port is unreadable takes any port and still finds the addresses it has to move.
  enum class Restart { Plain, PortTaken, PortFileUnreadable };
  for (const Restart restart : {Restart::Plain, Restart::PortTaken, Restart::PortFileUnreadable}) {
    PortTaker taker;
    if (restart == Restart::PortTaken) QVERIFY(taker.take(port));
    if (restart == Restart::PortFileUnreadable) {
      QFile file(dir.filePath("port"));
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write("not a port");
    }
    auto backend = start(dir.path());
    QVERIFY(backend);
    if (restart == Restart::Plain) QCOMPARE(backend->webServer().port(), port);
    if (restart == Restart::PortTaken) QVERIFY(backend->webServer().port() != port);
    const QStringList now = pictureAddresses(*backend);
    QCOMPARE(paths(now), paths(before));
    for (const QString& address : now) {
      QVERIFY2(address.startsWith(backend->siteBaseUrl().toString()), qPrintable(address));
      QVERIFY2(!load(address).isNull(), qPrintable(address));
    }
    port = backend->webServer().port();
  }
}

void TestRestart::onlyThisBackendsAddressesMove_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<QString>("afterwards");
  for (const AddressCase& c : kAddressCases)
    QTest::newRow(c.name) << QString::fromLatin1(c.stored) << QString::fromLatin1(c.afterwards);
}

void TestRestart::onlyThisBackendsAddressesMove() {
  QFETCH(QString, stored);
  QFETCH(QString, afterwards);
  const QString name = QString::fromLatin1(QTest::currentDataTag());
  const QString expected = fill(afterwards);
  QCOMPARE(m_before.value(name).toString(), fill(stored));
  QCOMPARE(m_after.value(name).toString(), expected);
  QCOMPARE(m_after.value("map").toMap().value("deeper").toMap().value(name).toString(), expected);
  const QStringList list = strings(m_after.value("list"));
  QCOMPARE(list.size(), int(std::size(kAddressCases)));
  QVERIFY(list.contains(expected));
}

void TestRestart::otherValuesKeepTheirKinds() {
  for (const char* key : {"count", "ratio", "when", "nothing"}) {
    const QVariant before = m_before.value(key), after = m_after.value(key);
    QCOMPARE(backend::kindName(backend::kindOf(after)), backend::kindName(backend::kindOf(before)));
    QVERIFY2(backend::valuesEqual(after, before), key);
  }
}

void TestRestart::catalogPicturesAreServed() {
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  backend::Query models;
  models.collectionPath = QStringLiteral("models");
  int examples = 0;
  for (const auto& model : env.backend().store().runQuery(models).documents) {
    if (model.data.value("enabled") != QVariant(true)) continue;
    const QString thumbnail = model.data.value("thumbnailUrl").toString();
    QVERIFY2(thumbnail.startsWith(env.backend().siteBaseUrl().toString()), qPrintable(model.id));
    const QImage picture = load(thumbnail);
    QVERIFY2(!picture.isNull(), qPrintable(thumbnail));
    QVERIFY(qMax(picture.width(), picture.height()) <= 512);  // small, for a quick first start

    const QVariantMap example = model.data.value("example").toMap();
    const QStringList outputs = strings(example.value("outputImages"));
    if (example.contains("numImages"))
      QCOMPARE(outputs.size(), int(example.value("numImages").toLongLong()));
    const QStringList ratio = example.value("aspectRatio").toString().split(':');
    for (const QString& address : strings(example.value("inputImages")) + outputs) {
      const QImage image = load(address);
      QVERIFY2(!image.isNull(), qPrintable(address));
      QVERIFY(qMax(image.width(), image.height()) <= 512);
      if (ratio.size() == 2 && outputs.contains(address))
        QVERIFY2(qAbs(image.width() * ratio[1].toDouble() - image.height() * ratio[0].toDouble()) <=
                     qMax(ratio[0].toDouble(), ratio[1].toDouble()),
                 qPrintable(address));
      ++examples;
    }
  }
  QVERIFY(examples > 0);
}

// A data folder seeded before the catalog had pictures of its own holds addresses on a host
// that does not exist; the next start replaces them with its own pictures.
void TestRestart::catalogOfAnOlderStartGetsItsPictures() {
  QTemporaryDir dir;
  {
    LocalBackend older(dir.path());
    QVERIFY(!older.store().open(dir.filePath("documents.sqlite")));
    QVERIFY(!localbackend::seedIfEmpty(older));
    auto model = older.store().getDocument("models/lumen-flash").data;
    QVERIFY(!model.isEmpty());
    model.insert("thumbnailUrl", "https://cdn.pictavo.app/models/lumen-flash/thumbnail.webp");
    QVariantMap example = model.value("example").toMap();
    example.insert("outputImages",
                   QVariantList{"https://cdn.pictavo.app/examples/lumen-flash/output-1.webp"});
    model.insert("example", example);
    QVERIFY(!older.store().setDocument("models/lumen-flash", model));
  }
  auto backend = start(dir.path());
  QVERIFY(backend);
  const auto model = backend->store().getDocument("models/lumen-flash").data;
  const QString base = backend->siteBaseUrl().toString();
  const QStringList addresses = QStringList{model.value("thumbnailUrl").toString()} +
                                strings(model.value("example").toMap().value("outputImages"));
  QCOMPARE(addresses.size(), 3);  // the seed's two example outputs
  for (const QString& address : addresses) {
    QVERIFY2(address.startsWith(base), qPrintable(address));
    QVERIFY2(!load(address).isNull(), qPrintable(address));
  }
  QCOMPARE(model.value("example").toMap().value("prompt"),
           QVariant("A lighthouse on a basalt cliff at dusk, long exposure, soft pastel sky"));
}

// A start that cannot store the pictures says so, and the next one that can makes them.
void TestRestart::picturesThatCannotBeStoredFailTheStart() {
  QTemporaryDir dir;
  {
    QFile blocker(dir.filePath("storage"));  // a file where the storage folder belongs
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    LocalBackend backend(dir.path());
    const auto error = backend.open();
    QVERIFY(error);
    QVERIFY2(error->message.startsWith("Cannot store the catalog picture"),
             qPrintable(error->message));
  }
  QVERIFY(QFile::remove(dir.filePath("storage")));
  auto backend = start(dir.path());
  QVERIFY(backend);
  const QString thumbnail =
      backend->store().getDocument("models/lumen-pro").data.value("thumbnailUrl").toString();
  QVERIFY2(thumbnail.startsWith(backend->siteBaseUrl().toString()), qPrintable(thumbnail));
  QVERIFY(!load(thumbnail).isNull());
}

QTEST_MAIN(TestRestart)
// A restart that keeps its port has nothing to move, so it writes nothing: its first write
// would make the store's log anew and wait for the disk on every start. One whose port is taken
// points the billing portal's fallback at its own port.
void TestRestart::restartWritesOnlyWhatMoved_data() {
  QTest::addColumn<bool>("portTaken");
  QTest::newRow("port kept") << false;
  QTest::newRow("port taken") << true;
}

void TestRestart::restartWritesOnlyWhatMoved() {
  QFETCH(bool, portTaken);
  QTemporaryDir dir;
  quint16 port = 0;
  {
    auto backend = start(dir.path());
    QVERIFY(backend);
    port = backend->webServer().port();
  }
  const QString log = dir.filePath("documents.sqlite-wal");
  QVERIFY(!QFileInfo(log).exists() || QFileInfo(log).size() == 0);
  PortTaker taker;
  if (portTaken) QVERIFY(taker.take(port));
  auto backend = start(dir.path());
  QVERIFY(backend);
  QCOMPARE(backend->webServer().port() != port, portTaken);
  const QVariantMap stripe =
      backend->store().getDocument("config/app").data.value("stripe").toMap();
  QCOMPARE(stripe.value("customerPortalUrl").toString(),
           backend->siteBaseUrl().resolved(QUrl("portal")).toString());
  QCOMPARE(QFileInfo(log).size() > 0, portTaken);
}

#include "tst_restart.moc"
