/*
 * Checks how a workspace store opens, selects, moves and closes tabs, how it filters the model
 * catalog by app version, and how it lists floating panel controllers. The tests that need a
 * catalog write documents to the environment's backend, wait until the shared model service has
 * received them, and then look at the store's sessions and log lines. Each test builds its own
 * environment before its store, so the store is also destroyed first. Table-driven tests take
 * their rows from the slot of the same name ending in _data. A fake controller stands in for real
 * panels and records what the store asks of it.
 */
#include <QtTest>

#include "WorkspaceFixture.h"
#include "models/CatalogFixtures.h"
#include "models/ModelService.h"
#include "platform/Log.h"
#include "workspace/WorkspaceStore.h"

using workspacefixture::model;

namespace {

// Replaces the seeded catalog with entries of the given ids, in that order; an entry may ask
// for a minimum app version ("id@version").
void setCatalog(TestEnvironment& env, const QStringList& entries) {
  // Existing documents go first, so the service ends up with just the given entries. QVERIFY
  // returns from the enclosing function on failure, which is why this helper returns void; such a
  // failure ends the helper but not the test that called it.
  backend::Query all;
  all.collectionPath = "models";
  for (const auto& doc : env.backend().store().runQuery(all).documents)
    QVERIFY(!env.backend().store().deleteDocument(doc.path));
  // Numbering follows the list, so the first entry gets order 1 and the tests can tell which model
  // comes first.
  qint64 order = 1;
  for (const QString& entry : entries) {
    const QString id = entry.section('@', 0, 0);
    QVariantMap doc = catalogfixtures::minimalDocument();
    doc.insert("id", id);
    doc.insert("name", id.toUpper());
    doc.insert("order", order++);
    if (entry.contains('@')) doc.insert("minAppVersion", entry.section('@', 1));
    // The store calls return something that is false on success, hence the negation here and on
    // the delete above.
    QVERIFY(!env.backend().store().setDocument("models/" + id, doc));
  }
}

// Reduces sessions to their model ids in tab order, so one comparison covers both which tabs exist
// and where they stand.
QStringList modelIds(const QList<ModelSession*>& sessions) {
  QStringList ids;
  for (const ModelSession* s : sessions) ids << s->model().id;
  return ids;
}

// Tabs "a", "b", "c" (their model ids), the last one active.
void threeTabs(WorkspaceStore& store) {
  // The store must already hold the tab "a", made by passing model("a") to its constructor; only
  // the other two are added here.
  store.addSession(model("b"), true);
  store.addSession(model("c"), true);
}

// Records the store's calls instead of opening a window. Both pointers belong to the test; the
// controller writes through them, in the destructor too for the optional flag.
class FakeController : public FloatingPanelControllerHandle {
 public:
  explicit FakeController(QList<int>* offsets, bool* destroyed = nullptr)
      : m_offsets(offsets), m_destroyed(destroyed) {}
  ~FakeController() override {
    if (m_destroyed) *m_destroyed = true;
  }
  bool hasPanel() const override { return m_hasPanel; }
  // Creating and showing are counted separately, so a test can tell a controller that merely
  // exists from one whose panel was created and shown.
  void createPanel(int offset) override {
    m_offsets->append(offset);
    m_hasPanel = true;
  }
  void showPanel() override { ++shown; }
  int shown = 0;

 private:
  QList<int>* m_offsets;
  bool* m_destroyed;
  bool m_hasPanel = false;
};

}  // namespace

class WorkspaceStoreTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // No tab until a non-empty list arrives; the first tab takes the first model this version may
  // offer; later lists add nothing.
  void firstTabWaitsForCatalog() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    setCatalog(env, {});
    ModelService& service = ModelService::shared();
    // The spy must exist before the wait, and the wait must end before the store is built: the
    // store then starts from a list known to have arrived empty, not from one still on its way.
    QSignalSpy delivered(&service, &ModelService::modelsChanged);
    QVERIFY(delivered.wait());
    // Capture starts before the store is constructed because the expected warning is logged by the
    // constructor.
    pictavo::LogCapture log;
    WorkspaceStore store(env.context());
    QVERIFY(store.sessions().isEmpty());
    QCOMPARE(store.activeSessionID(), std::nullopt);
    QCOMPARE(log.startingWith("⚠️ WorkspaceStore initialized without models").size(), 1);

    // "new" comes first but asks for version 99.0, above the running one, so the first tab must
    // skip it and take "b".
    setCatalog(env, {"new@99.0", "b", "c"});
    QVERIFY(waitUntil([&] { return !store.sessions().isEmpty(); }));
    QCOMPARE(modelIds(store.sessions()), QStringList{"b"});
    QCOMPARE(store.sessions().first()->sessionType(), SessionType::playground);
    QCOMPARE(store.activeSessionID(), store.sessions().first()->id());
    QVERIFY(log.contains("✅ Created initial session with model: B - Credits: 1"));

    delivered.clear();
    setCatalog(env, {"d"});
    QVERIFY(waitUntil([&] { return service.models().size() == 1; }));
    QCOMPARE(modelIds(store.sessions()), QStringList{"b"});
  }

  void firstTabFromLoadedCatalog() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    setCatalog(env, {"new@99.0", "b"});
    // The service counts both entries, since it keeps models this version may not offer; the store
    // does the filtering. Waiting here makes the constructor itself open the tab, without a later
    // catalog change.
    QVERIFY(waitUntil([&] { return ModelService::shared().models().size() == 2; }));
    pictavo::LogCapture log;
    WorkspaceStore store(env.context());
    QCOMPARE(modelIds(store.sessions()), QStringList{"b"});
    QCOMPARE(store.activeSession(), store.sessions().first());
    QVERIFY(log.contains("✅ WorkspaceStore initialized with model: B"));
  }

  void closeSession_data() {
    QTest::addColumn<int>("tabs");
    QTest::addColumn<int>("active");
    QTest::addColumn<int>("closing");  // -1: an id no tab has
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<QString>("activeAfter");
    // With tabs a, b, c and b active, closing b leaves a and c, and a to its left becomes active.
    // In the "active first" row there is no left neighbour, so the new first tab, b, takes over.
    QTest::newRow("active middle: left neighbour") << 3 << 1 << 1 << QStringList{"a", "c"} << "a";
    QTest::newRow("inactive tab") << 3 << 1 << 0 << QStringList{"b", "c"} << "b";
    QTest::newRow("active first: new first") << 3 << 0 << 0 << QStringList{"b", "c"} << "b";
    QTest::newRow("active last") << 3 << 2 << 2 << QStringList{"a", "b"} << "b";
    QTest::newRow("unknown id") << 3 << 2 << -1 << QStringList{"a", "b", "c"} << "c";
    // The last remaining tab can't be closed: the request leaves it in place and active.
    QTest::newRow("only tab") << 1 << 0 << 0 << QStringList{"a"} << "a";
  }
  void closeSession() {
    QFETCH(int, tabs);
    QFETCH(int, active);
    QFETCH(int, closing);
    QFETCH(QStringList, remaining);
    QFETCH(QString, activeAfter);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    WorkspaceStore store(env.context(), model("a"));
    if (tabs == 3) threeTabs(store);
    store.selectSession(store.sessions()[active]);
    // For an unknown id the pointer watches tab 0, which must survive. QPointer turns null when
    // its object is destroyed, so it can be read safely after the close.
    QPointer<ModelSession> target = store.sessions()[closing >= 0 ? closing : 0];
    store.closeSession(closing >= 0 ? target->id() : QUuid::createUuid());
    QCOMPARE(modelIds(store.sessions()), remaining);
    QCOMPARE(store.activeSession()->model().id, activeAfter);
    // A closed tab's session goes once the event loop has run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The session must be gone exactly when the tab count fell, so refused closes are checked for
    // not deleting anything.
    QCOMPARE(target.isNull(), remaining.size() < tabs);
  }

  void moveSession_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QStringList>("order");
    // The target is the index after the move: taking a out of a, b, c leaves b, c, and putting it
    // back at 2 gives b, c, a.
    QTest::newRow("first to last") << 0 << 2 << QStringList{"b", "c", "a"};
    QTest::newRow("last to first") << 2 << 0 << QStringList{"c", "a", "b"};
    // With three tabs the last valid index is 2; a target of 3 is ignored, not clamped to the end.
    QTest::newRow("past the end") << 0 << 3 << QStringList{"a", "b", "c"};
    QTest::newRow("same place") << 2 << 2 << QStringList{"a", "b", "c"};
    QTest::newRow("negative") << -1 << 0 << QStringList{"a", "b", "c"};
    QTest::newRow("from past the end") << 3 << 0 << QStringList{"a", "b", "c"};
  }
  void moveSession() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QStringList, order);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    WorkspaceStore store(env.context(), model("a"));
    threeTabs(store);
    // Activity follows the session's id and not its position, so c stays active even when it moves
    // from index 2 to 0.
    const QUuid active = *store.activeSessionID();
    store.moveSession(from, to);
    QCOMPARE(modelIds(store.sessions()), order);
    QCOMPARE(*store.activeSessionID(), active);
  }

  void selectAndActive() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    WorkspaceStore store(env.context(), model("a"));
    threeTabs(store);
    ModelSession* first = store.sessions().first();
    // Created after the tabs are set up, so the activations made while adding them are not
    // counted.
    QSignalSpy changed(&store, &WorkspaceStore::activeSessionIDChanged);
    store.selectSession(first);
    QCOMPARE(store.activeSession(), first);
    QCOMPARE(changed.size(), 1);
    // A session that is not a tab is ignored.
    ModelSession stranger(model("x"), SessionType::floating);
    store.selectSession(&stranger);
    store.selectSession(nullptr);
    QCOMPARE(store.activeSession(), first);
    QCOMPARE(changed.size(), 1);
  }

  // New tabs take the active tab's model; History and plans tabs open once each.
  void addAndOpenTabs() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    setCatalog(env, {"late@99", "b", "c"});
    QVERIFY(waitUntil([&] { return ModelService::shared().models().size() == 3; }));
    WorkspaceStore store(env.context(), model("a"));
    ModelSession* history = store.openHistorySession();
    QVERIFY(history);
    QCOMPARE(history->sessionType(), SessionType::history);
    // The tab active at this point uses "a", which is not in the catalog, and "late" needs version
    // 99; "b" is the first model on offer.
    QCOMPARE(history->model().id, QString("b"));
    QCOMPARE(store.activeSession(), history);

    ModelSession* added = store.addSession();
    QCOMPARE(added->model().id, QString("b"));  // the History tab's model
    QCOMPARE(added->sessionType(), SessionType::playground);
    QCOMPARE(store.activeSession(), added);

    QCOMPARE(store.openHistorySession(), history);
    QCOMPARE(store.activeSession(), history);
    ModelSession* plans = store.openSubscriptionSession();
    QCOMPARE(plans->sessionType(), SessionType::subscription);
    QCOMPARE(store.openSubscriptionSession(), plans);
    // The four are the initial tab, History, the added playground and the plans tab; the repeated
    // open calls returned the existing sessions.
    QCOMPARE(store.sessions().size(), 4);
  }

  void nothingAvailable() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // The catalog is not empty here, but its one entry is too new, so the store must treat it like
    // having no models: no tab opens and each request returns null.
    setCatalog(env, {"late@99"});
    QVERIFY(waitUntil([&] { return ModelService::shared().models().size() == 1; }));
    pictavo::LogCapture log;
    WorkspaceStore store(env.context());
    QVERIFY(store.sessions().isEmpty());
    QCOMPARE(store.addSession(), nullptr);
    QCOMPARE(store.openHistorySession(), nullptr);
    QCOMPARE(store.openSubscriptionSession(), nullptr);
    QVERIFY(log.contains("⚠️ Cannot add session - no models available"));
    QVERIFY(log.contains("⚠️ Cannot add history session - no models available"));
    QVERIFY(log.contains("⚠️ Cannot add subscription session - no models available"));
    QVERIFY(store.sessions().isEmpty());
  }

  void availableModels_data() {
    QTest::addColumn<QString>("minimum");  // "-" for none
    QTest::addColumn<QString>("running");
    QTest::addColumn<bool>("offered");
    QTest::newRow("no minimum") << "-"
                                << "1.0.0" << true;
    QTest::newRow("equal") << "1.0.0"
                           << "1.0.0" << true;
    QTest::newRow("newer major") << "2.0"
                                 << "1.9.5" << false;
    // Compared as text, "1.9" would come after "1.10"; compared by number, 9 is below 10, so the
    // model is offered.
    QTest::newRow("parts compare as numbers") << "1.9"
                                              << "1.10" << true;
    QTest::newRow("missing parts are 0") << "1.0"
                                         << "1.0.0" << true;
    // The missing patch of "1.0" counts as 0, and 1 is above it, so the model is held back.
    QTest::newRow("patch above") << "1.0.1"
                                 << "1.0" << false;
    // A minimum that can't be read as a version does not hide the model.
    QTest::newRow("not a version") << "soon"
                                   << "1.0.0" << true;
  }
  void availableModels() {
    QFETCH(QString, minimum);
    QFETCH(QString, running);
    QFETCH(bool, offered);
    AIModel candidate = model("m");
    if (minimum != "-") candidate.minAppVersion = minimum;
    // The candidate sits between two models that are always offered, which shows that filtering
    // drops only that entry and keeps the order.
    const QList<AIModel> catalog{model("first"), candidate, model("last")};
    QStringList ids;
    for (const AIModel& m : WorkspaceStore::availableModels(catalog, running)) ids << m.id;
    QCOMPARE(ids, offered ? QStringList({"first", "m", "last"}) : QStringList({"first", "last"}));
  }

  void runningVersion() { QCOMPARE(WorkspaceStore::runningVersion(), QString(PICTAVO_VERSION)); }

  // Each new panel sits 30 points further in; a controller leaves the list when its panel closes.
  void floatingPanels() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    WorkspaceStore store(env.context(), model("a"));
    QCOMPARE(store.createFloatingPanelController(), nullptr);  // no panels in this build yet

    QList<int> offsets;
    bool secondDestroyed = false;
    store.setFloatingPanelControllerFactory([&](WorkspaceStore&) {
      return std::make_unique<FakeController>(&offsets,
                                              offsets.isEmpty() ? &secondDestroyed : nullptr);
    });
    FloatingPanelControllerHandle* main = store.createFloatingPanelController();
    QVERIFY(main && !main->hasPanel());
    // The cast holds because the factory above makes nothing but FakeController objects.
    auto* second = static_cast<FakeController*>(store.openNewFloatingPanel());
    auto* third = static_cast<FakeController*>(store.openNewFloatingPanel());
    // The main controller has no panel and so adds no offset, yet it takes a place in the list:
    // the next two controllers are second and third, giving 2 × 30 = 60 and 3 × 30 = 90.
    QCOMPARE(offsets, (QList<int>{60, 90}));
    QCOMPARE(second->shown, 1);
    QCOMPARE(third->shown, 1);
    QCOMPARE(store.floatingPanelControllers(),
             (QList<FloatingPanelControllerHandle*>{main, second, third}));

    store.removeFloatingPanelController(second);
    // The pointer may still be passed because removal only delists the controller at once; its
    // destruction waits for the event loop.
    store.removeFloatingPanelController(second);  // no longer listed: nothing
    QCOMPARE(store.floatingPanelControllers(),
             (QList<FloatingPanelControllerHandle*>{main, third}));
    QVERIFY(!secondDestroyed);  // it may still be inside its own close handler
    QVERIFY(waitUntil([&] { return secondDestroyed; }));
  }
};

// The test class is defined in this source file, so the moc output has to be included after it for
// its slots and meta-object to be compiled in.
QTEST_MAIN(WorkspaceStoreTest)
#include "tst_workspacestore.moc"
