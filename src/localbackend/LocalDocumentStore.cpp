#include "localbackend/LocalDocumentStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QAtomicInteger>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "backend/DocumentPath.h"
#include "localbackend/SqliteConnection.h"
#include "localbackend/StoreCheckpointer.h"
#include "localbackend/StoreCodec.h"
#include "localbackend/StoreDelivery.h"
#include "localbackend/StoreLog.h"
#include "platform/AtomicWrite.h"
#include "platform/DiskRoom.h"

namespace localbackend {

using backend::Error;
using backend::ErrorCode::DataLoss;
using backend::ErrorCode::Internal;
using backend::ErrorCode::InvalidArgument;
using backend::ErrorCode::PermissionDenied;
using backend::ErrorCode::ResourceExhausted;
using backend::ErrorCode::Unavailable;

namespace {

// Schema: one row per document, and one row per top-level field of each document holding the
// field's sort key. The field table's primary key is the covering index every query runs on:
// an equality filter is a key prefix, an ordering is the key order, ties go by id.
constexpr int kSchemaVersion = 1;
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS documents (collection TEXT NOT NULL, id TEXT NOT NULL,"
    " data BLOB NOT NULL, PRIMARY KEY (collection, id))",
    "CREATE TABLE IF NOT EXISTS fields (collection TEXT NOT NULL, field TEXT NOT NULL,"
    " value BLOB NOT NULL, id TEXT NOT NULL, PRIMARY KEY (collection, field, value, id))"
    " WITHOUT ROWID",
    "CREATE INDEX IF NOT EXISTS fields_by_document ON fields (collection, id)",
    "CREATE TABLE IF NOT EXISTS metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
};

struct Listener {
  std::shared_ptr<backend::ListenerRegistration::State> state;
  QPointer<QObject> context;  // guarded: it may be destroyed while the listener is attached
  bool hasContext = false;
  bool isQuery = false;
  QString documentPath;
  backend::Query query;
  backend::DocumentCallback documentCallback;
  backend::QueryCallback queryCallback;
  std::optional<backend::DocumentSnapshot> lastDocument;
  std::optional<backend::QuerySnapshot> lastQuery;
};

using ListenerTable = std::map<quint64, std::shared_ptr<Listener>>;

Error notOpen() { return {Unavailable, QStringLiteral("The document store is not open"), {}}; }

// SQLite's primary result code (the extended codes keep it in their low byte).
int primaryCode(const QString& code) {
  bool ok = false;
  const int value = code.toInt(&ok);
  return ok ? value & 0xff : -1;
}

// SQLite's result codes of a damaged file: CORRUPT and NOTADB.
bool isDamageCode(const QString& code) {
  const int primary = primaryCode(code);
  return primary == 11 || primary == 26;
}

// IOERR: the file could not be read or written, so what it holds is not known either.
bool isIoCode(const QString& code) { return primaryCode(code) == 10; }

// Set once any statement met a damaged page: no store of this run then vouches for its file at
// close, so the next start checks it whole.
std::atomic<bool> g_damageSeen{false};

// The details carry SQLite's own result code, which tells a damaged file from others. A file
// that could not be read is as unknown as a damaged one: neither passes for a missing document.
Error sqlError(const QString& what, const QSqlError& e) {
  const bool unreadable = isDamageCode(e.nativeErrorCode()) || isIoCode(e.nativeErrorCode());
  if (unreadable) g_damageSeen = true;
  return {unreadable                               ? DataLoss
          : primaryCode(e.nativeErrorCode()) == 13 ? ResourceExhausted
                                                   : Internal,
          QStringLiteral("%1: %2").arg(what, e.text()), e.nativeErrorCode()};
}

bool isDamage(const Error& e) { return isDamageCode(e.details.toString()); }

bool isReadOnly(const Error& e) { return primaryCode(e.details.toString()) == 8; }

bool isFull(const Error& e) { return primaryCode(e.details.toString()) == 13; }

// The files SQLite keeps beside the database under its name.
const char* const kCompanions[] = {"-wal", "-shm", "-journal"};

// Written beside the database when the store closed it cleanly: which file it left, as it left
// it. A start that finds it, and the file as described, skips reading the whole file through.
QString closedStampOf(const QString& databaseFile) {
  return databaseFile + QStringLiteral("-closed");
}

// Device, inode, size, modification and change time: a file replaced, or written by anyone
// since it was described, no longer matches. The change time is the kernel's own: a writer can
// set the modification time back (touch -d), never that.
std::optional<QByteArray> describeFile(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) +
         ' ' + QByteArray::number(qint64(st.st_size)) + ' ' +
         QByteArray::number(qint64(st.st_mtim.tv_sec)) + ' ' +
         QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ' ' +
         QByteArray::number(qint64(st.st_ctim.tv_sec)) + ' ' +
         QByteArray::number(qint64(st.st_ctim.tv_nsec));
}

// Takes the stamp away (a run that ends without a clean close must leave none) and says whether
// it described the file as it is now, with no journal waiting to be played into it.
bool takeClosedStamp(const QString& databaseFile) {
  QFile stamp(closedStampOf(databaseFile));
  if (!stamp.exists()) return false;
  const QByteArray described = stamp.open(QIODevice::ReadOnly) ? stamp.readAll() : QByteArray();
  stamp.close();
  if (!stamp.remove()) return false;
  for (const char* companion : kCompanions)
    if (QFileInfo(databaseFile + QLatin1String(companion)).size() > 0) return false;
  const auto now = describeFile(databaseFile);
  return now && described == *now;
}

// After a clean close. A later write sets the modification time from the kernel's coarse clock,
// so the stamp is written only once that clock has passed the file's time: any write from then
// on gives the file another time. A file system whose times have no fraction of a second (too
// coarse to tell) gets no stamp, and the next start reads the file through.
void writeClosedStamp(const QString& databaseFile) {
  if (g_damageSeen) return;
  for (const char* companion : kCompanions)
    if (QFileInfo::exists(databaseFile + QLatin1String(companion))) return;
  struct stat st {};
  if (::stat(QFile::encodeName(databaseFile).constData(), &st) != 0 || st.st_mtim.tv_nsec == 0)
    return;
  const qint64 fileTime = qMax(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                               qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec);
  auto coarseNow = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  };
  // A tick is a few milliseconds; a clock far behind the file's time is not waited for.
  constexpr qint64 kMargin = 1000000;
  for (int i = 0; coarseNow() <= fileTime + kMargin; ++i) {
    if (i == 100) return;
    QThread::msleep(1);
  }
  const auto described = describeFile(databaseFile);
  if (!described) return;
  QFile stamp(closedStampOf(databaseFile));
  if (!stamp.open(QIODevice::WriteOnly) || stamp.write(*described) != described->size() ||
      !stamp.flush()) {
    stamp.close();
    stamp.remove();
  }
}

