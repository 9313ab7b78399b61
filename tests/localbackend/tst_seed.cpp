/*
 * Feeds JSON text to the seed reader, once per good or bad value, and then seeds real stores from
 * the built-in files. The value rows go through wrap(), which makes a one-document file around
 * them, so a row exercises the whole reader and not a number parser alone. The store tests open a
 * backend's store by hand, call seedIfEmpty() and compare the stored documents with what the same
 * reader returns. Calls such as open(), seedIfEmpty() and deleteDocument() hand back an error if
 * they fail, so QVERIFY(!...) around them means success.
 */
#include <QDir>
#include <QFile>
#include <QtTest>

#include "backend/Value.h"
#include "localbackend/SeedReader.h"
#include "support/TestEnvironment.h"

using localbackend::SeedReader::read;

namespace {
// The value is pasted in as raw text, so broken JSON stays broken: wrap("01") gives {"documents":
// {"things/a": {"v": 01}}}.
QByteArray wrap(const QByteArray& value) {
  return R"({"documents": {"things/a": {"v": )" + value + "}}}";
}
}  // namespace

// The seed files: their number kinds and conventions, their errors, and a store seeded once.
class SeedTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The C++ type inside each expected QVariant matters as much as its value: qint64 stands for an
  // integer, double for a number with a fraction or an exponent.
  void readerKeepsKinds_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QVariant>("expected");
    const QDateTime newYear(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
    QTest::newRow("integer") << QByteArray("1") << QVariant(qint64(1));
    // An integer has no signed zero, so -0 must come out as plain 0 and not turn into the double
    // -0.0.
    QTest::newRow("negative zero integer") << QByteArray("-0") << QVariant(qint64(0));
    QTest::newRow("whole double") << QByteArray("1.0") << QVariant(1.0);
    QTest::newRow("exponent") << QByteArray("1e2") << QVariant(100.0);
    // This is 2^53 + 1, which a double cannot hold. A reader that went through double would return
    // 9007199254740992.
    QTest::newRow("big integer") << QByteArray("9007199254740993")
                                 << QVariant(qint64(9007199254740993));
    // An object whose single key is $double is a number, and the integer literal 2 inside it
    // becomes 2.0.
    QTest::newRow("$double") << QByteArray(R"({"$double": 2})") << QVariant(2.0);
    QTest::newRow("$timestamp") << QByteArray(R"({"$timestamp": "2026-01-01T00:00:00Z"})")
                                << QVariant(newYear);
    // 01:00 at an offset of +01:00 is the same instant as 00:00 UTC.
    QTest::newRow("$timestamp with offset")
        << QByteArray(R"({"$timestamp": "2026-01-01T01:00:00+01:00"})") << QVariant(newYear);
    QTest::newRow("$timestamp without zone is UTC")
        << QByteArray(R"({"$timestamp": "2026-01-01T00:00:00"})") << QVariant(newYear);
    QTest::newRow("string escapes")
        << QByteArray("\"\\u00e9\\ud83c\\udfa8\\n\\\"\"") << QVariant(QStringLiteral("é🎨\n\""));
    QTest::newRow("utf-8") << QByteArray("\"\xc3\xa9\"") << QVariant(QStringLiteral("é"));
    QTest::newRow("null") << QByteArray("null") << backend::nullValue();
    QTest::newRow("bool") << QByteArray(" true ") << QVariant(true);
    QTest::newRow("list") << QByteArray("[1, 1.5, []]")
                          << QVariant(QVariantList{qint64(1), 1.5, QVariantList{}});
    // The $double convention also holds below the top level, here inside a list inside a map.
    QTest::newRow("nested convention")
        << QByteArray(R"({"a": [{"$double": 1}], "b": {}})")
        << QVariant(QVariantMap{{QStringLiteral("a"), QVariantList{1.0}},
                                {QStringLiteral("b"), QVariantMap{}}});
    // A second key switches the convention off: $double stays an ordinary key and its 1 stays an
    // integer.
    QTest::newRow("two keys is a map")
        << QByteArray(R"({"$double": 1, "x": 2})")
        << QVariant(QVariantMap{{QStringLiteral("$double"), qint64(1)},
                                {QStringLiteral("x"), qint64(2)}});
  }
  void readerKeepsKinds() {
    QFETCH(QByteArray, json);
    QFETCH(QVariant, expected);
    QString error;
    const auto documents = read(wrap(json), &error);
    QVERIFY2(documents, qPrintable(error));
    QCOMPARE(documents->size(), 1);
    QCOMPARE(documents->first().first, QStringLiteral("things/a"));
    const QVariant v = documents->first().second.value(QStringLiteral("v"));
    // Kinds are compared by name so that a mismatch prints both names. This check comes first
    // because it tells 1 from 1.0 in plain words.
    QCOMPARE(backend::kindName(backend::kindOf(v)), backend::kindName(backend::kindOf(expected)));
    QVERIFY2(backend::valuesEqual(v, expected), qPrintable(v.toString()));
  }

  // Rows about the file's structure give the whole file; rows about a single value use wrap(), so
  // that the value is the one thing wrong.
  void readerRefusesBadFiles_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not an object") << QByteArray("[]");
    QTest::newRow("no documents") << QByteArray(R"({"docs": {}})");
    QTest::newRow("documents not an object") << QByteArray(R"({"documents": []})");
    // A path of one segment names a collection, and a document needs a collection and an id, as in
    // models/a.
    QTest::newRow("collection path") << QByteArray(R"({"documents": {"models": {}}})");
    QTest::newRow("dot dot path") << QByteArray(R"({"documents": {"models/../x": {}}})");
    QTest::newRow("document not an object") << QByteArray(R"({"documents": {"models/a": 1}})");
    QTest::newRow("trailing comma") << wrap("[1, ]");
    QTest::newRow("unterminated string") << wrap("\"abc");
    QTest::newRow("leading zero") << wrap("01");
    QTest::newRow("bare fraction") << wrap("1.");
    // Above the qint64 maximum of 9223372036854775807. It must be refused and not quietly become a
    // double.
    QTest::newRow("integer too big") << wrap("99999999999999999999");
    // The largest double is about 1.8e308, so this would otherwise read as infinity.
    QTest::newRow("double too big") << wrap("1e999");
    QTest::newRow("duplicate key") << QByteArray(R"({"documents": {"m/a": {"x": 1, "x": 2}}})");
    QTest::newRow("text after the end") << (wrap("1") + "x");
    QTest::newRow("$double of a string") << wrap(R"({"$double": "2"})");
    QTest::newRow("bad $timestamp") << wrap(R"({"$timestamp": "yesterday"})");
    QTest::newRow("lone surrogate") << wrap(R"("\ud83c")");
    QTest::newRow("invalid utf-8") << wrap("\"\xff\xfe\"");
    // The brackets balance, so depth is the one reason to refuse this row. A nesting limit raised
    // past it would make the row fail.
    QTest::newRow("deep nesting") << wrap(QByteArray(100, '[') + QByteArray(100, ']'));
  }
  void readerRefusesBadFiles() {
    QFETCH(QByteArray, file);
    QString error;
    QVERIFY(!read(file, &error));
    QVERIFY(!error.isEmpty());
  }

  void errorNamesTheLine() {
    QString error;
    // The two \n put the broken literal tru on the third line, counting from 1.
    QVERIFY(!read("{\"documents\": {\n\"m/a\": {\n\"x\": tru}}}", &error));
    QVERIFY2(error.startsWith(QStringLiteral("line 3")), qPrintable(error));
  }

  // The seed on its own: a backend whose store is open, without its other parts (which may
  // adjust seeded documents, such as links to this run's pages).
  void firstStartLoadsEverySeedFile() {
    QTemporaryDir dir;
    localbackend::LocalBackend backend(dir.path());
    QVERIFY(!backend.store().open(dir.filePath(QStringLiteral("documents.sqlite"))));
    QVERIFY(!localbackend::seedIfEmpty(backend));
    const QDir folder(QStringLiteral(":/seed"));
    const QStringList files = folder.entryList({QStringLiteral("*.json")}, QDir::Files);
    // An entry list from a missing resource folder is empty, and the loop below would then pass
    // without checking a thing.
    QVERIFY(files.contains(QStringLiteral("models.json")));
    QVERIFY(files.contains(QStringLiteral("plans.json")));
    QVERIFY(files.contains(QStringLiteral("config.json")));
    int documents = 0;
    for (const QString& name : files) {
      QFile file(folder.filePath(name));
      QVERIFY(file.open(QIODevice::ReadOnly));
      QString error;
      // The expected data comes from the same reader that is tested above, so this loop checks
      // storing and reading back, not parsing.
      const auto seeded = read(file.readAll(), &error);
      QVERIFY2(seeded, qPrintable(name + QStringLiteral(": ") + error));
      for (const auto& [path, data] : *seeded) {
        const auto snapshot = backend.store().getDocument(path);
        QVERIFY2(snapshot.exists, qPrintable(path));
        QVERIFY2(backend::mapsEqual(snapshot.data, data), qPrintable(path));
        ++documents;
      }
    }
    QVERIFY(documents > 0);
    QVERIFY(backend.store().getDocument(QStringLiteral("config/app")).exists);
  }

  void seededStoreIsNotSeededAgain() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("documents.sqlite"));
    // Declared outside the block because the paths are needed again after the first backend is
    // gone.
    QList<backend::DocumentSnapshot> models;
    {
      localbackend::LocalBackend backend(dir.path());
      QVERIFY(!backend.store().open(file));
      QVERIFY(!localbackend::seedIfEmpty(backend));
      backend::Query q;
      q.collectionPath = QStringLiteral("models");
      models = backend.store().runQuery(q).documents;
      // Without this, an empty result would leave both loops over models with nothing to check.
      QVERIFY(!models.isEmpty());
      for (const auto& model : models) QVERIFY(!backend.store().deleteDocument(model.path));
      QVERIFY(!backend.store().deleteDocument(QStringLiteral("config/app")));
      QVERIFY(!localbackend::seedIfEmpty(backend));  // an emptied store is not an empty one
      QVERIFY(!backend.store().getDocument(QStringLiteral("config/app")).exists);
    }
    // A new backend on the same database file. The first one is destroyed by now, so the knowledge
    // that seeding took place must come from the file and not from memory.
    localbackend::LocalBackend again(dir.path());
    QVERIFY(!again.store().open(file));
    QVERIFY(!localbackend::seedIfEmpty(again));
    QVERIFY(!again.store().getDocument(QStringLiteral("config/app")).exists);
    for (const auto& model : models) QVERIFY(!again.store().getDocument(model.path).exists);
  }

  // Through the whole backend, as the app starts it.
  void backendOpensSeeded() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QVERIFY(env.backend().store().getDocument(QStringLiteral("config/app")).exists);
    backend::Query plans;
    plans.collectionPath = QStringLiteral("plans");
    QVERIFY(!env.backend().store().runQuery(plans).documents.isEmpty());
  }
};

QTEST_GUILESS_MAIN(SeedTest)
#include "tst_seed.moc"
