/*
 * Drives a ModelService in two ways: by handing it snapshots directly, and by changing documents
 * in the local backend store and waiting for its listener. What counts is the published model
 * list, the number of modelsChanged signals and the exact log lines. Each test first builds a
 * TestEnvironment, which supplies the store with a seeded catalog, and then obtains the service.
 * Tests that inject snapshots first let the seeded catalog arrive, since a late first snapshot
 * would replace the injected one.
 */
#include <QtTest>

#include "CatalogFixtures.h"
#include "models/ModelService.h"
#include "models/Versions.h"
#include "platform/Log.h"
#include "support/TestEnvironment.h"

using catalogfixtures::minimalDocument;
using catalogfixtures::patched;
using catalogfixtures::removed;

namespace {

// A catalog document with the given identity, credits and order.
QVariantMap entry(const QString& id, const QString& name, qint64 credits, qint64 order,
                  const QVariantMap& patch = {}) {
  // The patch goes on last, so it can override or remove what was set here. Its keys may be dotted
  // paths into nested maps, such as "parameters.max_images".
  QVariantMap base = minimalDocument();
  base.insert("id", id);
  base.insert("name", name);
  base.insert("credits", credits);
  base.insert("order", order);
  return patched(base, patch);
}

// The document name is given apart from the "id" field in the data, which lets a test make the two
// differ.
backend::DocumentSnapshot document(const QString& docId, const QVariantMap& data) {
  return backend::DocumentSnapshot{docId, "models/" + docId, true, data};
}

// Keeps the list order, so comparing the result checks the sorting as well as the contents.
QStringList ids(const QList<AIModel>& models) {
  QStringList out;
  for (const AIModel& m : models) out << m.id;
  return out;
}

// Removes the seeded catalog so a test starts from an empty collection.
void clearCatalog(TestEnvironment& env) {
  backend::Query all;
  all.collectionPath = "models";
  // deleteDocument gives a result that tests true on failure, hence the negation; the other store
  // calls in these tests follow the same pattern.
  for (const auto& doc : env.backend().store().runQuery(all).documents)
    QVERIFY(!env.backend().store().deleteDocument(doc.path));
}

// The shared service, once its first snapshot (the seeded catalog) has arrived.
ModelService& startedService() {
  ModelService& service = ModelService::shared();
  // The outcome of the wait is not reported from here; callers check that the list is filled
  // before they go on.
  waitUntil([&] { return !service.models().isEmpty(); });
  return service;
}

}  // namespace

// Lets a list of snapshots travel through a QVariant, which is how addColumn and QFETCH pass test
// data.
Q_DECLARE_METATYPE(QList<backend::DocumentSnapshot>)

class ModelServiceTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // One snapshot handed to the callback: what is published and what is logged, in order.
  void handlesSnapshot_data() {
    QTest::addColumn<QList<backend::DocumentSnapshot>>("documents");
    QTest::addColumn<QStringList>("publishedIds");
    QTest::addColumn<QStringList>("lines");  // a line ending in "*" matches by prefix

    // A snapshot with no documents still counts as a load and logs a total of 0, whereas having no
    // snapshot at all logs a warning instead.
    QTest::newRow("no documents") << QList<backend::DocumentSnapshot>{} << QStringList{}
                                  << QStringList{"✅ Loaded 0 models from Firestore"};
    // One bad document does not stop the others: b lacks "order" and is skipped, a and c are
    // published, and the total says 2. Failure lines come before the total, model lines after it.
    // The path after "at" is empty because the missing key belongs to the top level.
    QTest::newRow("bad document in the middle")
        << QList<backend::DocumentSnapshot>{document("a", entry("a", "Alpha", 1, 1)),
                                            document("b", entry("b", "Beta", 2, 2,
                                                                {{"order", removed()}})),
                                            document("c", entry("c", "Gamma", 3, 3))}
        << QStringList{"a", "c"}
        << QStringList{"❌ Failed to decode model 'b': *", "   Missing key: order at ",
                       "✅ Loaded 2 models from Firestore", "   📦 Model: Alpha - Credits: 1",
                       "   📦 Model: Gamma - Credits: 3"};
    // Three kinds of decoding failure in one snapshot: text where a whole number belongs, a stored
    // null where a Bool belongs, and aspect-ratio options given as the number 5. The result is an
    // empty published list and a total of 0, not an error.
    QTest::newRow("every document fails")
        << QList<backend::DocumentSnapshot>{document("x", entry("x", "X", 1, 1,
                                                                {{"parameters.max_images", "4"}})),
                                            document("y", entry("y", "Y", 1, 2,
                                                                {{"features.img2img",
                                                                  backend::nullValue()}})),
                                            document("z",
                                                     entry("z", "Z", 1, 3,
                                                           {{"parameters.aspect_ratio",
                                                             QVariantMap{{"options", 5},
                                                                         {"required", true}}}}))}
        << QStringList{}
        << QStringList{"❌ Failed to decode model 'x': *",
                       "   Type mismatch for Int at parameters.max_images",
                       "❌ Failed to decode model 'y': *",
                       "   Value not found for Bool at features.img2img",
                       "❌ Failed to decode model 'z': *",
                       "   Data corrupted at parameters.aspect_ratio.options: Cannot decode "
                       "aspect ratio options",
                       "✅ Loaded 0 models from Firestore"};
    // The model line gains the i2iCredits part when that field is set, and each aspect-ratio
    // option gets a line of its own. The second option has no label, which still decodes and is
    // logged as NIL.
    QTest::newRow("i2i credits and aspect-ratio options")
        << QList<backend::DocumentSnapshot>{document(
               "a", entry("a", "Alpha", 2, 1,
                          {{"i2iCredits", 4},
                           {"parameters.aspect_ratio",
                            QVariantMap{{"options", QVariantList{QVariantMap{{"value", "1:1"},
                                                                             {"label", "Square"}},
                                                                 QVariantMap{{"value", "16:9"}}}},
                                        {"required", true}}}}))}
        << QStringList{"a"}
        << QStringList{"✅ Loaded 1 models from Firestore",
                       "   📦 Model: Alpha - Credits: 2, i2iCredits: 4",
                       "      🎯 AR: value=1:1, label=Square", "      🎯 AR: value=16:9, label=NIL"};
    QTest::newRow("empty aspect-ratio options log nothing")
        << QList<backend::DocumentSnapshot>{document(
               "a", entry("a", "Alpha", 1, 1,
                          {{"parameters.aspect_ratio",
                            QVariantMap{{"options", QVariantList{}}, {"required", false}}}}))}
        << QStringList{"a"}
        << QStringList{"✅ Loaded 1 models from Firestore", "   📦 Model: Alpha - Credits: 1"};
    QTest::newRow("id comes from the field, not the document name")
        << QList<backend::DocumentSnapshot>{document("doc-name", entry("field-id", "F", 1, 1))}
        << QStringList{"field-id"}
        << QStringList{"✅ Loaded 1 models from Firestore", "   📦 Model: F - Credits: 1"};
  }
  void handlesSnapshot() {
    QFETCH(QList<backend::DocumentSnapshot>, documents);
    QFETCH(QStringList, publishedIds);
    QFETCH(QStringList, lines);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ModelService& service = startedService();
    QVERIFY(!service.models().isEmpty());

    // Capturing starts after the seeded catalog has loaded, so the lines of that first load do not
    // mix with the expected ones.
    pictavo::LogCapture log;
    service.handleModelsSnapshot(backend::QuerySnapshot{documents}, std::nullopt);
    QCOMPARE(ids(service.models()), publishedIds);
    const QStringList actual = log.lines();
    // Must come before the loop: a failed comparison returns here, so actual[i] cannot run past
    // the end.
    QCOMPARE(actual.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
      // The text after the star's place is not compared, but it is printed on failure; chopped(1)
      // removes the star itself from the expected prefix.
      if (lines[i].endsWith('*'))
        QVERIFY2(actual[i].startsWith(lines[i].chopped(1)), qPrintable(actual[i]));
      else
        QCOMPARE(actual[i], lines[i]);
    }
  }

  void errorKeepsTheList() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ModelService& service = startedService();
    QVERIFY(!service.models().isEmpty());
    QSignalSpy spy(&service, &ModelService::modelsChanged);
    // Publishes a known list first, so that the later comparison shows the error left it alone.
    service.handleModelsSnapshot(backend::QuerySnapshot{{document("a", entry("a", "Alpha", 1, 1))}},
                                 std::nullopt);
    const QList<AIModel> before = service.models();
    // Drops the signal from the setup snapshot, so the count of 0 below concerns the error alone.
    spy.clear();

    pictavo::LogCapture log;
    service.handleModelsSnapshot(
        std::nullopt, backend::Error{backend::ErrorCode::Unavailable, "backend is down", {}});
    QCOMPARE(log.lines(), QStringList{"❌ Firestore error: backend is down"});
    QCOMPARE(service.models(), before);
    QCOMPARE(spy.count(), 0);
  }

  void neitherSnapshotNorErrorEmptiesTheList() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ModelService& service = startedService();
    QVERIFY(!service.models().isEmpty());
    QSignalSpy spy(&service, &ModelService::modelsChanged);

    pictavo::LogCapture log;
    // With both arguments empty the list is cleared and the change is signalled once, in contrast
    // to an error, which keeps the list and sends no signal.
    service.handleModelsSnapshot(std::nullopt, std::nullopt);
    QCOMPARE(log.lines(), QStringList{"⚠️ No documents found in Firestore"});
    QVERIFY(service.models().isEmpty());
    QCOMPARE(spy.count(), 1);
  }

  void identicalSnapshotsNotifyEachTime() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ModelService& service = startedService();
    QVERIFY(!service.models().isEmpty());
    QSignalSpy spy(&service, &ModelService::modelsChanged);
    const backend::QuerySnapshot snapshot{{document("a", entry("a", "Alpha", 1, 1))}};
    service.handleModelsSnapshot(snapshot, std::nullopt);
    // The service does not compare the new list with the old one: the same snapshot twice means
    // two signals, so listeners must cope with a signal that brings no change.
    service.handleModelsSnapshot(snapshot, std::nullopt);
    QCOMPARE(spy.count(), 2);
  }

  // Changes in the store reach `models` through the real listener, in "order".
  void followsTheLiveCatalog() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // Empties the store before the service is requested, so the waits below see just the documents
    // written by this test.
    clearCatalog(env);
    auto& store = env.backend().store();
    ModelService& service = ModelService::shared();
    QVERIFY(waitUntil([&] { return service.models().isEmpty(); }));

    // The ids run against the order values: b has 20 and a has 30, so the expected b, a can come
    // from "order" but not from sorting by id.
    QVERIFY(!store.setDocument("models/b", entry("b", "Beta", 2, 20)));
    QVERIFY(!store.setDocument("models/a", entry("a", "Alpha", 1, 30)));
    QVERIFY(waitUntil([&] { return ids(service.models()) == QStringList{"b", "a"}; }));

    // Added in front by its order.
    QVERIFY(!store.setDocument("models/c", entry("c", "Gamma", 3, 10)));
    QVERIFY(waitUntil([&] { return ids(service.models()) == QStringList{"c", "b", "a"}; }));

    // Changed: new credits, and a new place.
    QVERIFY(!store.mergeDocument("models/a", {{"credits", 7}, {"order", 5}}));
    QVERIFY(waitUntil([&] { return ids(service.models()) == QStringList{"a", "c", "b"}; }));
    QCOMPARE(service.models().first().credits, 7);

    // Disabled, then removed.
    QVERIFY(!store.mergeDocument("models/c", {{"enabled", false}}));
    QVERIFY(waitUntil([&] { return ids(service.models()) == QStringList{"a", "b"}; }));
    QVERIFY(!store.deleteDocument("models/b"));
    QVERIFY(waitUntil([&] { return ids(service.models()) == QStringList{"a"}; }));

    // A document that stops decoding drops out; the rest stays published.
    QVERIFY(!store.setDocument("models/d", entry("d", "Delta", 1, 50)));
    QVERIFY(waitUntil([&] { return ids(service.models()) == QStringList{"a", "d"}; }));
    // Begins just before the change that breaks a, so the decoding message is caught when the
    // listener delivers it.
    pictavo::LogCapture log;
    // The merge replaces the nested features map as a whole, so img2img is left alone in it and
    // decoding fails on the missing inpainting key.
    QVERIFY(!store.mergeDocument("models/a", {{"features", QVariantMap{{"img2img", true}}}}));
    QVERIFY(waitUntil([&] { return ids(service.models()) == QStringList{"d"}; }));
    QVERIFY(log.contains("   Missing key: inpainting at features"));
  }

  void destroyedServiceGetsNoCallbacks() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // A separate instance, not the shared one, so the test can delete it while the environment is
    // still running.
    auto* service = new ModelService(env.context());
    QSignalSpy spy(service, &ModelService::modelsChanged);
    // Waiting for a first signal proves that the listener was really attached before the service
    // is deleted.
    QVERIFY(spy.wait());
    delete service;
    ModelService& live = ModelService::shared();
    QSignalSpy liveSpy(&live, &ModelService::modelsChanged);
    QVERIFY(liveSpy.wait());
    // The live service acts as a witness: once it shows the new document, the store has delivered
    // the change, and a callback still bound to the deleted service would have had its chance to
    // run.
    QVERIFY(!env.backend().store().setDocument("models/new", entry("new", "New", 1, 99)));
    QVERIFY(waitUntil([&] { return ids(live.models()).contains("new"); }));
  }

  // The catalog the local backend starts with.
  void seedCatalogDecodesCompletely() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    backend::Query all;
    all.collectionPath = "models";
    const auto documents = env.backend().store().runQuery(all).documents;
    QVERIFY(documents.size() >= 8);

    QList<AIModel> models;
    for (const auto& doc : documents) {
      DecodingError error;
      const auto model = AIModel::decode(doc.data, &error);
      QVERIFY2(model, qPrintable(doc.id + ": " + error.description()));
      // In the seeded catalog the document name and the id field agree, although the service
      // itself goes by the field.
      QCOMPARE(model->id, doc.id);
      models << *model;
    }

    // The checks from here on ask whether at least one seeded model shows a given trait, so the
    // catalog keeps exercising each of these cases in the app.
    const auto any = [&](auto predicate) {
      return std::any_of(models.begin(), models.end(), predicate);
    };
    using M = const AIModel&;
    QVERIFY(any([](M m) { return !m.enabled; }));
    // A result of -1 means the first version is the higher one, so this asks for a model whose
    // minimum lies above 1.0.0.
    QVERIFY(any(
        [](M m) { return m.minAppVersion && compareVersions(*m.minAppVersion, "1.0.0") == -1; }));
    QVERIFY(any([](M m) { return m.type.contains("text-to-image"); }));
    QVERIFY(any([](M m) { return m.type.contains("image-to-image") && m.i2iCredits; }));
    QVERIFY(any([](M m) { return m.example && m.example->outputImages && m.example->prompt; }));
    QVERIFY(any([](M m) { return m.apiMappings && m.apiMappings->seed; }));
    // Takes a pointer to a member of ModelParameters and asks whether some model has that
    // parameter set; bool() turns the optional into a plain yes or no.
    const auto has = [&](auto field) {
      return any([field](M m) { return bool(m.parameters.*field); });
    };
    using P = AIModel::ModelParameters;
    QVERIFY(has(&P::aspectRatio) && has(&P::resolution) && has(&P::supportsCustomAspectRatio) &&
            has(&P::numImages) && has(&P::guidanceScale) && has(&P::numInferenceSteps) &&
            has(&P::strength) && has(&P::enablePromptExpansion) && has(&P::quality) &&
            has(&P::background) && has(&P::inputFidelity) && has(&P::acceleration) &&
            has(&P::outputFormat) && has(&P::maxImages) && has(&P::inputImagesRequired));
    QVERIFY(any([](M m) {
      return m.parameters.quality && !m.parameters.quality->options.isEmpty() &&
             m.parameters.quality->options.first().credits;
    }));
    // Both stored forms of the aspect-ratio options.
    const auto arForm = [&](QMetaType::Type type) {
      return std::any_of(documents.begin(), documents.end(), [type](const auto& doc) {
        const QVariantList options =
            doc.data["parameters"].toMap()["aspect_ratio"].toMap()["options"].toList();
        return !options.isEmpty() && options.first().metaType().id() == int(type);
      });
    };
    QVERIFY(arForm(QMetaType::QString));
    QVERIFY(arForm(QMetaType::QVariantMap));

    // The service publishes the enabled ones in their order.
    ModelService& service = ModelService::shared();
    QVERIFY(waitUntil([&] { return !service.models().isEmpty(); }));
    QList<AIModel> enabled;
    for (const AIModel& m : models)
      if (m.enabled) enabled << m;
    // std::sort does not keep ties in their old places, so the comparison below relies on the
    // enabled seed models having different order values.
    std::sort(enabled.begin(), enabled.end(),
              [](const AIModel& a, const AIModel& b) { return a.order < b.order; });
    QCOMPARE(service.models(), enabled);
  }
};

QTEST_GUILESS_MAIN(ModelServiceTest)
#include "tst_modelservice.moc"
