#pragma once

#include <QList>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "updates/IUpdater.h"
#include "updates/IUserDriver.h"
#include "updates/UpdaterController.h"

// Stand-ins for the update tests: an updater that answers when told, and a scheduler whose
// delayed blocks run when the test says so (never by real time).
namespace updatefakes {

class FakeUpdater : public IUpdater {
 public:
  explicit FakeUpdater(IUserDriver& driver) : driver(driver) {}

  std::optional<QString> start() override {
    ++starts;
    return startError;
  }
  QUrl feedURL() const override { return feed; }
  bool canCheckForUpdates() const override { return canCheck; }
  void checkForUpdates() override { ++userChecks; }
  void readFeed(const QUrl& url, QObject* context, FeedCallback callback) override {
    feedReads.append(url);
    feedContext = context;
    feedCallback = std::move(callback);
  }
  void fetch(const QUrl& url, QObject* context, FetchCallback callback) override {
    fetches.append(url);
    fetchContext = context;
    fetchCallback = std::move(callback);
  }

  void setCanCheck(bool value) {
    canCheck = value;
    Q_EMIT canCheckForUpdatesChanged(value);
  }
  // Answers the pending feed read, as the reader would: only while its context lives.
  void answerFeed(const UpdateFeed::Result& result) {
    if (feedContext && feedCallback) feedCallback(result);
  }
  void answerFetch(const std::optional<QByteArray>& body) {
    if (fetchContext && fetchCallback) fetchCallback(body);
  }

  IUserDriver& driver;
  std::optional<QString> startError;
  QUrl feed = QUrl(QStringLiteral("https://updates.example.com/appcast.xml"));
  bool canCheck = true;
  int starts = 0;
  int userChecks = 0;
  QList<QUrl> feedReads;
  QPointer<QObject> feedContext;
  FeedCallback feedCallback;
  QList<QUrl> fetches;
  QPointer<QObject> fetchContext;
  FetchCallback fetchCallback;
};

struct FakeScheduler {
  struct Entry {
    int ms;
    QPointer<QObject> context;
    std::function<void()> block;
  };
  QList<Entry> entries;

  UpdateScheduler scheduler() {
    return [this](int ms, QObject* context, std::function<void()> block) {
      entries.append({ms, context, std::move(block)});
    };
  }
  // Runs every block scheduled so far whose context still lives; the number run.
  int runAll() {
    int ran = 0;
    const QList<Entry> due = std::exchange(entries, {});
    for (const Entry& e : due)
      if (e.context) {
        e.block();
        ++ran;
      }
    return ran;
  }
};

// A controller over a fake updater; the fake stays reachable through updater.
struct ControllerRig {
  FakeScheduler scheduler;
  FakeUpdater* updater = nullptr;
  int terminations = 0;
  std::optional<QString> startError;
  qint64 currentBuild = 118;
  bool canCheck = true;

  std::unique_ptr<UpdaterController> make() {
    return std::make_unique<UpdaterController>(options());
  }
  UpdaterController::Options options() {
    UpdaterController::Options options;
    options.schedule = scheduler.scheduler();
    options.currentBuild = currentBuild;
    options.terminate = [this] { ++terminations; };
    options.makeUpdater = [this](IUserDriver& driver) {
      auto fake = std::make_unique<FakeUpdater>(driver);
      fake->startError = startError;
      fake->canCheck = canCheck;
      updater = fake.get();
      return fake;
    };
    return options;
  }
};

}  // namespace updatefakes