// A row that could not be read ends the rows like the last one does; only the statement's error
// tells them apart, and a damaged page must never pass for a shorter result.
std::optional<Error> stepError(const QSqlQuery& q) {
  if (!q.lastError().isValid()) return std::nullopt;
  return sqlError(QStringLiteral("A row could not be read"), q.lastError());
}

Error wrongThread() {
  return {Internal, QStringLiteral("The document store is used from its own thread only"), {}};
}

// A query bound value by value; the SQL text itself never contains outside input.
std::optional<Error> exec(QSqlQuery& q, const QString& sql, const QVariantList& binds = {}) {
  if (!q.prepare(sql)) return sqlError(QStringLiteral("Cannot prepare a statement"), q.lastError());
  for (const QVariant& v : binds) q.addBindValue(v);
  if (!q.exec()) return sqlError(QStringLiteral("A database statement failed"), q.lastError());
  return std::nullopt;
}

backend::DocumentSnapshot missing(const QString& path) {
  return {backend::DocumentPath::lastSegment(path), path, false, {}};
}

}  // namespace

struct LocalDocumentStore::Impl {
  LocalDocumentStore* q = nullptr;
  QString connectionName;
  QSqlDatabase db;
  QString file;
  bool open = false;
  bool checkedAtOpen = false;
  // The first statement that met a damaged or unreadable file: nothing more is written to it.
  std::optional<Error> damaged;
  int transactionDepth = 0;
  QSet<QString> touched;  // document paths written in the open transaction
  std::shared_ptr<ListenerTable> listeners = std::make_shared<ListenerTable>();
  quint64 nextListenerId = 1;
  // Prepared once per text: the statements are few, and preparing is much of a small query.
  QHash<QString, QSqlQuery> statements;
  QString shapeSql[16];                             // a query's text by its shape
  std::unique_ptr<StoreCheckpointer> checkpointer;  // while open
  StoreLog log;                                     // its start-overs; while open

  class Transaction;

  std::optional<Error> execCached(QSqlQuery** out, const QString& sql, const QVariantList& binds);
  Error noted(Error e);

  std::optional<Error> beginWrite();
  void startLogOver(int frames) {
    if (open && !damaged && transactionDepth == 0) log.startOver(db, frames);
  }
  std::optional<Error> endWrite(bool commit);
  std::optional<Error> writeDocument(const QString& path, const QVariantMap& data);
  std::optional<Error> removeDocument(const QString& path);
  std::optional<Error> writeMetadata(const QString& key, const QString& value);
  backend::DocumentSnapshot readDocument(const QString& path, std::optional<Error>* error);
  backend::QuerySnapshot readQuery(const backend::Query& query, std::optional<Error>* error);
  std::optional<Error> transaction(
      const std::function<std::optional<Error>(LocalTransaction&)>& body);

  backend::ListenerRegistration attach(std::shared_ptr<Listener> listener);
  void evaluate(const std::shared_ptr<Listener>& listener, bool first);
  void notify(const QSet<QString>& paths);
};

