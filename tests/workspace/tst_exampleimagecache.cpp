/*
 * Loads pictures through the shared example image cache and checks which layer answered: memory,
 * disk or the network. The signs are whether the callback ran before the call returned, the
 * captured log lines, the server's request count and the file on disk. A test that uses the cache
 * object builds its Fixture first, because the fixture changes the home folder under which the
 * cache keeps its files. load() then turns one callback into a plain result, running the event
 * loop while a download is under way. Prefetches have no callback, so those tests wait for the
 * picture to appear in memory or for a log line.
 */
#include <QtTest>

#include "WorkspaceFixture.h"
#include "platform/ImageDecoder.h"
#include "platform/Log.h"
#include "services/CacheManager.h"
#include "support/FullDisk.h"
#include "workspace/ExampleImageCache.h"
#include "workspace/ModelSession.h"

using workspacefixture::ImageServer;
using workspacefixture::model;

namespace {

// What one load reported. beforeReturn tells a memory or disk hit, answered inside the call, from
// a download, which answers later through the event loop.
struct Loaded {
  bool called = false;
  bool beforeReturn = false;
  int calls = 0;
  // Empty both for a failed load and for one that never answered, so called has to be checked as
  // well.
  std::optional<QImage> image;
};

// One load; waits for its completion when it does not come at once.
Loaded load(ExampleImageCache& cache, const QString& url, QObject* context) {
  // The callback owns a share of the result: an answer that comes after the wait has ended still
  // writes to a live object, not to a dead stack frame.
  auto result = std::make_shared<Loaded>();
  cache.loadCachedImage(QUrl(url), context, [result](std::optional<QImage> image) {
    result->called = true;
    ++result->calls;
    result->image = image;
  });
  // Has to be read before the wait below runs the event loop, or a download would look like an
  // immediate answer.
  result->beforeReturn = result->called;
  // The outcome of the wait is not passed on; a load that never answered comes back with called
  // still false.
  waitUntil([&] { return result->called; });
  return *result;
}

// The cache folder lies under the user's cache folder, which test executables running side by
// side would share: each test gets a home of its own, restored afterwards.
class OwnHome {
 public:
  // The old value is saved in the initialiser, before the body overwrites the variable.
  explicit OwnHome(const TestEnvironment& env) : m_saved(qgetenv("HOME")) {
    const QString home = env.scratchFolder() + "/home";
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
  }
  ~OwnHome() { qputenv("HOME", m_saved); }

 private:
  QByteArray m_saved;
};

// One test's world: the environment, its own home and, once the environment is ready, the
// image server.
struct Fixture {
  // The order of the members matters: home needs env to be built, and on the way out the server
  // goes first, then the old home returns, then the environment ends.
  TestEnvironment env;
  OwnHome home{env};
  std::optional<ImageServer> server;

  // Tests check this before they dereference server, which stays empty when the environment is not
  // ready. A second call does not build a second server.
  bool ready() {
    if (env.isReady() && !server) server.emplace(env);
    return env.isReady();
  }
};

// The shared cache of this test's context, with its folder emptied.
ExampleImageCache& freshCache() {
  // Call this only once the Fixture exists, since the home folder it sets decides where the
  // cache's folder lies.
  ExampleImageCache& cache = ExampleImageCache::shared();
  // Both layers are emptied, as either one could answer a load without the request that a test
  // counts.
  cache.clearMemory();
  cache.clearDisk();
  return cache;
}

// A file that is absent or unreadable gives a null image, whose pixel colour is invalid, so
// comparing it with the served colour fails as well.
QImage fileImage(const QString& path) { return QImage(path, "PNG"); }

}  // namespace

