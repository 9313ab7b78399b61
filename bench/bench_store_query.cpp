// A page of 50 from 10,000 documents ordered by a timestamp with a user filter, through the
// store, beside the equivalent SQL on the same file through SQLite's own C API in the same
// process (prepared once, the rows stepped and their id and data read), the two alternated run
// by run so that a busy machine slows both alike; and through the sqlite3 shell, whose figure is
// the difference of two whole shell runs and so carries their process noise.
// Targets: median under 10 ms, and within 3x of SQLite.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "localbackend/LocalDocumentStore.h"
#include "localbackend/StoreCodec.h"

namespace {
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("documents.sqlite"));
  localbackend::LocalDocumentStore store;
  if (auto e = store.open(file)) {
    std::fprintf(stderr, "open failed: %s\n", qPrintable(e->message));
    return 1;
  }
  const QString userId = QStringLiteral("userId"), createdAt = QStringLiteral("createdAt");
  const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
  store.runTransaction([&](localbackend::LocalTransaction& t) -> std::optional<backend::Error> {
    for (int i = 0; i < 10000; ++i) {
      // Nine in ten belong to u1; timestamps repeat in groups of four.
      const QVariantMap data{{userId, i % 10 ? QStringLiteral("u1") : QStringLiteral("u2")},
                             {createdAt, start.addSecs((i * 7919) % 10000 / 4)},
                             {QStringLiteral("status"), QStringLiteral("completed")},
                             {QStringLiteral("prompt"),
                              QStringLiteral("a quiet harbour at dawn, variation %1").arg(i)},
                             {QStringLiteral("imageUrls"),
                              QVariantList{QStringLiteral("http://127.0.0.1/img/%1.png").arg(i)}},
                             {QStringLiteral("cost"), qint64(2)}};
      if (auto e = t.set(QStringLiteral("generations/g%1").arg(i, 5, 10, QLatin1Char('0')), data))
        return e;
    }
    return std::nullopt;
  });

  backend::Query query;
  query.collectionPath = QStringLiteral("generations");
  query = query.whereField(userId, QStringLiteral("u1")).order(createdAt, true).limited(50);
  const backend::QuerySnapshot first = store.runQuery(query);
  if (first.documents.size() != 50) {
    std::fprintf(stderr, "expected 50 documents, got %lld\n", qlonglong(first.documents.size()));
    return 1;
  }
  // A page from the middle too: the cursor is what paging really does.
  backend::DocumentSnapshot cursor = first.documents.last();
  for (int i = 0; i < 90; ++i)
    cursor = store.runQuery(query.startingAfter(cursor)).documents.last();

  const QByteArray filterBytes = localbackend::StoreCodec::sortKey(QStringLiteral("u1"));
  const QString filterKey = QString::fromLatin1(filterBytes.toHex());
  const QString sql = QStringLiteral(
                          "SELECT d.id, d.data FROM fields o JOIN fields f ON f.collection = "
                          "o.collection AND f.field = 'userId' AND f.value = X'%1' AND f.id = o.id "
                          "JOIN documents d ON d.collection = o.collection AND d.id = o.id WHERE "
                          "o.collection = 'generations' AND o.field = 'createdAt' ORDER BY o.value "
                          "DESC, o.id DESC LIMIT 50;\n")
                          .arg(filterKey);

  // SQLite itself: the same statement, kept prepared as the store keeps its statements.
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite3: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  auto sqlitePage = [&] {
    int rows = 0;
    qint64 bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      bytes += sqlite3_column_bytes(statement, 0);
      bytes += QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, 1)),
                          sqlite3_column_bytes(statement, 1))
                   .size();
      ++rows;
    }
    sqlite3_reset(statement);
    return rows + bytes * 0;
  };
  if (sqlitePage() != 50) {
    std::fprintf(stderr, "sqlite3: expected 50 rows\n");
    return 1;
  }

  const int runs = 200;
  std::vector<double> firstPage, middlePage, sqliteTimes, ratios;
  QElapsedTimer timer;
  for (int i = 0; i < runs; ++i) {
    timer.start();
    store.runQuery(query);
    firstPage.push_back(timer.nsecsElapsed() / 1e6);
    timer.start();
    sqlitePage();
    sqliteTimes.push_back(timer.nsecsElapsed() / 1e6);
    ratios.push_back(firstPage.back() / sqliteTimes.back());
    timer.start();
    store.runQuery(query.startingAfter(cursor));
    middlePage.push_back(timer.nsecsElapsed() / 1e6);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  std::printf("store: page of 50 of 10000 (filter + order by timestamp desc): median %.3f ms\n",
              median(firstPage));
  std::printf("store: the same page after a cursor 4500 deep: median %.3f ms\n",
              median(middlePage));
  std::printf(
      "SQLite C API, the same SQL alternated with the store: median %.3f ms; store / SQLite = "
      "%.2f (median of the %d pairs %.2f; target <= 3)\n",
      median(sqliteTimes), median(firstPage) / median(sqliteTimes), runs, median(ratios));

  // The same SQL in the sqlite3 shell, data column included.
  // The shell's own timer has a resolution of a millisecond, so time whole runs instead: one
  // shell with the query `runs` times, less one with it once, per query.
  auto runShell = [&](int count) -> double {
    QString script = QStringLiteral(".output /dev/null\n");
    for (int i = 0; i < count; ++i) script += sql;
    QProcess shell;
    QElapsedTimer wall;
    wall.start();
    shell.start(QStringLiteral("sqlite3"), {file});
    if (!shell.waitForStarted()) return -1;
    shell.write(script.toUtf8());
    shell.closeWriteChannel();
    shell.waitForFinished(60000);
    return wall.nsecsElapsed() / 1e6;
  };
  std::vector<double> perQuery;
  for (int round = 0; round < 7; ++round) {
    const double many = runShell(runs + 1), one = runShell(1);
    if (many < 0 || one < 0) {
      std::printf("sqlite3 shell: not available\n");
      return 0;
    }
    perQuery.push_back((many - one) / runs);
  }
  const double shellMs = median(perQuery);
  std::printf(
      "sqlite3 shell: the same SQL, mean of %d runs, median of 7 rounds: %.3f ms; "
      "store / shell = %.2f\n",
      runs, shellMs, median(firstPage) / shellMs);
  return 0;
}