class LocalDocumentStore::Impl::Transaction : public LocalTransaction {
 public:
  explicit Transaction(Impl& d) : m_d(d) {}
  backend::DocumentSnapshot get(const QString& path, std::optional<Error>* error) override {
    return m_d.readDocument(path, error);
  }
  std::optional<Error> set(const QString& path, const QVariantMap& data) override {
    return m_d.writeDocument(path, data);
  }
  std::optional<Error> merge(const QString& path, const QVariantMap& fields) override {
    std::optional<Error> error;
    backend::DocumentSnapshot current = m_d.readDocument(path, &error);
    if (error) return error;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
      current.data.insert(it.key(), it.value());
    return m_d.writeDocument(path, current.data);
  }
  std::optional<Error> remove(const QString& path) override { return m_d.removeDocument(path); }
  std::optional<Error> setMetadata(const QString& key, const QString& value) override {
    return m_d.writeMetadata(key, value);
  }

 private:
  Impl& m_d;
};

// Every error that leaves the store passes here. One of a damaged or unreadable file names the
// file, as the checks at open do, and stops all further writes: what could not be read is never
// written over, and a damaged file is not made worse.
Error LocalDocumentStore::Impl::noted(Error e) {
  if (e.code != QLatin1String(DataLoss)) return e;
  g_damageSeen = true;
  if (e.details.typeId() != QMetaType::QVariantMap)
    e.details = QVariantMap{{QString::fromLatin1(backend::kErrorFileKey), file},
                            {QStringLiteral("sqlite"), e.details}};
  if (!damaged) {
    damaged = e;
    // Not even a checkpoint or a close writes the files again: the user is told to keep them
    // for recovery as they are.
    sqlite::keepFilesAtClose(db);
    if (checkpointer) checkpointer->stopWriting();
    Q_EMIT q->dataLossFound(e);
  }
  return e;
}

// Runs a cached statement; the caller reads its rows and then calls finish() on it.
std::optional<Error> LocalDocumentStore::Impl::execCached(QSqlQuery** out, const QString& sql,
                                                          const QVariantList& binds) {
  auto it = statements.find(sql);
  if (it == statements.end()) {
    QSqlQuery statement(db);
    statement.setForwardOnly(true);
    if (!statement.prepare(sql))
      return sqlError(QStringLiteral("Cannot prepare a statement"), statement.lastError());
    it = statements.insert(sql, statement);
  }
  QSqlQuery& statement = *it;
  for (qsizetype i = 0; i < binds.size(); ++i) statement.bindValue(int(i), binds[i]);
  if (!statement.exec()) {
    const QSqlError e = statement.lastError();
    statement.finish();
    return sqlError(QStringLiteral("A database statement failed"), e);
  }
  *out = &statement;
  return std::nullopt;
}

// Nested transactions (a write made from inside a transaction body) are savepoints of the
// outer one, so a failing inner body undoes only its own writes.
std::optional<Error> LocalDocumentStore::Impl::beginWrite() {
  if (!open) return notOpen();
  if (QThread::currentThread() != q->thread()) return wrongThread();
  if (damaged)
    return noted(
        {DataLoss,
         QStringLiteral("The database %1 is damaged: nothing more is written to it").arg(file),
         {}});
  QSqlQuery sql(db);
  if (transactionDepth == 0) {
    log.beforeWrite();
    if (auto e = exec(sql, QStringLiteral("BEGIN IMMEDIATE"))) return e;
    touched.clear();
  } else if (auto e = exec(sql, QStringLiteral("SAVEPOINT nested"))) {
    return e;
  }
  ++transactionDepth;
  return std::nullopt;
}

std::optional<Error> LocalDocumentStore::Impl::endWrite(bool commit) {
  QSqlQuery sql(db);
  --transactionDepth;
  if (transactionDepth > 0) {
    if (!commit) exec(sql, QStringLiteral("ROLLBACK TO nested"));
    return exec(sql, QStringLiteral("RELEASE nested"));
  }
  // Listeners attached inside the transaction may have seen its writes; after a rollback they
  // are evaluated again like the others (most find nothing changed).
  const QSet<QString> paths = std::exchange(touched, {});
  if (!commit) {
    exec(sql, QStringLiteral("ROLLBACK"));
    notify(paths);
    return std::nullopt;
  }
  if (auto e = exec(sql, QStringLiteral("COMMIT"))) {
    exec(sql, QStringLiteral("ROLLBACK"));
    notify(paths);
    // A damaged file and a full disk keep their kind: callers tell the user which it was.
    const bool known =
        e->code == QLatin1String(DataLoss) || e->code == QLatin1String(ResourceExhausted);
    return Error{known ? e->code : QString::fromLatin1(Unavailable),
                 QStringLiteral("The write could not be committed: %1").arg(e->message),
                 e->details};
  }
  log.committed();
  if (checkpointer) checkpointer->written();
  notify(paths);
  return std::nullopt;
}

std::optional<Error> LocalDocumentStore::Impl::transaction(
    const std::function<std::optional<Error>(LocalTransaction&)>& body) {
  if (auto e = beginWrite()) return noted(*e);
  Transaction t(*this);
  std::optional<Error> result = body(t);
  if (auto e = endWrite(!result)) return noted(*e);
  if (result) return noted(*result);
  return result;
}

