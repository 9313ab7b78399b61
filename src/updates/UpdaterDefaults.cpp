#include <QNetworkAccessManager>

#include "updates/UpdateNetwork.h"
#include "updates/Updater.h"
#include "updates/UpdaterController.h"

namespace {

// Release notes are a short page: more than this is not a notes page.
constexpr qsizetype kMaxNotesBytes = 1024 * 1024;

// The app's own updater behind the controller's interface; its feed reader serves the
// controller's check, and the notes go through the same careful fetch as the feed.
class AppUpdater : public IUpdater {
 public:
  AppUpdater(IUserDriver& driver, UpdateHost host)
      : m_allowLoopbackHttp(host.allowLoopbackHttp),
        m_deadline(host.deadline),
        m_updater(&driver, std::move(host)) {
    connect(&m_updater, &Updater::canCheckForUpdatesChanged, this,
            &IUpdater::canCheckForUpdatesChanged);
  }

  std::optional<QString> start() override { return m_updater.start(); }
  QUrl feedURL() const override { return m_updater.feedURL(); }
  bool canCheckForUpdates() const override { return m_updater.canCheckForUpdates(); }
  void checkForUpdates() override { m_updater.checkForUpdates(); }
  void readFeed(const QUrl&, QObject* context, FeedCallback callback) override {
    m_updater.readFeed(context, std::move(callback));
  }

  void fetch(const QUrl& url, QObject* context, FetchCallback callback) override {
    if (!UpdateNetwork::isAcceptableURL(url, m_allowLoopbackHttp)) {
      callback(std::nullopt);
      return;
    }
    UpdateNetwork::getCapped(
        m_network, url, m_allowLoopbackHttp, kMaxNotesBytes, m_deadline, context,
        [callback](const QByteArray& body, const std::optional<QString>& error) {
          callback(error ? std::nullopt : std::optional<QByteArray>(body));
        });
  }

 private:
  bool m_allowLoopbackHttp;
  UpdateNetwork::Deadline m_deadline;
  Updater m_updater;
  QNetworkAccessManager m_network;
};

}  // namespace

UpdaterController::Options UpdaterController::optionsFor(const UpdateHost& host) {
  Options options;
  options.currentBuild = host.buildNumber;
  options.makeUpdater = [host](IUserDriver& driver) {
    return std::make_unique<AppUpdater>(driver, host);
  };
  return options;
}

UpdaterController::Options UpdaterController::defaultOptions() {
  return optionsFor(UpdateHost::current());
}
