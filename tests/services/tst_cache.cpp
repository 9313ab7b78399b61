/*
 * Checks the shared cache registry: how it words sizes, how it adds up what its providers report,
 * and in which order it clears them. Tests that use the registry first build a TestEnvironment and
 * count on finding no provider registered. Fake providers write their names into lists owned by
 * the test, and a LogCapture started after the environment is ready holds just the lines that the
 * registry calls cause.
 */
#include <QtTest>

#include "platform/Log.h"
#include "services/CacheManager.h"
#include "support/TestEnvironment.h"

using pictavo::LogCapture;

namespace {
// The clear callbacks append to the caller's list through a raw pointer, so that list must still
// exist whenever the registry clears this provider.
CacheProvider recordingProvider(const QString& name, QStringList* calls, qint64 size) {
  return CacheProvider{name, [calls, name] { calls->append(name + QStringLiteral(":memory")); },
                       [calls, name] { calls->append(name + QStringLiteral(":disk")); },
                       [size] { return size; }};
}
}  // namespace

class TestCache : public QObject {
  Q_OBJECT
 private slots:
  void formattedSize_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << "0 KB";
    // 1600 / 1024 is 1.56, so kilobytes are rounded, not cut.
    QTest::newRow("rounds kilobytes") << qint64(1600) << "2 KB";
    // 1048575 / 1024 is 1023.999, shown as 1024. The unit is chosen from the byte count before
    // rounding, so this does not become 1.0 MB.
    QTest::newRow("just under a megabyte") << qint64(1048575) << "1024 KB";
    QTest::newRow("one megabyte") << qint64(1048576) << "1.0 MB";
    QTest::newRow("500 MB") << qint64(524288000) << "500.0 MB";
  }
  void formattedSize() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(CacheManager::formatSize(bytes), text);
  }

  void emptyRegistry() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    LogCapture log;
    auto& caches = CacheManager::shared();
    QCOMPARE(caches.totalDiskSize(), 0);
    QCOMPARE(caches.formattedTotalSize(), QStringLiteral("0 KB"));
    caches.clearAll();
    QCOMPARE(log.lines(),
             (QStringList{QStringLiteral("🗑️ CacheManager: Clearing all caches..."),
                          QStringLiteral("🗑️ CacheManager: All caches cleared")}));
  }

  void registersOnceAndClearsInOrder() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    LogCapture log;
    QStringList calls;
    QStringList duplicateCalls;
    auto& caches = CacheManager::shared();
    caches.registerProvider(recordingProvider(QStringLiteral("Generation Images"), &calls, 1000));
    caches.registerProvider(recordingProvider(QStringLiteral("Model Thumbnails"), &calls, 600));
    // The first registration of a name stays; the second is dropped without a line.
    caches.registerProvider(
        recordingProvider(QStringLiteral("Generation Images"), &duplicateCalls, 1 << 30));
    QCOMPARE(log.lines(),
             (QStringList{QStringLiteral("📦 CacheManager: Registered 'Generation Images'"),
                          QStringLiteral("📦 CacheManager: Registered 'Model Thumbnails'")}));
    // 1000 + 600. The duplicate's 1 << 30 bytes would show at once if it were counted.
    QCOMPARE(caches.totalDiskSize(), 1600);
    QCOMPARE(caches.formattedTotalSize(), QStringLiteral("2 KB"));

    // Drops the registration lines, so the list below holds only what clearAll() logs.
    log.clear();
    caches.clearAll();
    QCOMPARE(calls, (QStringList{"Generation Images:memory", "Generation Images:disk",
                                 "Model Thumbnails:memory", "Model Thumbnails:disk"}));
    QVERIFY(duplicateCalls.isEmpty());
    QCOMPARE(log.lines(),
             (QStringList{QStringLiteral("🗑️ CacheManager: Clearing all caches..."),
                          QStringLiteral("   ✅ Cleared: Generation Images"),
                          QStringLiteral("   ✅ Cleared: Model Thumbnails"),
                          QStringLiteral("🗑️ CacheManager: All caches cleared")}));
  }

  void providersMayUseTheRegistry() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& caches = CacheManager::shared();
    // Providers run outside the lock: one that registers while being cleared must not hang.
    caches.registerProvider(
        CacheProvider{QStringLiteral("Outer"), [] {},
                      [&caches] {
                        // "Inner" has no callbacks at all, so the second clearAll() also has to
                        // cope with empty ones. Outer registers it again then, and that is dropped
                        // as a duplicate.
                        caches.registerProvider(CacheProvider{QStringLiteral("Inner"), {}, {}, {}});
                      },
                      [] { return qint64(0); }});
    caches.clearAll();
    QStringList calls;
    // Dropped, as the name is taken. Had Outer's callback not registered it, the next clear would
    // put "Inner:memory" in the list.
    caches.registerProvider(recordingProvider(QStringLiteral("Inner"), &calls, 5));
    caches.clearAll();
    QVERIFY(calls.isEmpty());  // "Inner" was registered by the provider already
  }
};

QTEST_MAIN(TestCache)
#include "tst_cache.moc"