std::optional<Error> LocalDocumentStore::Impl::writeDocument(const QString& path,
                                                             const QVariantMap& data) {
  if (auto e = backend::DocumentPath::validateDocument(path)) return e;
  QVariant normalized;
  if (!backend::normalize(QVariant(data), &normalized))
    return Error{InvalidArgument,
                 QStringLiteral("The document \"%1\" holds a value of no supported kind").arg(path),
                 {}};
  const QVariantMap fields = normalized.toMap();
  const QString collection = backend::DocumentPath::parentOf(path);
  const QString id = backend::DocumentPath::lastSegment(path);
  QSqlQuery sql(db);
  if (auto e = exec(sql,
                    QStringLiteral("INSERT OR REPLACE INTO documents (collection, id, data)"
                                   " VALUES (?, ?, ?)"),
                    {collection, id, StoreCodec::encodeDocument(fields)}))
    return e;
  if (auto e = exec(sql, QStringLiteral("DELETE FROM fields WHERE collection = ? AND id = ?"),
                    {collection, id}))
    return e;
  if (!fields.isEmpty()) {
    if (!sql.prepare(QStringLiteral(
            "INSERT INTO fields (collection, field, value, id) VALUES (?, ?, ?, ?)")))
      return sqlError(QStringLiteral("Cannot prepare a statement"), sql.lastError());
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
      sql.bindValue(0, collection);
      sql.bindValue(1, it.key());
      sql.bindValue(2, StoreCodec::sortKey(it.value()));
      sql.bindValue(3, id);
      if (!sql.exec()) return sqlError(QStringLiteral("Cannot index a field"), sql.lastError());
    }
  }
  touched.insert(path);
  return std::nullopt;
}

std::optional<Error> LocalDocumentStore::Impl::removeDocument(const QString& path) {
  if (auto e = backend::DocumentPath::validateDocument(path)) return e;
  const QString collection = backend::DocumentPath::parentOf(path);
  const QString id = backend::DocumentPath::lastSegment(path);
  QSqlQuery sql(db);
  if (auto e = exec(sql, QStringLiteral("DELETE FROM documents WHERE collection = ? AND id = ?"),
                    {collection, id}))
    return e;
  if (auto e = exec(sql, QStringLiteral("DELETE FROM fields WHERE collection = ? AND id = ?"),
                    {collection, id}))
    return e;
  touched.insert(path);
  return std::nullopt;
}

std::optional<Error> LocalDocumentStore::Impl::writeMetadata(const QString& key,
                                                             const QString& value) {
  QSqlQuery sql(db);
  return exec(sql, QStringLiteral("INSERT OR REPLACE INTO metadata (key, value) VALUES (?, ?)"),
              {key, value});
}

backend::DocumentSnapshot LocalDocumentStore::Impl::readDocument(const QString& path,
                                                                 std::optional<Error>* error) {
  auto fail = [&](Error e) {
    e = noted(std::move(e));
    if (error) *error = std::move(e);
    return missing(path);
  };
  if (error) error->reset();
  if (!open) return fail(notOpen());
  if (QThread::currentThread() != q->thread()) return fail(wrongThread());
  if (auto e = backend::DocumentPath::validateDocument(path)) return fail(*e);
  QSqlQuery* sql = nullptr;
  if (auto e = execCached(
          &sql, QStringLiteral("SELECT data FROM documents WHERE collection = ? AND id = ?"),
          {backend::DocumentPath::parentOf(path), backend::DocumentPath::lastSegment(path)}))
    return fail(*e);
  const bool found = sql->next();
  const QByteArray bytes = found ? sql->value(0).toByteArray() : QByteArray();
  const std::optional<Error> failedStep = found ? std::nullopt : stepError(*sql);
  sql->finish();
  if (failedStep) return fail(*failedStep);
  if (!found) return missing(path);
  auto data = StoreCodec::decodeDocument(bytes);
  if (!data)
    return fail({DataLoss, QStringLiteral("The stored document \"%1\" is damaged").arg(path), {}});
  return {backend::DocumentPath::lastSegment(path), path, true, *data};
}

