#include "localbackend/StoreCheckpointer.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include "platform/WorkPools.h"

namespace localbackend {

namespace {
// Writes come in bursts (a generation makes a few within milliseconds); one checkpoint after the
// burst serves them all, and bounds what a power cut can take.
constexpr int kDelayMs = 500;
}  // namespace

class StoreCheckpointer::Worker : public QObject {
 public:
  explicit Worker(QString file) : m_file(std::move(file)) {}

  void start() {
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(m_file);
    if (!m_db.open()) return;
    QSqlQuery sql(m_db);
    // This connection's checkpoints sync the log before they copy it and the database after.
    sql.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    sql.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    // Never wait for the store: a checkpoint that meets its write is tried again later, and one
    // that would hold its next write back is not begun.
    sql.exec(QStringLiteral("PRAGMA busy_timeout=0"));
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDelayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { checkpoint(); });
  }

  void written() {
    if (!m_timer.isActive()) m_timer.start();
  }

  void checkpoint() {
    m_timer.stop();
    if (!m_db.isOpen()) return;
    QSqlQuery sql(m_db);
    // Passive: it copies what it can without holding a writer back.
    if (!sql.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) || !sql.next()) return;
    const bool busy = sql.value(0).toInt() != 0;
    const int logged = sql.value(1).toInt();
    const int copied = sql.value(2).toInt();
    sql.finish();
    if (busy || logged <= 0 || copied < logged) {
      // Left for the next turn: a write came meanwhile.
      if (logged > 0) m_timer.start();
      return;
    }
    // Everything is in the database file (synced): the log is cut to nothing and that is synced,
    // so the next commit writes a fresh log over no old frames.
    if (!sql.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) || !sql.next()) return;
    const bool truncated = sql.value(0).toInt() == 0;
    sql.finish();
    if (!truncated) return m_timer.start();
    const int fd = ::open(QFile::encodeName(m_file + QStringLiteral("-wal")).constData(),
                          O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }

  void stop() {
    checkpoint();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
  }

 private:
  QString m_file;
  QString m_name = QStringLiteral("pictavo-checkpointer-") + QUuid::createUuid().toString();
  QSqlDatabase m_db;
  QTimer m_timer{this};  // a child, so it moves to the thread with the worker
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
  QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->written(); }, Qt::QueuedConnection);
}

void StoreCheckpointer::checkpointNow() {
  QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->checkpoint(); },
                            Qt::BlockingQueuedConnection);
}

}  // namespace localbackend
