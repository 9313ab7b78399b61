// A page of 50 from 10,000 documents ordered by a timestamp with a user filter, through the
// store and through the sqlite3 shell on the same file with the equivalent SQL.
// Targets: median under 10 ms, and within 3x of the shell.
#include <QCoreApplication>
#include <QElapsedTimer>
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

  const int runs = 200;
  std::vector<double> firstPage, middlePage;
  QElapsedTimer timer;
  for (int i = 0; i < runs; ++i) {
    timer.start();
    store.runQuery(query);
    firstPage.push_back(timer.nsecsElapsed() / 1e6);
    timer.start();
    store.runQuery(query.startingAfter(cursor));
    middlePage.push_back(timer.nsecsElapsed() / 1e6);
  }
  std::printf("store: page of 50 of 10000 (filter + order by timestamp desc): median %.3f ms\n",
              median(firstPage));
  std::printf("store: the same page after a cursor 4500 deep: median %.3f ms\n",
              median(middlePage));

  // The same SQL in the sqlite3 shell, data column included, timed by the shell.
  const QString filterKey =
      QString::fromLatin1(localbackend::StoreCodec::sortKey(QStringLiteral("u1")).toHex());
  const QString sql = QStringLiteral(
                          "SELECT d.id, d.data FROM fields o JOIN fields f ON f.collection = "
                          "o.collection AND f.field = 'userId' AND f.value = X'%1' AND f.id = o.id "
                          "JOIN documents d ON d.collection = o.collection AND d.id = o.id WHERE "
                          "o.collection = 'generations' AND o.field = 'createdAt' ORDER BY o.value "
                          "DESC, o.id DESC LIMIT 50;\n")
                          .arg(filterKey);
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