backend::QuerySnapshot LocalDocumentStore::Impl::readQuery(const backend::Query& query,
                                                           std::optional<Error>* error) {
  auto fail = [&](Error e) {
    e = noted(std::move(e));
    if (error) *error = std::move(e);
    return backend::QuerySnapshot{};
  };
  if (error) error->reset();
  if (!open) return fail(notOpen());
  if (QThread::currentThread() != q->thread()) return fail(wrongThread());
  if (auto e = backend::DocumentPath::validateCollection(query.collectionPath)) return fail(*e);
  if (query.limit && *query.limit < 0)
    return fail({InvalidArgument, QStringLiteral("A query limit cannot be negative"), {}});

  QVariantList binds;
  // The text depends only on the query's shape; it is built once per shape, the values bound.
  const int shape = (query.orderBy ? 1 : 0) | (query.filter ? 2 : 0) | (query.startAfter ? 4 : 0) |
                    (query.orderBy && query.orderBy->descending ? 8 : 0);
  QString& sql = shapeSql[shape];
  const bool build = sql.isEmpty();
  QString built;  // kept only once whole: a refused query leaves no half text behind
  auto add = [&](const QString& part) {
    if (build) built += part;
  };
  const QString desc =
      query.orderBy && query.orderBy->descending ? QStringLiteral(" DESC") : QString();
  std::optional<QByteArray> filterKey;
  if (query.filter) {
    QVariant value;
    if (!backend::normalize(query.filter->value, &value))
      return fail({InvalidArgument, QStringLiteral("The filter value has no supported kind"), {}});
    filterKey = StoreCodec::sortKey(value);
  }
  const QString cursorId = query.startAfter
                               ? (query.startAfter->id.isEmpty()
                                      ? backend::DocumentPath::lastSegment(query.startAfter->path)
                                      : query.startAfter->id)
                               : QString();

  if (query.orderBy) {
    // Walk the ordered field's index; the filter, if any, is a key lookup per row.
    add(QStringLiteral("SELECT d.id, d.data FROM fields o"));
    if (filterKey) {
      add(QStringLiteral(
          " JOIN fields f ON f.collection = o.collection AND f.field = ? AND f.value = ?"
          " AND f.id = o.id"));
      binds << query.filter->field << *filterKey;
    }
    add(
        QStringLiteral(" JOIN documents d ON d.collection = o.collection AND d.id = o.id"
                       " WHERE o.collection = ? AND o.field = ?"));
    binds << query.collectionPath << query.orderBy->field;
    if (query.startAfter) {
      const auto it = query.startAfter->data.constFind(query.orderBy->field);
      QVariant cursorValue;
      if (it == query.startAfter->data.cend() || !backend::normalize(*it, &cursorValue))
        return fail({InvalidArgument,
                     QStringLiteral("The start-after document has no value for \"%1\"")
                         .arg(query.orderBy->field),
                     {}});
      add(desc.isEmpty() ? QStringLiteral(" AND (o.value, o.id) > (?, ?)")
                         : QStringLiteral(" AND (o.value, o.id) < (?, ?)"));
      binds << StoreCodec::sortKey(cursorValue) << cursorId;
    }
    add(desc.isEmpty() ? QStringLiteral(" ORDER BY o.value, o.id")
                       : QStringLiteral(" ORDER BY o.value DESC, o.id DESC"));
  } else if (filterKey) {
    add(
        QStringLiteral("SELECT d.id, d.data FROM fields f"
                       " JOIN documents d ON d.collection = f.collection AND d.id = f.id"
                       " WHERE f.collection = ? AND f.field = ? AND f.value = ?"));
    binds << query.collectionPath << query.filter->field << *filterKey;
    if (query.startAfter) {
      add(QStringLiteral(" AND f.id > ?"));
      binds << cursorId;
    }
    add(QStringLiteral(" ORDER BY f.id"));
  } else {
    add(QStringLiteral("SELECT d.id, d.data FROM documents d WHERE d.collection = ?"));
    binds << query.collectionPath;
    if (query.startAfter) {
      add(QStringLiteral(" AND d.id > ?"));
      binds << cursorId;
    }
    add(QStringLiteral(" ORDER BY d.id"));
  }
  add(QStringLiteral(" LIMIT ?"));
  binds << (query.limit ? *query.limit : qint64(-1));
  if (build) sql = built;

  QSqlQuery* rows = nullptr;
  if (auto e = execCached(&rows, sql, binds)) return fail(*e);
  QList<QPair<QString, QByteArray>> found;
  while (rows->next()) found.append({rows->value(0).toString(), rows->value(1).toByteArray()});
  const std::optional<Error> failedStep = stepError(*rows);
  rows->finish();
  if (failedStep) return fail(*failedStep);
  backend::QuerySnapshot result;
  result.documents.reserve(found.size());
  const QString prefix = query.collectionPath + QLatin1Char('/');
  for (const auto& [id, bytes] : found) {
    auto data = StoreCodec::decodeDocument(bytes);
    if (!data)
      return fail(
          {DataLoss, QStringLiteral("The stored document \"%1\" is damaged").arg(prefix + id), {}});
    result.documents.append({id, prefix + id, true, *data});
  }
  return result;
}

backend::ListenerRegistration LocalDocumentStore::Impl::attach(std::shared_ptr<Listener> listener) {
  if (listener->isQuery ? !listener->queryCallback : !listener->documentCallback) return {};
  listener->state = std::make_shared<backend::ListenerRegistration::State>();
  const quint64 id = nextListenerId++;
  std::weak_ptr<ListenerTable> table = listeners;
  auto contextGone = std::make_shared<QMetaObject::Connection>();
  listener->state->onRemove = [table, id, contextGone] {
    QObject::disconnect(*contextGone);
    if (auto t = table.lock()) t->erase(id);
  };
  if (listener->context) {
    // A listener whose context is destroyed has nobody left to tell: it leaves the table at
    // once rather than lingering (with its callback) until its path is written again.
    std::weak_ptr<backend::ListenerRegistration::State> state = listener->state;
    *contextGone = QObject::connect(listener->context, &QObject::destroyed, q, [state] {
      if (auto s = state.lock())
        if (auto hook = std::move(s->onRemove)) hook();
    });
  }
  listeners->emplace(id, listener);
  backend::ListenerRegistration registration(listener->state);
  evaluate(listener, true);
  return registration;
}

