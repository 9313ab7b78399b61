#include "localbackend/StoreCheckpointer.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <atomic>

#include "platform/WorkPools.h"

namespace localbackend {

namespace {
// Writes come in bursts (a generation makes a few within milliseconds); one checkpoint after the
// burst serves them all, and bounds what a power cut can take.
constexpr int kDelayMs = 500;
// A checkpoint that failed is tried again after twice the wait of the one before, up to this:
// a full disk is not hammered, and the log is synced soon after room comes back.
constexpr int kMaxRetryDelayMs = 30'000;
}  // namespace

class StoreCheckpointer::Worker : public QObject {
 public:
  explicit Worker(QString file) : m_file(std::move(file)) {}

  void start() {
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(m_file);
    if (!m_db.open()) return;
    QSqlQuery sql(m_db);
    // This connection's checkpoints sync the log before they copy it and the database after, and
    // its writes sync the header of a log they start again.
    sql.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    sql.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    sql.exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(kLogLimitBytes));
    // Never wait for the store: a checkpoint that meets its write is tried again later, and one
    // that would hold its next write back is not begun.
    sql.exec(QStringLiteral("PRAGMA busy_timeout=0"));
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDelayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { checkpoint(true); });
  }

  void written() {
    if (!m_timer.isActive()) m_timer.start(kDelayMs);
  }

  // Whether everything logged is in the database file now.
  bool checkpoint(bool startLogAgain) {
    m_timer.stop();
    if (!m_db.isOpen()) return false;
    QSqlQuery sql(m_db);
    // Passive: it copies what it can without holding a writer back.
    if (!sql.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) || !sql.next()) {
      // The database file could not take the log (it cannot grow on a full disk, say).
      retryLater();
      return false;
    }
    const bool busy = sql.value(0).toInt() != 0;
    const int logged = sql.value(1).toInt();
    const int copied = sql.value(2).toInt();
    sql.finish();
    if (busy || copied < logged) {
      // Left for the next turn: a write came meanwhile.
      m_timer.start(kDelayMs);
      return false;
    }
    succeeded();
    if (startLogAgain && logged > 0) startLogOver();
    return true;
  }

  void stop() {
    checkpoint(false);
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
  }

  std::atomic<int> retryDelayMs{-1};

 private:
  // Everything logged is in the database file, synced. The next write starts the log again from
  // its first frame: made here, SQLite syncs the new header before any frame goes over the old
  // ones, so a power cut can never replay an old frame over newer pages. The frame it leaves
  // uncheckpointed keeps the store's connection (which never syncs) from starting the log again
  // itself: its commits follow this header. A write of the store meanwhile wins, and its
  // checkpoint comes back here.
  void startLogOver() {
    QSqlQuery sql(m_db);
    if (!sql.exec(QStringLiteral("BEGIN IMMEDIATE"))) return;
    const bool read = sql.exec(QStringLiteral("PRAGMA user_version")) && sql.next();
    const int version = read ? sql.value(0).toInt() : 0;
    sql.finish();
    // The same value written again: a page of the log, nothing changed.
    if (!read || !sql.exec(QStringLiteral("PRAGMA user_version=%1").arg(version)) ||
        !sql.exec(QStringLiteral("COMMIT")))
      sql.exec(QStringLiteral("ROLLBACK"));
  }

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
  QString m_name = QStringLiteral("pictavo-checkpointer-") + QUuid::createUuid().toString();
  QSqlDatabase m_db;
  QTimer m_timer{this};  // a child, so it moves to the thread with the worker
  int m_failures = 0;
};

StoreCheckpointer::StoreCheckpointer(const QString& databaseFile)
    : m_thread(std::make_unique<QThread>()) {
  m_thread->setObjectName(QStringLiteral("store checkpoints"));
  m_worker = new Worker(databaseFile);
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

bool StoreCheckpointer::checkpointNow() {
  bool done = false;
  QMetaObject::invokeMethod(
      m_worker, [w = m_worker, &done] { done = w->checkpoint(true); },
      Qt::BlockingQueuedConnection);
  return done;
}

int StoreCheckpointer::retryDelayMs() const { return m_worker->retryDelayMs; }

}  // namespace localbackend
