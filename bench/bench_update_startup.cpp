// Start-up with the updater on, beside updates off: from the application's start to its first
// shown main window. On, the updater starts over a signed loopback feed (a first start, with its
// permission answer; its own background check comes later, after its start delay) and the
// controller's feed check runs at once in place of 2.0 s later, so the measured time holds the
// check until its outcome is logged. Off, the build has no feed. Target: on within 1.05x of off.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMainWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/PictavoApp.h"
#include "context/AppContext.h"
#include "localbackend/LocalBackend.h"
#include "updates/UpdateFixture.h"
#include "updates/Updater.h"
#include "updates/UpdaterController.h"

namespace {

constexpr int kRuns = 30;
constexpr double kAllowedRatio = 1.05;

// Serves the feed and its signature over loopback, one request per connection.
class FeedServer : public QObject {
 public:
  FeedServer(QByteArray feed, QByteArray signature)
      : m_feed(std::move(feed)), m_signature(std::move(signature)) {
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QUrl feedURL() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(m_server.serverPort()));
  }

 private:
  void answer(QTcpSocket* socket) {
    QByteArray& request = m_requests[socket];
    request += socket->readAll();
    if (!request.contains("\r\n\r\n")) return;
    const QByteArray path = request.split(' ').value(1);
    m_requests.remove(socket);
    const QByteArray body = path == "/feed.xml.sig" ? m_signature : m_feed;
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
  }

  QTcpServer m_server;
  QByteArray m_feed, m_signature;
  QHash<QTcpSocket*, QByteArray> m_requests;
};

UpdaterController::Options options(const UpdateHost& host) {
  UpdaterController::Options o = UpdaterController::optionsFor(host);
  o.schedule = [](int, QObject* context, std::function<void()> block) {
    QTimer::singleShot(0, context, std::move(block));
  };
  return o;
}

struct Start {
  double window = 0;  // to the first shown and exposed main window
  double all = 0;     // and, with a feed, to the controller's check outcome
  bool checked = false;
};

// One start as main() makes it: the backend opened on its data folder, the composition root over
// it, the app made and started; the clock stops when its main window is shown and exposed and,
// with a feed, once the controller's check has its outcome.
Start startOnce(const QString& dataFolder, const UpdateHost& host, bool waitForCheck) {
  // Every run is the updater's first start, with its permission answer and immediate check.
  QSettings().remove(QStringLiteral("updates"));
  Start out;
  QElapsedTimer clock;
  clock.start();
  {
    localbackend::LocalBackend backend(dataFolder);
    if (backend.open()) return out;
    AppContext ctx(backend);
    PictavoApp app(ctx);
    app.setUpdaterOptions(options(host));
    app.start();
    UpdaterController* controller = app.updaterController();
    const auto shown = [&] {
      QMainWindow* window = app.mainWindow();
      return window && window->isVisible() && window->windowHandle() &&
             window->windowHandle()->isExposed();
    };
    const auto checked = [&] {
      return controller->debugLog().contains(QStringLiteral("\nUp to date"));
    };
    while (!shown() && clock.elapsed() < 30000) QCoreApplication::processEvents();
    out.window = clock.nsecsElapsed() / 1e6;
    while (waitForCheck && !checked() && clock.elapsed() < 30000) QCoreApplication::processEvents();
    out.all = clock.nsecsElapsed() / 1e6;
    out.checked = checked();
  }
  QCoreApplication::processEvents();
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A home of its own: what other benchmarks left in the shared test folders (thousands of cached
  // history images) would otherwise weigh on every start alike.
  QTemporaryDir home;
  qputenv("HOME", QFile::encodeName(home.path()));
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) qunsetenv(name);
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication application(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QStandardPaths::setTestModeEnabled(true);
  QCoreApplication::setOrganizationName(QStringLiteral("Pictavo"));
  QCoreApplication::setApplicationName(QStringLiteral("BenchUpdateStartup"));
  QTemporaryDir dataDir;
  const QString dataFolder = dataDir.filePath(QStringLiteral("backend"));
  QDir().mkpath(dataFolder);

  // An installed copy for the updater to own, and a feed whose newest build is this one.
  QTemporaryDir dir;
  const QString executable = dir.filePath(QStringLiteral("pictavo"));
  QFile exe(executable);
  exe.open(QIODevice::WriteOnly);
  exe.write(fixture::binaryOfBuild(100));
  exe.close();
  exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const fixture::SigningKey key;
  UpdateItem item;
  item.displayVersion = QStringLiteral("1.0.0");
  item.build = 100;
  item.platform = UpdateFeed::platform();
  item.archiveURL = QUrl(QStringLiteral("http://127.0.0.1:1/pictavo-100.tar.gz"));
  item.archiveLength = 1;
  item.archiveSignature = key.sign("x");
  const QByteArray feed = fixture::feedXml(fixture::itemXml(item));
  FeedServer server(feed, key.sign(feed).toBase64());

  UpdateHost on;
  on.executablePath = executable;
  on.buildNumber = 100;
  on.feedURL = server.feedURL();
  on.publicKey = key.publicBase64();
  on.stagingFolder = dir.filePath(QStringLiteral("data"));
  on.allowLoopbackHttp = true;
  UpdateHost off = on;
  off.feedURL = QUrl();

  // The first start seeds the backend and warms the caches; it is not counted.
  if (!startOnce(dataFolder, on, true).checked) {
    std::fprintf(stderr, "the feed check did not finish\n");
    return 1;
  }
  startOnce(dataFolder, off, false);
  std::vector<double> onWindow, onAll, offWindow;
  for (int i = 0; i < kRuns; ++i) {
    // Alternated, so a busy moment of the machine falls on both alike.
    const Start a = startOnce(dataFolder, on, true);
    if (!a.checked) {
      std::fprintf(stderr, "the feed check did not finish\n");
      return 1;
    }
    onWindow.push_back(a.window);
    onAll.push_back(a.all);
    offWindow.push_back(startOnce(dataFolder, off, false).window);
  }
  const double offMs = median(offWindow), window = median(onWindow), all = median(onAll);
  std::printf("start to first shown main window, medians of %d runs (%s)\n", kRuns,
              qPrintable(QGuiApplication::platformName()));
  std::printf("%-44s %8.1f ms\n", "updates off", offMs);
  std::printf("%-44s %8.1f ms   ratio %.3f\n", "updater on: window shown", window, window / offMs);
  std::printf("%-44s %8.1f ms   ratio %.3f (target <= %.2f) %s\n",
              "updater on: window shown and feed checked", all, all / offMs, kAllowedRatio,
              all / offMs <= kAllowedRatio ? "OK" : "SLOW");
  return 0;
}