// Reads the listener's result now and queues a delivery when it differs from the last one (or
// is the first). An error is delivered once and ends the listener.
void LocalDocumentStore::Impl::evaluate(const std::shared_ptr<Listener>& listener, bool first) {
  if (listener->hasContext && !listener->context) {
    // Its context is gone: nobody is left to tell.
    if (auto hook = std::move(listener->state->onRemove)) hook();
    return;
  }
  std::optional<Error> error;
  std::function<void()> delivery;
  if (listener->isQuery) {
    backend::QuerySnapshot snapshot = readQuery(listener->query, &error);
    if (!error) {
      if (!first && listener->lastQuery == snapshot) return;
      listener->lastQuery = snapshot;
      delivery = [listener, snapshot] { listener->queryCallback(snapshot, std::nullopt); };
    } else {
      delivery = [listener, error] { listener->queryCallback(std::nullopt, error); };
    }
  } else {
    backend::DocumentSnapshot snapshot = readDocument(listener->documentPath, &error);
    if (!error) {
      if (!first && listener->lastDocument == snapshot) return;
      listener->lastDocument = snapshot;
      delivery = [listener, snapshot] { listener->documentCallback(snapshot, std::nullopt); };
    } else {
      delivery = [listener, error] { listener->documentCallback(std::nullopt, error); };
    }
  }
  if (error) {
    // Stop listening, but let the one error through: unhook without marking removed.
    if (auto hook = std::move(listener->state->onRemove)) hook();
  }
  std::weak_ptr<backend::ListenerRegistration::State> state = listener->state;
  deliverLater(q, listener->context, [state, delivery = std::move(delivery)] {
    auto s = state.lock();
    if (!s || s->removed) return;
    delivery();
  });
}

void LocalDocumentStore::Impl::notify(const QSet<QString>& paths) {
  if (paths.isEmpty() || listeners->empty()) return;
  QSet<QString> collections;
  for (const QString& p : paths) collections.insert(backend::DocumentPath::parentOf(p));
  std::vector<std::shared_ptr<Listener>> affected;
  for (const auto& [id, listener] : *listeners) {
    if (listener->isQuery ? collections.contains(listener->query.collectionPath)
                          : paths.contains(listener->documentPath))
      affected.push_back(listener);
  }
  for (const auto& listener : affected)
    if (!listener->state->removed) evaluate(listener, false);
}

LocalDocumentStore::LocalDocumentStore(QObject* parent) : QObject(parent), d(new Impl) {
  static QAtomicInteger<quint64> counter;
  d->q = this;
  d->connectionName = QStringLiteral("pictavo-store-%1").arg(counter.fetchAndAddRelaxed(1));
}

void LocalDocumentStore::loadDriver() {
  const QString name = QStringLiteral("pictavo-driver-load");
  QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
  QSqlDatabase::removeDatabase(name);
}

LocalDocumentStore::~LocalDocumentStore() {
  // Registrations may outlive the store; their onRemove hooks see the table gone.
  d->listeners.reset();
  d->statements.clear();
  // Its last checkpoint first; then this connection, the last, checkpoints what is left, synced
  // (the window is gone), and removes the log, unless the file was found damaged.
  d->checkpointer.reset();
  d->log.close();
  if (d->db.isValid()) {
    if (d->open) QSqlQuery(d->db).exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    d->db.close();
    d->db = QSqlDatabase();
    QSqlDatabase::removeDatabase(d->connectionName);
  }
  if (d->open) writeClosedStamp(d->file);
}

