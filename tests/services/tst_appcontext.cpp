#include <QtTest>

#include "context/AppContext.h"
#include "support/TestEnvironment.h"

namespace {

QStringList g_events;

// Made on its own.
struct Dependency : QObject {
  explicit Dependency(AppContext&) { g_events << "made Dependency"; }
  ~Dependency() override { g_events << "destroyed Dependency"; }
  int value = 42;
};

// Asks for its dependency while it is made, so the dependency is made first.
struct Dependent : QObject {
  explicit Dependent(AppContext& ctx) : dependency(ctx.service<Dependency>()) {
    g_events << "made Dependent";
  }
  ~Dependent() override { g_events << "destroyed Dependent " + QString::number(dependency.value); }
  Dependency& dependency;
};

// Made before Dependency, but reaches for it while going away, after Dependency is gone.
struct LateReader : QObject {
  explicit LateReader(AppContext& ctx) : m_ctx(ctx) {}
  ~LateReader() override {
    g_events << "LateReader read " + QString::number(m_ctx.service<Dependency>().value);
  }
  AppContext& m_ctx;
};

}  // namespace

class AppContextTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void init() { g_events.clear(); }

  void dependenciesAreMadeFirstAndDestroyedLast() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    {
      AppContext ctx(env.backend());
      Dependent& dependent = ctx.service<Dependent>();
      QCOMPARE(&ctx.service<Dependent>(), &dependent);  // one instance per context
      QCOMPARE(&dependent.dependency, &ctx.service<Dependency>());
    }
    QCOMPARE(g_events, (QStringList{"made Dependency", "made Dependent", "destroyed Dependent 42",
                                    "destroyed Dependency"}));
  }

  // A destructor that asks for a service already destroyed gets a working one, not a dangling
  // reference.
  void serviceAskedForDuringTeardownIsUsable() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    {
      AppContext ctx(env.backend());
      ctx.service<LateReader>();
      ctx.service<Dependency>();
    }
    QCOMPARE(g_events, (QStringList{"made Dependency", "destroyed Dependency", "made Dependency",
                                    "LateReader read 42", "destroyed Dependency"}));
  }

  void currentFollowsContextsGoingAwayInAnyOrder() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QCOMPARE(&AppContext::current(), &env.context());
    auto a = std::make_unique<AppContext>(env.backend());
    auto b = std::make_unique<AppContext>(env.backend());
    QCOMPARE(&AppContext::current(), b.get());
    a.reset();  // not the current one
    QCOMPARE(&AppContext::current(), b.get());
    b.reset();
    QCOMPARE(&AppContext::current(), &env.context());
    QVERIFY(AppContext::hasCurrent());
  }
};

QTEST_GUILESS_MAIN(AppContextTest)
#include "tst_appcontext.moc"
