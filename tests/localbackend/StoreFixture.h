#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>
#include <memory>

#include "localbackend/LocalDocumentStore.h"
#include "support/TestEnvironment.h"

// A store on its own database file in a temporary folder.
struct StoreFixture {
  QTemporaryDir dir;
  std::unique_ptr<localbackend::LocalDocumentStore> store =
      std::make_unique<localbackend::LocalDocumentStore>();
  std::optional<backend::Error> openError = store->open(file());

  QString file() const { return dir.filePath(QStringLiteral("documents.sqlite")); }
  bool ok() const { return dir.isValid() && !openError; }
  // Closes and opens the same file again.
  std::optional<backend::Error> reopen() {
    store = std::make_unique<localbackend::LocalDocumentStore>();
    return store->open(file());
  }
};

// How many documents the database file holds by itself, its log left aside: what a checkpoint
// has moved into it. -1 when the copy cannot be read (taken while a checkpoint wrote it, say).
inline int documentsInFileAlone(const QString& databaseFile) {
  QTemporaryDir dir;
  const QString copy = dir.filePath(QStringLiteral("copy.sqlite"));
  if (!dir.isValid() || !QFile::copy(databaseFile, copy)) return -1;
  int count = -1;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), copy);
    db.setDatabaseName(copy);
    QSqlQuery q(db);
    if (db.open() && q.exec(QStringLiteral("SELECT count(*) FROM documents")) && q.next())
      count = q.value(0).toInt();
  }
  QSqlDatabase::removeDatabase(copy);
  return count;
}

// Runs every delivery already queued; no waiting on a clock.
inline void flush() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

inline backend::Query inCollection(const QString& path) {
  backend::Query q;
  q.collectionPath = path;
  return q;
}

inline QDateTime utc(qint64 msecs) {
  return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
}

#define QVERIFY_NO_ERROR(expr)                                                          \
  do {                                                                                  \
    const std::optional<backend::Error> _e = (expr);                                    \
    QVERIFY2(!_e, _e ? qPrintable(_e->code + QStringLiteral(": ") + _e->message) : ""); \
  } while (false)
