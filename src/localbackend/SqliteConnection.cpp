/*
 * Reaches below Qt's SQL layer: takes the raw SQLite handle from a connection's driver and calls
 * SQLite's C API on it. The handle stays Qt's, so nothing here closes it.
 */
#include "localbackend/SqliteConnection.h"

#include <sqlite3.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

namespace localbackend::sqlite {

namespace {
sqlite3* handleOf(const QSqlDatabase& db) {
  if (!db.isOpen() || !db.driver()) return nullptr;
  const QVariant handle = db.driver()->handle();
  // Another database's driver keeps a different type in the variant, so the cast below depends on
  // this check.
  if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return nullptr;
  return *static_cast<sqlite3* const*>(handle.constData());
}
}  // namespace

bool keepFilesAtClose(const QSqlDatabase& db) {
  sqlite3* handle = handleOf(db);
  int set = 0;
  return handle &&
         sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &set) == SQLITE_OK &&
         set == 1;
}

bool countLogFrames(const QSqlDatabase& db, int* frames) {
  sqlite3* handle = handleOf(db);
  if (!handle) return false;
  // SQLite keeps the frames pointer and writes through it after later commits, so the int must
  // outlive the hook.
  sqlite3_wal_hook(
      handle,
      [](void* out, sqlite3*, const char*, int logged) {
        *static_cast<int*>(out) = logged;
        return SQLITE_OK;
      },
      frames);
  return true;
}

}  // namespace localbackend::sqlite
