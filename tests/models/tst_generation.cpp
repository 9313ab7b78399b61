/*
 * Checks that a Generation survives conversion to a QVariantMap and back, and that damaged maps
 * are refused with a precise error. One well-filled sample value feeds most of the checks: it is
 * encoded with toMap, then decoded unchanged, inspected key by key, or spoiled in one key before
 * fromMap sees it. A refusal shows up in two places, an empty result and a DecodingError that
 * carries the kind of failure and the path to it. The tests share no state and can run in any
 * order.
 */
#include <QtTest>

#include "backend/Value.h"
#include "models/Generation.h"

namespace {

// Leaves error empty on purpose, because encodesUnderFieldNames checks that its key is then
// missing from the map. The cost agrees with the image count: 2 images at 3 credits make 6.
Generation fullGeneration() {
  return Generation{
      .id = "g1",
      .modelId = "m1",
      .modelName = "Model One",
      .prompt = "a red fox",
      .imageURL = QUrl("https://cdn.example.com/g1.png"),
      .localPath = QUrl::fromLocalFile("/tmp/g1.png"),
      .parameters = {.width = 1024, .height = 768, .steps = 28, .guidanceScale = 3.5, .seed = 42},
      .status = GenerationStatus::completed,
      .createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC),
      .completedAt = QDateTime::fromMSecsSinceEpoch(1700000005000, Qt::UTC),
      .error = std::nullopt,
      .creditCost = 6,
      .creditPerImage = 3,
      .numImages = 2,
  };
}

}  // namespace

class GenerationTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void roundTrips_data() {
    QTest::addColumn<Generation>("generation");
    QTest::newRow("all fields") << fullGeneration();
    // Leaves out the optional fields and uses edge values for others: an empty prompt and a
    // creation time of 0 ms must come back as real values, not as absent ones.
    Generation bare{.id = "g2",
                    .modelId = "m",
                    .modelName = "M",
                    .prompt = "",
                    .parameters = {.width = 1, .height = 1},
                    .status = GenerationStatus::failed,
                    .createdAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)};
    QTest::newRow("optionals absent") << bare;
  }
  void roundTrips() {
    QFETCH(Generation, generation);
    const QVariantMap map = generation.toMap();
    DecodingError error;
    const auto decoded = Generation::fromMap(map, &error);
    QVERIFY2(decoded, qPrintable(error.description()));
    QCOMPARE(*decoded, generation);
  }

  void encodesUnderFieldNames() {
    const QVariantMap map = fullGeneration().toMap();
    QCOMPARE(map.value("status").toString(), QStringLiteral("completed"));
    QCOMPARE(map.value("imageURL").toString(), QStringLiteral("https://cdn.example.com/g1.png"));
    QCOMPARE(backend::kindOf(map.value("createdAt")), backend::ValueKind::Timestamp);
    QCOMPARE(map.value("parameters").toMap().value("guidanceScale").toDouble(), 3.5);
    QVERIFY(!map.contains("error"));  // absent optionals are left out
  }

  void statusValues() {
    const QList<GenerationStatus> all{GenerationStatus::pending, GenerationStatus::processing,
                                      GenerationStatus::completed, GenerationStatus::failed};
    // Pairs with the list above by index, so a new status needs an entry at the same place in
    // both.
    const QStringList texts{"pending", "processing", "completed", "failed"};
    for (int i = 0; i < all.size(); ++i) {
      QCOMPARE(generationStatusValue(all[i]), texts[i]);
      QCOMPARE(generationStatusFromValue(texts[i]), std::optional(all[i]));
    }
    // Matching is case-sensitive: a capitalised name gives no status.
    QVERIFY(!generationStatusFromValue("Completed"));
  }

  void rejects_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");  // an invalid QVariant removes the key
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    // A missing key is reported with the path of the map that lacks it, so createdAt gives an
    // empty path and width gives "parameters". A key that is present but holds a bad value is
    // reported with its own path.
    QTest::newRow("createdAt missing")
        << "createdAt" << QVariant() << int(DecodingError::Kind::KeyNotFound) << "";
    QTest::newRow("unknown status")
        << "status" << QVariant("done") << int(DecodingError::Kind::DataCorrupted) << "status";
    // Replaces the whole parameters map instead of merging into it, which leaves height as its one
    // key.
    QTest::newRow("width missing") << "parameters" << QVariant(QVariantMap{{"height", 1}})
                                   << int(DecodingError::Kind::KeyNotFound) << "parameters";
    QTest::newRow("createdAt as text") << "createdAt" << QVariant("2026-01-01")
                                       << int(DecodingError::Kind::TypeMismatch) << "createdAt";
    QTest::newRow("imageURL not a URL") << "imageURL" << QVariant("http://exa mple.com/%zz")
                                        << int(DecodingError::Kind::DataCorrupted) << "imageURL";
  }
  void rejects() {
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(int, kind);
    QFETCH(QString, path);
    // Starts from a map that decodes, so the one changed key must be what makes decoding fail.
    QVariantMap map = fullGeneration().toMap();
    if (value.isValid())
      map.insert(key, value);
    else
      map.remove(key);
    DecodingError error;
    QVERIFY(!Generation::fromMap(map, &error));
    QCOMPARE(int(error.kind), kind);
    QCOMPARE(error.pathText(), path);
  }
};

QTEST_GUILESS_MAIN(GenerationTest)
#include "tst_generation.moc"