std::optional<Error> LocalDocumentStore::open(const QString& databaseFile) {
  if (d->open)
    return Error{backend::ErrorCode::FailedPrecondition,
                 QStringLiteral("The document store is already open"),
                 {}};
  if (!d->db.isValid())
    d->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), d->connectionName);
  if (!d->db.isValid())
    return Error{Unavailable, QStringLiteral("The SQLite driver is not available"), {}};
  d->db.setDatabaseName(databaseFile);
  const QVariantMap aboutFile{{QString::fromLatin1(backend::kErrorFileKey), databaseFile}};
  // A file this open made and could not finish (a full disk) goes again: left behind, it would
  // pass for an empty database next time.
  const bool existed = QFileInfo::exists(databaseFile);
  auto removeMade = [&] {
    if (existed) return;
    QFile::remove(databaseFile);
    for (const char* companion : kCompanions)
      QFile::remove(databaseFile + QLatin1String(companion));
  };
  // A file the last run closed cleanly, unchanged since, was checked then; any other (after a
  // crash or a kill, changed from outside, or from before the stamp) is read through below.
  d->checkedAtOpen = !takeClosedStamp(databaseFile);
  if (!d->db.open()) {
    removeMade();
    return Error{Unavailable,
                 QStringLiteral("Cannot open the database %1: %2")
                     .arg(databaseFile, d->db.lastError().text()),
                 aboutFile};
  }
  auto failedWith = [&](const char* code, const QString& reason) {
    // A damaged file is left as found, its log with it.
    if (qstrcmp(code, DataLoss) == 0) sqlite::keepFilesAtClose(d->db);
    d->db.close();
    removeMade();
    return Error{code,
                 QStringLiteral("The database %1 cannot be used: %2").arg(databaseFile, reason),
                 aboutFile};
  };
  auto failed = [&](const Error& e) {
    // SQLite's own words for a full disk come with the statement's; plain ones serve better.
    if (!isDamage(e) && (isFull(e) || platform::isDiskFull(databaseFile)))
      return failedWith(ResourceExhausted, QStringLiteral("the disk is full"));
    return failedWith(isDamage(e)     ? DataLoss
                      : isReadOnly(e) ? PermissionDenied
                                      : Unavailable,
                      e.message);
  };
  QSqlQuery sql(d->db);
  // SQLite reads the file lazily: the first statement is what finds a file that is no database.
  if (auto e = exec(sql, QStringLiteral("SELECT count(*) FROM sqlite_master"))) return failed(*e);
  sql.finish();
  // WAL, and this connection neither syncs nor checkpoints: a commit is in the operating
  // system's hands when it returns (a crash of the app never loses it) and never waits for the
  // disk on the main thread. The checkpointer's own connection moves the log into the file and
  // syncs both on its thread, a moment after each write.
  if (auto e = exec(sql, QStringLiteral("PRAGMA journal_mode=WAL"))) return failed(*e);
  sql.finish();
  // The log is never cut while the store runs: a cut in the commit that starts it over, which
  // syncs nothing, could reach the disk before that commit's header does.
  for (const QString& pragma :
       {QStringLiteral("PRAGMA synchronous=OFF"), QStringLiteral("PRAGMA wal_autocheckpoint=0"),
        QStringLiteral("PRAGMA busy_timeout=5000"), QStringLiteral("PRAGMA journal_size_limit=-1")})
    if (auto e = exec(sql, pragma)) return failed(*e);
  d->log.watch(d->db);
  if (auto e = exec(sql, QStringLiteral("PRAGMA user_version"))) return failed(*e);
  const int version = sql.next() ? sql.value(0).toInt() : 0;
  sql.finish();
  if (version > kSchemaVersion)
    return failedWith(Unavailable,
                      QStringLiteral("it was written by a newer version (schema %1)").arg(version));
  // A damaged page is found here, at once, rather than by whichever read happens to reach it
  // (a query would otherwise stop short there and pass for a shorter result). It reads the whole
  // file, so a file known to be as a clean close left it is spared; a page that goes bad later
  // still fails every read that reaches it.
  if (d->checkedAtOpen) {
    if (auto e = exec(sql, QStringLiteral("PRAGMA quick_check"))) return failed(*e);
    const QString verdict = sql.next() ? sql.value(0).toString() : QString();
    sql.finish();
    if (verdict != QLatin1String("ok"))
      return failedWith(DataLoss,
                        QStringLiteral("it is damaged (%1)")
                            .arg(verdict.isEmpty() ? QStringLiteral("no verdict") : verdict));
  }
  // A file that opens but takes no write (a read-only file, folder or disk) would fail only at
  // the user's first change; it is refused here instead. Taking the write lock is not enough
  // (WAL grants it to a read-only file): a page is written, then rolled back.
  if (auto e = exec(sql, QStringLiteral("BEGIN IMMEDIATE"))) return failed(*e);
  if (auto e = exec(sql, QStringLiteral("PRAGMA user_version=%1").arg(version))) {
    exec(sql, QStringLiteral("ROLLBACK"));
    return failed(*e);
  }
  exec(sql, QStringLiteral("ROLLBACK"));
  if (version < kSchemaVersion) {
    if (auto e = exec(sql, QStringLiteral("BEGIN IMMEDIATE"))) return failed(*e);
    for (const char* statement : kSchema) {
      if (auto e = exec(sql, QString::fromLatin1(statement))) {
        exec(sql, QStringLiteral("ROLLBACK"));
        return failed(*e);
      }
    }
    if (auto e = exec(sql, QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion))) {
      exec(sql, QStringLiteral("ROLLBACK"));
      return failed(*e);
    }
    if (auto e = exec(sql, QStringLiteral("COMMIT"))) return failed(*e);
  }
  d->file = databaseFile;
  d->open = true;
  d->checkpointer = std::make_unique<StoreCheckpointer>(
      databaseFile, this, [d = d.get()](int frames) { d->startLogOver(frames); });
  d->log.open(databaseFile, d->checkpointer.get());
  // Room for the log from the start, where the disk has it: commits then land on a disk that
  // fills later, the user's deletions to make room among them.
  holdLogRoom();
  return std::nullopt;
}

