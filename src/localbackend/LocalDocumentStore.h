#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "backend/DocumentDatabase.h"

namespace localbackend {

class LocalDocumentStore;

// Reads and writes made inside LocalDocumentStore::runTransaction(); they are committed
// together when the function returns no error, and not at all otherwise.
class LocalTransaction {
 public:
  virtual ~LocalTransaction() = default;
  virtual backend::DocumentSnapshot get(const QString& documentPath,
                                        std::optional<backend::Error>* error = nullptr) = 0;
  virtual std::optional<backend::Error> set(const QString& documentPath,
                                            const QVariantMap& data) = 0;
  // Top-level fields replace the stored ones; the document is made when missing.
  virtual std::optional<backend::Error> merge(const QString& documentPath,
                                              const QVariantMap& fields) = 0;
  virtual std::optional<backend::Error> remove(const QString& documentPath) = 0;
  // A value of the store's own (not a document), such as whether it has been seeded.
  virtual std::optional<backend::Error> setMetadata(const QString& key, const QString& value) {
    Q_UNUSED(key);
    Q_UNUSED(value);
    return backend::Error{backend::ErrorCode::Unavailable, QStringLiteral("No metadata"), {}};
  }
};

// The embedded document database: SQLite in one file, every write a transaction, listeners told
// after each commit that changes their result. Backend-side access: no access rules here (the
// client facing the app, LocalDatabaseClient, applies them). Main thread only.
class LocalDocumentStore : public QObject {
  Q_OBJECT
 public:
  explicit LocalDocumentStore(QObject* parent = nullptr);
  ~LocalDocumentStore() override;

  // Opens (or creates) the database file. A corrupt or unreadable file gives an error, and so
  // does a full disk (resource-exhausted); a file this open made is not left behind when it
  // fails. The whole file is checked unless the last close was clean and it is unchanged since.
  std::optional<backend::Error> open(const QString& databaseFile);
  // Loads the SQLite driver, which open() would otherwise load first. Unlike the rest of the
  // store it may run on any thread, so a start can load it on a worker meanwhile.
  static void loadDriver();
  bool isOpen() const;
  // Whether the last open() read the whole file through.
  bool checkedAtOpen() const;
  // The first read or write of this store that met a damaged or unreadable file; every write
  // fails from then on, and nothing (no checkpoint, no close) writes the file or its log again.
  std::optional<backend::Error> dataLoss() const;
  // Makes sure the write-ahead log holds the blocks of its whole limit, so that the commits that
  // fit in it need no new room: resource-exhausted when the disk has not that much. No error
  // where the file system cannot keep room (platform::keepRoom): commits there are not sure to
  // find room. open() does it where it can; a write that must land on a disk that fills
  // meanwhile does it first.
  std::optional<backend::Error> holdLogRoom();
  // For tests: checkpoints the log now and waits for it; whether all of it is in the file (and
  // then the log starts over).
  bool checkpointNow();
  // For tests: the wait before a failed checkpoint is tried again, or -1 when none failed.
  int checkpointRetryDelayMs() const;

  // Synchronous writes, committed when they return.
  std::optional<backend::Error> setDocument(const QString& documentPath, const QVariantMap& data);
  std::optional<backend::Error> mergeDocument(const QString& documentPath,
                                              const QVariantMap& fields);
  std::optional<backend::Error> deleteDocument(const QString& documentPath);
  std::optional<backend::Error> runTransaction(
      const std::function<std::optional<backend::Error>(LocalTransaction&)>& body);

  // Synchronous reads. Queries run in SQL on an index of every document's top-level fields:
  // - the equality filter keeps kinds apart (integer 1 matches neither 1.0 nor "1"), as
  //   backend::valuesEqual does;
  // - the ordering follows backend::compareValues across kinds (numbers by value, an integer
  //   before an equal double); documents without the ordered field are left out; ties go by
  //   document id in the direction of the ordering, so a descending page is the exact reverse
  //   of an ascending one;
  // - start-after takes the cursor's ordered-field value from its data and then its id, so
  //   paging never skips or repeats a document; without an ordering everything goes by id.
  backend::DocumentSnapshot getDocument(const QString& documentPath,
                                        std::optional<backend::Error>* error = nullptr);
  backend::QuerySnapshot runQuery(const backend::Query& query,
                                  std::optional<backend::Error>* error = nullptr);
  // A value set with LocalTransaction::setMetadata, or nothing (also when it cannot be read,
  // which sets error).
  std::optional<QString> metadata(const QString& key,
                                  std::optional<backend::Error>* error = nullptr);
  // Every collection that holds a document, in order, for work that walks the whole store.
  QStringList collectionPaths(std::optional<backend::Error>* error = nullptr);

  // Listeners: a first snapshot soon after attaching (queued, on the main thread), then one
  // after every commit that changes the result.
  backend::ListenerRegistration addDocumentListener(const QString& documentPath, QObject* context,
                                                    backend::DocumentCallback callback);
  backend::ListenerRegistration addQueryListener(const backend::Query& query, QObject* context,
                                                 backend::QueryCallback callback);

 Q_SIGNALS:
  // Once, when dataLoss() is first set, from inside the call that met it.
  void dataLossFound(const backend::Error& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace localbackend
