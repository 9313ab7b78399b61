#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

class QLocalSocket;

// One running instance per user. The first launch listens on a local socket that only this
// user can reach (a private runtime folder, owner-only socket); a later launch hands over its
// "pictavo:" URL, or asks for the main window, and then exits.
//
// Wire format, one message per connection: "url <url>\n" or "activate\n", answered with "ok\n".
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Outcome {
    Primary,     // this process is the running instance now
    HandedOver,  // another instance took the request; this launch should exit
    Failed,      // neither listening nor handing over worked
  };

  static constexpr qsizetype maxUrlBytes = 4096;

  // The per-user socket in a private runtime folder, or the socket at the full path serverName
  // (its lock file sits beside it).
  explicit SingleInstance(QObject* parent = nullptr);
  explicit SingleInstance(QString serverName, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Empty when no private folder can be had; start() then fails rather than listen elsewhere.
  static QString defaultServerName();
  // Where the per-user socket's private folder belongs (whether or not it can be had there).
  static QString defaultFolder();
  QString serverName() const { return m_serverName; }
  // Made with the per-user socket and no private folder could be had for it: what is wrong
  // with defaultFolder(), as one sentence. Empty otherwise.
  QString folderProblem() const { return m_folderProblem; }
  // start() failed because the disk that holds the socket's folder is full.
  bool diskFull() const { return m_diskFull; }
  // Bounds every wait: connecting, writing and reading a message. A launch that finds another
  // one starting up waits for it a few times this long before it gives up.
  void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

  // arguments are the command line after the program name. As the primary instance, a URL
  // among them is delivered through urlReceived once the event loop runs.
  Outcome start(const QStringList& arguments);
  bool isPrimary() const { return m_server != nullptr; }
  // The app is ending: later launches no longer reach this instance and may become the running
  // one (they then wait for this process's data lock to go, with the process itself).
  void stop();

  // The first argument that is an acceptable URL of the app's own scheme; a rejected argument
  // is logged (scheme and host only).
  static std::optional<QUrl> urlFromArguments(const QStringList& arguments);
  static bool isAcceptableUrl(const QUrl& url);

 Q_SIGNALS:
  void urlReceived(const QUrl& url);
  void activationRequested();

 private:
  enum class Reach { Delivered, NoServer, Failed };
  static QString socketIn(const QString& folder);
  // quiet: a retry in a burst, whose failure is not worth a log line.
  Reach sendToRunning(const QByteArray& message, bool quiet = false);
  bool listen();
  void acceptConnections();
  struct Connection {
    QByteArray buffer;
    bool handled = false;
  };
  void readMessage(QLocalSocket* socket, Connection& state);
  void handleMessage(QLocalSocket* socket, const QByteArray& line);

  QString m_serverName;
  QString m_folderProblem;
  bool m_diskFull = false;
  int m_timeoutMs = 3000;
  QLocalServer* m_server = nullptr;
  std::unique_ptr<QLockFile> m_lock;  // held while this is the running instance
};
