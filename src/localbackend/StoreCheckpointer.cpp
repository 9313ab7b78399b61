#include "localbackend/StoreCheckpointer.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <atomic>
#include <cerrno>

#include "localbackend/SqliteConnection.h"
#include "platform/WorkPools.h"

namespace localbackend {

namespace {
// Writes come in bursts (a generation makes a few within milliseconds); one checkpoint after the
// burst serves them all, and bounds what a power cut can take.
constexpr int kDelayMs = 500;
// A checkpoint that failed is tried again after twice the wait of the one before, up to this:
// a full disk is not hammered, and the log is synced soon after room comes back.
constexpr int kMaxRetryDelayMs = 30'000;

QMutex g_hookMutex;
std::function<void()> g_beforeHeaderSync;
}  // namespace

class StoreCheckpointer::Worker : public QObject {
 public:
  Worker(QString file, QObject* context, std::function<void(int)> logInFile)
      : m_file(std::move(file)), m_context(context), m_logInFile(std::move(logInFile)) {}

  void start() {
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(m_file);
    if (!m_db.open()) return;
    // The store's connection outlives this one and closes the files itself.
    sqlite::keepFilesAtClose(m_db);
    QSqlQuery sql(m_db);
    // This connection's checkpoints sync the log before they copy it and the database after.
    sql.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    sql.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    // Never wait for the store: a checkpoint that meets its write is tried again later.
    sql.exec(QStringLiteral("PRAGMA busy_timeout=0"));
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDelayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { checkpoint(true); });
  }

  void written() {
    if (!m_timer.isActive() && !m_stopped) m_timer.start(kDelayMs);
  }

  // The frames the log held when everything in it is in the database file now, -1 otherwise.
  int checkpoint(bool tell) {
    m_timer.stop();
    if (m_stopped || !m_db.isOpen()) return -1;
    QSqlQuery sql(m_db);
    // Passive: it copies what it can without holding a writer back, and takes no write lock.
    if (!sql.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) || !sql.next()) {
      // The database file could not take the log (it cannot grow on a full disk, say).
      retryLater();
      return -1;
    }
    const bool busy = sql.value(0).toInt() != 0;
    const int logged = sql.value(1).toInt();
    const int copied = sql.value(2).toInt();
    sql.finish();
    if (busy || copied < logged) {
      // Left for the next turn: a write came meanwhile.
      m_timer.start(kDelayMs);
      return -1;
    }
    succeeded();
    if (tell && logged > 0 && m_logInFile)
      QMetaObject::invokeMethod(
          m_context, [tell = m_logInFile, logged] { tell(logged); }, Qt::QueuedConnection);
    return logged;
  }

  void syncHeader(quint64 restart) {
    if (m_stopped || synced >= restart) return;
    std::function<void()> hook;
    {
      QMutexLocker lock(&g_hookMutex);
      hook = g_beforeHeaderSync;
    }
    if (hook) hook();
    // A failed sync is left to the store's next commit, which syncs first when this has not.
    if (!m_stopped && syncLog(m_file) && synced < restart) synced = restart;
  }

  void stop() {
    if (!m_stopped) checkpoint(false);
    m_stopped = true;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
  }

  std::atomic<int> retryDelayMs{-1};
  std::atomic<quint64> synced{0};
  // Set once the store found its file damaged: from then on nothing here touches the files.
  std::atomic<bool> m_stopped{false};

 private:
  void retryLater() {
    const int delay = qMin(kMaxRetryDelayMs, kDelayMs << qMin(m_failures, 10));
    ++m_failures;
    retryDelayMs = delay;
    m_timer.start(delay);
  }

  void succeeded() {
    m_failures = 0;
    retryDelayMs = -1;
  }

  QString m_file;
  QObject* m_context;
  std::function<void(int)> m_logInFile;
  QString m_name = QStringLiteral("pictavo-checkpointer-") + QUuid::createUuid().toString();
  QSqlDatabase m_db;
  QTimer m_timer{this};  // a child, so it moves to the thread with the worker
  int m_failures = 0;
};

StoreCheckpointer::StoreCheckpointer(const QString& databaseFile, QObject* context,
                                     std::function<void(int frames)> logInFile)
    : m_thread(std::make_unique<QThread>()) {
  m_thread->setObjectName(QStringLiteral("store checkpoints"));
  m_worker = new Worker(databaseFile, context, std::move(logInFile));
  m_worker->moveToThread(m_thread.get());
  m_thread->start();
  // Checkpoints are upkeep: they yield to the window.
  QMetaObject::invokeMethod(
      m_worker,
      [w = m_worker] {
        platform::WorkPools::lowerThisThread();
        w->start();
      },
      Qt::QueuedConnection);
}

StoreCheckpointer::~StoreCheckpointer() {
  QMetaObject::invokeMethod(
      m_worker,
      [w = m_worker] {
        w->stop();
        delete w;
      },
      Qt::BlockingQueuedConnection);
  m_thread->quit();
  m_thread->wait();
}

void StoreCheckpointer::written() {
  QMetaObject::invokeMethod(
      m_worker, [w = m_worker] { w->written(); }, Qt::QueuedConnection);
}

void StoreCheckpointer::syncLogHeader(quint64 restart) {
  QMetaObject::invokeMethod(
      m_worker, [w = m_worker, restart] { w->syncHeader(restart); }, Qt::QueuedConnection);
}

quint64 StoreCheckpointer::syncedLogHeader() const { return m_worker->synced; }

void StoreCheckpointer::stopWriting() { m_worker->m_stopped = true; }

bool StoreCheckpointer::syncLog(const QString& databaseFile) {
  const QByteArray log = QFile::encodeName(databaseFile + QStringLiteral("-wal"));
  const int fd = ::open(log.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int result = 0;
  do {
    result = ::fdatasync(fd);
  } while (result != 0 && errno == EINTR);
  ::close(fd);
  return result == 0;
}

int StoreCheckpointer::checkpointNow() {
  int frames = -1;
  QMetaObject::invokeMethod(
      m_worker, [w = m_worker, &frames] { frames = w->checkpoint(false); },
      Qt::BlockingQueuedConnection);
  return frames;
}

int StoreCheckpointer::retryDelayMs() const { return m_worker->retryDelayMs; }

void StoreCheckpointer::setBeforeHeaderSyncForTests(std::function<void()> hook) {
  QMutexLocker lock(&g_hookMutex);
  g_beforeHeaderSync = std::move(hook);
}

}  // namespace localbackend