bool LocalDocumentStore::checkpointNow() {
  if (!d->checkpointer) return false;
  const int frames = d->checkpointer->checkpointNow();
  if (frames < 0) return false;
  if (frames > 0) d->startLogOver(frames);
  return true;
}

int LocalDocumentStore::checkpointRetryDelayMs() const {
  return d->checkpointer ? d->checkpointer->retryDelayMs() : -1;
}

std::optional<Error> LocalDocumentStore::holdLogRoom() {
  if (!d->open) return notOpen();
  const QString log = d->file + QStringLiteral("-wal");
  const int fd = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Error{Unavailable, QStringLiteral("Cannot open the log %1").arg(log), errno};
  // Blocks past the end are kept without changing the size SQLite sees; it never cuts the log
  // below its limit, so they stay the log's until the store closes.
  const platform::RoomAnswer room = platform::keepRoom(fd, StoreCheckpointer::kLogLimitBytes);
  ::close(fd);
  // Where the file system cannot keep room, commits take their blocks as they come, as every
  // other writer's do.
  if (room.kept != platform::KeptRoom::failed) return std::nullopt;
  const bool full = room.error == ENOSPC || room.error == EDQUOT;
  return Error{full ? ResourceExhausted : Unavailable,
               QStringLiteral("Cannot keep room for the log %1: %2")
                   .arg(log, QString::fromLocal8Bit(std::strerror(room.error))),
               room.error};
}

bool LocalDocumentStore::isOpen() const { return d->open; }

bool LocalDocumentStore::checkedAtOpen() const { return d->checkedAtOpen; }

std::optional<Error> LocalDocumentStore::dataLoss() const { return d->damaged; }

std::optional<Error> LocalDocumentStore::setDocument(const QString& documentPath,
                                                     const QVariantMap& data) {
  return runTransaction([&](LocalTransaction& t) { return t.set(documentPath, data); });
}

std::optional<Error> LocalDocumentStore::mergeDocument(const QString& documentPath,
                                                       const QVariantMap& fields) {
  return runTransaction([&](LocalTransaction& t) { return t.merge(documentPath, fields); });
}

std::optional<Error> LocalDocumentStore::deleteDocument(const QString& documentPath) {
  return runTransaction([&](LocalTransaction& t) { return t.remove(documentPath); });
}

std::optional<Error> LocalDocumentStore::runTransaction(
    const std::function<std::optional<Error>(LocalTransaction&)>& body) {
  return d->transaction(body);
}

backend::DocumentSnapshot LocalDocumentStore::getDocument(const QString& documentPath,
                                                          std::optional<Error>* error) {
  return d->readDocument(documentPath, error);
}

backend::QuerySnapshot LocalDocumentStore::runQuery(const backend::Query& query,
                                                    std::optional<Error>* error) {
  return d->readQuery(query, error);
}

std::optional<QString> LocalDocumentStore::metadata(const QString& key,
                                                    std::optional<Error>* error) {
  if (error) error->reset();
  std::optional<Error> failure;
  std::optional<QString> value;
  QSqlQuery sql(d->db);
  if (!d->open) {
    failure = notOpen();
  } else if (auto e =
                 exec(sql, QStringLiteral("SELECT value FROM metadata WHERE key = ?"), {key})) {
    failure = e;
  } else if (sql.next()) {
    value = sql.value(0).toString();
  } else {
    failure = stepError(sql);
  }
  if (failure) failure = d->noted(*failure);
  if (error) *error = failure;
  return value;
}

QStringList LocalDocumentStore::collectionPaths(std::optional<Error>* error) {
  auto fail = [&](Error e) {
    e = d->noted(std::move(e));
    if (error) *error = std::move(e);
    return QStringList();
  };
  if (error) error->reset();
  if (!d->open) return fail(notOpen());
  if (QThread::currentThread() != thread()) return fail(wrongThread());
  QSqlQuery sql(d->db);
  if (auto e = exec(sql, QStringLiteral("SELECT DISTINCT collection FROM documents"
                                        " ORDER BY collection")))
    return fail(*e);
  QStringList collections;
  while (sql.next()) collections << sql.value(0).toString();
  return collections;
}

backend::ListenerRegistration LocalDocumentStore::addDocumentListener(
    const QString& documentPath, QObject* context, backend::DocumentCallback callback) {
  auto listener = std::make_shared<Listener>();
  listener->context = context;
  listener->hasContext = context != nullptr;
  listener->documentPath = documentPath;
  listener->documentCallback = std::move(callback);
  return d->attach(std::move(listener));
}

backend::ListenerRegistration LocalDocumentStore::addQueryListener(
    const backend::Query& query, QObject* context, backend::QueryCallback callback) {
  auto listener = std::make_shared<Listener>();
  listener->context = context;
  listener->hasContext = context != nullptr;
  listener->isQuery = true;
  listener->query = query;
  listener->queryCallback = std::move(callback);
  return d->attach(std::move(listener));
}

}  // namespace localbackend