// Qt Test runs each private slot as a test of its own. A slot whose name ends in _data is not a
// test: it supplies the rows for the slot it is named after.
class ExampleImageCacheTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Network, then memory, then (with memory gone, as after a relaunch) disk.
  void memoryDiskNetwork() {
    Fixture f;
    QVERIFY2(f.ready(), qPrintable(f.env.errorText()));
    ImageServer& server = *f.server;
    server.serveImage("a.png", Qt::red);
    ExampleImageCache& cache = freshCache();
    // Capturing starts after freshCache(), so nothing logged while the cache is created or emptied
    // gets into the exact comparisons below.
    pictavo::LogCapture log;

    const Loaded first = load(cache, server.url("a.png"), this);
    QVERIFY(first.called && !first.beforeReturn);
    QVERIFY(first.image);
    QCOMPARE(first.image->pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(log.lines(), (QStringList{"🌐 Downloading: a.png", "💾 Saved to disk cache: a.png"}));
    QCOMPARE(fileImage(cache.cacheFilePath(QUrl(server.url("a.png")))).pixelColor(0, 0),
             QColor(Qt::red));

    log.clear();
    const Loaded second = load(cache, server.url("a.png"), this);
    QVERIFY(second.beforeReturn && second.image);
    QCOMPARE(log.lines(), QStringList{"📷 Memory cache hit: a.png"});

    // Only memory goes; the file written by the first load stays and has to answer the third.
    cache.clearMemory();
    log.clear();
    const Loaded third = load(cache, server.url("a.png"), this);
    QVERIFY(third.beforeReturn && third.image);
    QCOMPARE(log.lines(), QStringList{"💾 Disk cache hit: a.png"});
    // A disk hit also puts the picture back into memory.
    QVERIFY(cache.isInMemory(QUrl(server.url("a.png"))));
    // Three loads, one request: the second and third never reached the server.
    QCOMPARE(server.requests("a.png"), 1);
  }

  // The name is the hex SHA-256 of the whole address plus the extension, 64 + 4 = 68 characters.
  // The query is part of what is hashed, so v=1 and v=2 get separate files.
  void fileNames() {
    const QUrl url("https://cdn.example.com/img/a.png?v=1");
    const QString expected = QCryptographicHash::hash("https://cdn.example.com/img/a.png?v=1",
                                                      QCryptographicHash::Sha256)
                                 .toHex() +
                             ".png";
    QCOMPARE(ExampleImageCache::cacheFileName(url), expected);
    QVERIFY(ExampleImageCache::cacheFileName(QUrl("https://cdn.example.com/img/a.png?v=2")) !=
            expected);
  }

  // Only a 2xx image answer counts; nothing is written otherwise.
  void failedDownloads_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logLine");
    // The body is a valid picture, so the status alone must cause the refusal.
    QTest::newRow("error status with an image body")
        << 404 << workspacefixture::pngBytes(Qt::red) << "❌ Download failed: HTTP status 404";
    // Here the status is fine and the body is what fails; with no status to blame, the log line
    // says "unknown".
    QTest::newRow("body is not an image")
        << 200 << QByteArray("<html>oops</html>") << "❌ Download failed: unknown";
  }
  void failedDownloads() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, logLine);
    Fixture f;
    QVERIFY2(f.ready(), qPrintable(f.env.errorText()));
    ImageServer& server = *f.server;
    server.serve("x.png", body, status);
    ExampleImageCache& cache = freshCache();
    pictavo::LogCapture log;
    const Loaded result = load(cache, server.url("x.png"), this);
    // Tells a reported failure from a load that never answered, since both leave the image empty.
    QVERIFY(result.called);
    QCOMPARE(result.image, std::nullopt);
    QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
    QVERIFY(!QFile::exists(cache.cacheFilePath(QUrl(server.url("x.png")))));
    QVERIFY(!cache.isInMemory(QUrl(server.url("x.png"))));
  }

  // A picture that cannot be kept on disk is still shown, and neither said to be saved nor
  // left as an empty file.
  void unwritableDiskCache_data() {
    QTest::addColumn<bool>("fullDisk");
    QTest::newRow("full disk") << true;
    QTest::newRow("injected failure") << false;
  }
  // The same write fails in two ways: on a disk that is really full, or through a hook that
  // refuses this one path.
  void unwritableDiskCache() {
    QFETCH(bool, fullDisk);
    Fixture f;
    QVERIFY2(f.ready(), qPrintable(f.env.errorText()));
    ImageServer& server = *f.server;
    server.serveImage("w.png", Qt::green);
    ExampleImageCache& cache = freshCache();
    const QString path = cache.cacheFilePath(QUrl(server.url("w.png")));
    // Held at function level so that the chosen obstacle lasts until the test ends. Only one of
    // the two is ever built.
    std::optional<FullDisk> disk;
    std::optional<InjectedWriteFailure> failure;
    if (fullDisk) {
      disk.emplace(QFileInfo(path).path());
      // Where the disk cannot be mounted this row is skipped; the injected failure still covers
      // the case.
      if (!disk->isMounted()) QSKIP(qPrintable(disk->skipReason()));
      QVERIFY(disk->fill());
    } else {
      failure.emplace([path](const QString& p) { return p == path; });
    }
    pictavo::LogCapture log;
    const Loaded result = load(cache, server.url("w.png"), this);
    QVERIFY(result.image);
    QCOMPARE(result.image->pixelColor(0, 0), QColor(Qt::green));
    // The list is compared whole: a "Saved to disk cache" line after this one would fail the test.
    QCOMPARE(log.lines(), QStringList{"🌐 Downloading: w.png"});
    QVERIFY(!QFile::exists(path));
  }

  // An unreadable file is replaced by a fresh download, by a load or a prefetch.
  void damagedFileIsRepaired_data() {
    QTest::addColumn<bool>("prefetch");
    QTest::newRow("load") << false;
    QTest::newRow("prefetch") << true;
  }
  void damagedFileIsRepaired() {
    QFETCH(bool, prefetch);
    Fixture f;
    QVERIFY2(f.ready(), qPrintable(f.env.errorText()));
    ImageServer& server = *f.server;
    server.serveImage("d.png", Qt::blue);
    ExampleImageCache& cache = freshCache();
    const QUrl url(server.url("d.png"));
    // The garbage is planted under the very name the cache will look up for this address.
    QFile damaged(cache.cacheFilePath(url));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("garbage, not a picture");
    damaged.close();

    if (prefetch) {
      cache.prefetchImage(url);
      QVERIFY(waitUntil([&] { return cache.isInMemory(url); }));
    } else {
      const Loaded result = load(cache, url.toString(), this);
      QVERIFY(result.image);
    }
    // One request shows that the garbage was not taken for a picture, which would give 0, and that
    // the download was not repeated.
    QCOMPARE(server.requests("d.png"), 1);
    QCOMPARE(fileImage(cache.cacheFilePath(url)).pixelColor(0, 0), QColor(Qt::blue));
  }

  // However many ask at once, one download; every load gets its image.
  void oneDownloadPerUrl() {
    Fixture f;
    QVERIFY2(f.ready(), qPrintable(f.env.errorText()));
    ImageServer& server = *f.server;
    server.serveImage("s.png", Qt::green);
    ExampleImageCache& cache = freshCache();
    const QUrl url(server.url("s.png"));
    int delivered = 0;
    // A picture adds 1 and a failure adds 100, so two good answers make exactly 2, while one
    // failure brings the sum to at least 100.
    auto count = [&](std::optional<QImage> image) { delivered += image ? 1 : 100; };
    // The prefetch starts the download and the two loads join it while it is under way.
    cache.prefetchImage(url);
    cache.loadCachedImage(url, this, count);
    cache.loadCachedImage(url, this, count);
    // Waiting for "at least 2" also ends when a failure was counted, and the exact comparison that
    // follows then reports it.
    QVERIFY(waitUntil([&] { return delivered >= 2; }));
    QCOMPARE(delivered, 2);
    QCOMPARE(server.requests("s.png"), 1);
  }

  // A caller that is gone is not called back.
  void goneCallerNotCalled() {
    Fixture f;
    QVERIFY2(f.ready(), qPrintable(f.env.errorText()));
    ImageServer& server = *f.server;
    server.serveImage("g.png", Qt::green);
    ExampleImageCache& cache = freshCache();
    const QUrl url(server.url("g.png"));
    bool called = false;
    auto context = std::make_unique<QObject>();
    cache.loadCachedImage(url, context.get(), [&](std::optional<QImage>) { called = true; });
    // Destroyed before the event loop has run again, so the answer cannot have been delivered yet.
    context.reset();
    // The download still completes and fills memory, which gives the test something to wait for
    // when no call is expected.
    QVERIFY(waitUntil([&] { return cache.isInMemory(url); }));
    QVERIFY(!called);
  }

  void prefetchExamples() {
    Fixture f;
    QVERIFY2(f.ready(), qPrintable(f.env.errorText()));
    ImageServer& server = *f.server;
    for (const char* name : {"thumb.png", "out.png", "in.png"}) server.serveImage(name, Qt::red);
    ExampleImageCache& cache = freshCache();
    AIModel withAll = model("a");
    withAll.thumbnailUrl = server.url("thumb.png");
    withAll.example = AIModel::ModelExample{};
    withAll.example->outputImages = QStringList{server.url("out.png"), ""};
    withAll.example->inputImages = QStringList{server.url("in.png")};
    pictavo::LogCapture log;
    cache.prefetchExamples({withAll, model("bare")});
    // The count is of the models passed in: "bare" is included although it adds no picture.
    QCOMPARE(log.lines().first(), QString("🚀 Prefetching images for 2 models..."));
    QVERIFY(waitUntil([&] { return log.startingWith("📷 Prefetched: ").size() == 3; }));
    for (const char* name : {"thumb.png", "out.png", "in.png"}) {
      QVERIFY(cache.isInMemory(QUrl(server.url(name))));
      QVERIFY(QFile::exists(cache.cacheFilePath(QUrl(server.url(name)))));
    }
    // From disk the next time memory is empty; once each however often asked.
    cache.clearMemory();
    log.clear();
    // The second call comes while the first one's reads are still pending, and must give 3 "loaded
    // from disk" lines in all, not 6.
    cache.prefetchExamples({withAll});
    cache.prefetchExamples({withAll});
    QVERIFY(waitUntil([&] {
      return cache.isInMemory(QUrl(server.url("thumb.png"))) &&
             cache.isInMemory(QUrl(server.url("out.png"))) &&
             cache.isInMemory(QUrl(server.url("in.png")));
    }));
    QCOMPARE(log.startingWith("📷 Prefetch: loaded from disk ").size(), 3);
    // Everything is in memory by now, so this call reads nothing and the count stays at 3.
    cache.prefetchExamples({withAll});
    QCOMPARE(log.startingWith("📷 Prefetch: loaded from disk ").size(), 3);
    QCOMPARE(server.requests("thumb.png"), 1);

    log.clear();
    cache.prefetchExamples({});
    QCOMPARE(log.lines(), QStringList{"🚀 Prefetching images for 0 models..."});
  }

  // Memory cleared while a prefetch reads the file: the read is not put back into memory.
  void clearingDropsPrefetchInFlight() {
    Fixture f;
    QVERIFY2(f.ready(), qPrintable(f.env.errorText()));
    ImageServer& server = *f.server;
    server.serveImage("c.png", Qt::red);
    ExampleImageCache& cache = freshCache();
    const QUrl url(server.url("c.png"));
    // This load puts the file on disk; the clear after it leaves the prefetch nothing but that
    // file to read.
    QVERIFY(load(cache, url.toString(), this).image);
    cache.clearMemory();
    cache.prefetchImage(url);
    cache.clearMemory();
    // The read is done and its answer posted; deliver it.
    platform::ImageDecoder::workPool()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QVERIFY(!cache.isInMemory(url));
  }

  // The earliest of 21 images leaves memory but still loads from disk.
  void memoryHoldsTwenty() {
    Fixture f;
    QVERIFY2(f.ready(), qPrintable(f.env.errorText()));
    ImageServer& server = *f.server;
    ExampleImageCache& cache = freshCache();
    // Runs from n0 to n20, 21 pictures for a memory that holds twenty, so the last load pushes out
    // n0, the oldest.
    for (int i = 0; i < 21; ++i) {
      const QString name = QString("n%1.png").arg(i);
      server.serveImage(name, QColor(i, 0, 0));
      QVERIFY(load(cache, server.url(name), this).image);
    }
    QVERIFY(!cache.isInMemory(QUrl(server.url("n0.png"))));
    QVERIFY(cache.isInMemory(QUrl(server.url("n20.png"))));
    pictavo::LogCapture log;
    QVERIFY(load(cache, server.url("n0.png"), this).beforeReturn);
    QCOMPARE(log.lines(), QStringList{"💾 Disk cache hit: n0.png"});
  }

  // The example loader over the cache, as the generate screen uses it: a second session's load
  // needs no network.
  void examplesThroughTheCache() {
    Fixture f;
    QVERIFY2(f.ready(), qPrintable(f.env.errorText()));
    ImageServer& server = *f.server;
    server.serveImage("in.png", Qt::red);
    server.serveImage("out.png", Qt::green);
    ExampleImageCache& cache = freshCache();
    AIModel m = model("m");
    m.example = AIModel::ModelExample{};
    m.example->inputImages = QStringList{server.url("in.png")};
    // The server does not know the first output. It fails, but the second one keeps its position
    // 1, hence the id example_m_1 below.
    m.example->outputImages = QStringList{server.url("missing.png"), server.url("out.png")};
    // Round 0 fills the cache. Round 1 uses a new session and the same cache, so the request
    // counts stay at 1.
    for (int round = 0; round < 2; ++round) {
      // A floating session does not load an example by itself, so the loader started below is the
      // only one at work.
      ModelSession session(m, SessionType::floating);
      ExampleLoader::start(session, session.beginExampleLoad(), m, cache.exampleImageSource());
      QVERIFY(waitUntil([&] { return !session.isLoadingExample(); }));
      QCOMPARE(session.inputImages().size(), 1);
      QVERIFY(session.hasExampleInputs());
      QCOMPARE(session.generatedImages().size(), 1);
      QCOMPARE(session.generatedImages().first().id, QString("example_m_1"));
      // Through the cache's image source the result carries no encoded bytes.
      QCOMPARE(session.generatedImages().first().imageData, std::nullopt);
    }
    QCOMPARE(server.requests("in.png"), 1);
    QCOMPARE(server.requests("out.png"), 1);
  }

  // At its first use the cache makes its folder under the user's cache folder and registers;
  // through the registry: the folder's size (files directly inside only) and clearing, at once
  // or (as the settings window does) with the folder deleted on the pool.
  void registry_data() {
    QTest::addColumn<bool>("background");
    QTest::newRow("clearing at once") << false;
    QTest::newRow("clearing in the background") << true;
  }

  void registry() {
    QFETCH(bool, background);
    Fixture f;
    QVERIFY2(f.ready(), qPrintable(f.env.errorText()));
    ImageServer& server = *f.server;
    server.serveImage("r.png", Qt::red);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                           "/Pictavo/ExampleImageCache";
    // Ends the test before anything is written or cleared if the cache folder is not inside the
    // test's own home.
    QVERIFY(folder.startsWith(f.env.scratchFolder() + "/home/"));
    // Capturing starts before shared(), whose first use logs the two lines checked below.
    // freshCache() is not used, as it would touch the cache before the capture.
    pictavo::LogCapture log;
    ExampleImageCache& cache = ExampleImageCache::shared();
    QCOMPARE(cache.cacheDirectory(), folder);
    QVERIFY(QDir(folder).exists());
    QCOMPARE(log.lines(), (QStringList{"📁 Example cache directory: " + folder,
                                       "📦 CacheManager: Registered 'Model Thumbnails'"}));
    CacheManager& registry = CacheManager::shared();
    QCOMPARE(registry.totalDiskSize(), 0);
    QVERIFY(load(cache, server.url("r.png"), this).image);
    const qint64 fileSize = QFileInfo(cache.cacheFilePath(QUrl(server.url("r.png")))).size();
    QVERIFY(fileSize > 0);
    // The nested file of 100000 bytes must not count towards the size, yet clearing has to remove
    // it with its folder.
    QVERIFY(QDir(cache.cacheDirectory()).mkpath("nested"));
    QFile nested(cache.cacheDirectory() + "/nested/big.bin");
    QVERIFY(nested.open(QIODevice::WriteOnly));
    nested.write(QByteArray(100000, 'x'));
    nested.close();
    QCOMPARE(registry.totalDiskSize(), fileSize);

    if (background) {
      bool done = false;
      registry.clearAllInBackground(this, [&] { done = true; });
      QVERIFY(!cache.isInMemory(QUrl(server.url("r.png"))));  // memory goes at once
      QVERIFY(waitUntil([&] { return done; }));
    } else {
      registry.clearAll();
    }
    QCOMPARE(registry.totalDiskSize(), 0);
    // The folder itself outlives the clearing; only its contents go.
    QVERIFY(QDir(cache.cacheDirectory()).exists());
    QVERIFY(QDir(cache.cacheDirectory()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    QVERIFY(!cache.isInMemory(QUrl(server.url("r.png"))));
    QVERIFY(load(cache, server.url("r.png"), this).image);
    // The second request proves that neither layer still held the picture.
    QCOMPARE(server.requests("r.png"), 2);
  }
};

QTEST_MAIN(ExampleImageCacheTest)
#include "tst_exampleimagecache.moc"
