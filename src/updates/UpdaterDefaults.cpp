#include "updates/UpdaterController.h"

namespace {

// Stands where no updater of the app's own can replace the running copy: nothing is checked,
// and the user is told who updates the app.
class UnavailableUpdater : public IUpdater {
 public:
  std::optional<QString> start() override {
    return QStringLiteral("Updates are managed by your package manager");
  }
  QUrl feedURL() const override { return {}; }
  bool canCheckForUpdates() const override { return false; }
  void checkForUpdates() override {}
  void readFeed(const QUrl&, QObject*, FeedCallback) override {}
  void fetch(const QUrl&, QObject*, FetchCallback) override {}
};

}  // namespace

UpdaterController::Options UpdaterController::defaultOptions() {
  Options options;
  options.makeUpdater = [](IUserDriver&) { return std::make_unique<UnavailableUpdater>(); };
  return options;
}
