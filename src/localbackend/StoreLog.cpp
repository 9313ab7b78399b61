/*
 * Controls when SQLite may restart the write-ahead log, using a second connection whose open read
 * transaction blocks restarts. That read is dropped and retaken after commits, and is dropped on
 * purpose in startOver for one tiny commit. m_restarts numbers the restarts, and beforeWrite
 * compares it with the headers known to be synced.
 */
#include "localbackend/StoreLog.h"

#include <QSqlQuery>

#include "localbackend/SqliteConnection.h"
#include "localbackend/StoreCheckpointer.h"

namespace localbackend {

StoreLog::~StoreLog() { close(); }

void StoreLog::watch(const QSqlDatabase& store) { sqlite::countLogFrames(store, &m_frames); }

void StoreLog::open(const QString& databaseFile, StoreCheckpointer* checkpointer) {
  m_file = databaseFile;
  m_checkpointer = checkpointer;
  m_guard = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_guardName);
  m_guard.setDatabaseName(databaseFile);
  if (!m_guard.open()) return;
  // It only reads; the store's connection closes the files.
  sqlite::keepFilesAtClose(m_guard);
  hold();
}

void StoreLog::close() {
  m_checkpointer = nullptr;
  if (!m_guard.isValid()) return;
  release();
  m_guard.close();
  // The member handle has to go first, as removeDatabase expects no handle to the connection to
  // remain.
  m_guard = QSqlDatabase();
  QSqlDatabase::removeDatabase(m_guardName);
}

void StoreLog::beforeWrite() {
  // A failed sync leaves m_syncedUpTo unchanged, so the next write tries again.
  if (m_restarts > m_syncedUpTo && m_checkpointer &&
      m_restarts > m_checkpointer->syncedLogHeader() && StoreCheckpointer::syncLog(m_file))
    m_syncedUpTo = m_restarts;
}

void StoreLog::committed() {
  release();
  hold();
}

void StoreLog::startOver(QSqlDatabase& store, int frames) {
  if (!m_checkpointer || frames != m_frames) return;
  // The guard's own read would keep the commit below from restarting the log.
  release();
  const int before = m_frames;
  QSqlQuery sql(store);
  if (sql.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
    const bool read = sql.exec(QStringLiteral("PRAGMA user_version")) && sql.next();
    const int version = read ? sql.value(0).toInt() : 0;
    sql.finish();
    if (!read || !sql.exec(QStringLiteral("PRAGMA user_version=%1").arg(version)) ||
        !sql.exec(QStringLiteral("COMMIT")))
      sql.exec(QStringLiteral("ROLLBACK"));
  }
  // One frame after a log that held more: this commit started it over.
  if (m_frames == 1 && before > 0) m_checkpointer->syncLogHeader(++m_restarts);
  hold();
}

// A read kept open: while it is, no commit of another connection starts the log over.
void StoreLog::hold() {
  if (!m_guard.isOpen()) return;
  QSqlQuery sql(m_guard);
  // A plain BEGIN takes no snapshot in SQLite; the first SELECT does, so the query matters and its
  // result does not.
  if (sql.exec(QStringLiteral("BEGIN")) &&
      sql.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
    sql.next();
  sql.finish();
}

void StoreLog::release() {
  if (m_guard.isOpen()) QSqlQuery(m_guard).exec(QStringLiteral("COMMIT"));
}

}  // namespace localbackend
