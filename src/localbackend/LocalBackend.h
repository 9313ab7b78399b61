#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <memory>
#include <optional>

#include "backend/Backend.h"
#include "localbackend/LocalDatabaseClient.h"
#include "localbackend/LocalDocumentStore.h"
#include "localbackend/LocalFunctions.h"
#include "localbackend/LocalWebServer.h"

namespace localbackend {

class LocalImageProvider;

// The embedded backend: the document database (SQLite), the callables, object storage, the
// identity service and the product's web pages on a loopback HTTP server, all in one data
// folder. It stands in for a hosted backend so the app works on a machine with no account
// anywhere.
class LocalBackend : public QObject, public backend::Backend {
  Q_OBJECT
 public:
  // dataFolder: where the database, the stored objects and the signing key live.
  explicit LocalBackend(QString dataFolder, QObject* parent = nullptr);
  ~LocalBackend() override;

  // Opens the database (seeding it on first start), starts the web server and installs the
  // callables. A data folder or database that cannot be written, a damaged database or signing
  // key, or a port that cannot be opened gives an error; where a file is at fault, its path is
  // in the error's details under backend::kErrorFileKey.
  std::optional<backend::Error> open();
  // Starts, without waiting, what open() would wait for first (the server's thread and its
  // listener on the kept port), so a caller can do other work meanwhile; open() does it too.
  void prepareOpen();

  // The app-facing clients.
  backend::DocumentDatabase* database() override;
  backend::Functions* functions(const QString& region = QString()) override;
  backend::ObjectStorage* storage() override;
  backend::Identity* identity() override;
  QUrl siteBaseUrl() const override;

  // The backend's own side, for its services and for tests.
  const QString& dataFolder() const { return m_dataFolder; }
  LocalDocumentStore& store() { return *m_store; }
  LocalWebServer& webServer() { return *m_webServer; }
  LocalFunctionRegistry& callables() { return m_callables; }
  // Stored objects: their files, and the prefix of their addresses on the web server.
  QString storageFolder() const { return m_dataFolder + QStringLiteral("/storage"); }
  QString storagePrefix() const { return siteBaseUrl().toString() + QStringLiteral("storage/"); }
  std::optional<QString> currentUid() const;

  // What makes the generations' pictures: the backend's own rendering unless set, before open(),
  // to another (a test's double).
  void setImageProvider(std::shared_ptr<LocalImageProvider> provider);
  std::shared_ptr<LocalImageProvider> imageProvider() const { return m_imageProvider; }

  // Set by the account and generation parts while open() installs them.
  void setIdentity(std::unique_ptr<backend::Identity> identity);
  // What the backend does when the app deletes a document (LocalDatabaseClient::DeletionHook).
  void setDeletionHook(LocalDatabaseClient::DeletionHook hook);
  void setStorage(std::unique_ptr<backend::ObjectStorage> storage);
  // Parts that keep state of their own (servers, workers) hand it here to live as long as the
  // backend does.
  void adopt(QObject* part) { part->setParent(this); }
  // The pool of the backend's own work off the main thread (rendering pictures, storing
  // objects), apart from the app's: neither queues behind the other, and neither runs on Qt's
  // global pool, which the window's painting waits on.
  static QThreadPool* workPool();

 private:
  QString m_dataFolder;
  std::unique_ptr<LocalDocumentStore> m_store;
  std::unique_ptr<LocalDatabaseClient> m_client;
  std::unique_ptr<LocalWebServer> m_webServer;
  LocalFunctionRegistry m_callables;
  std::unique_ptr<LocalFunctions> m_defaultFunctions;
  std::unique_ptr<LocalFunctions> m_regionFunctions;
  std::unique_ptr<backend::Identity> m_identity;
  std::unique_ptr<backend::ObjectStorage> m_storage;
  std::shared_ptr<LocalImageProvider> m_imageProvider;
  bool m_open = false;
};

// Installed by open(), in this order; each lives in its own file.
std::optional<backend::Error> seedIfEmpty(LocalBackend& backend);
// Listens on the port of the last start, or on another one when that is taken, and then moves
// every address of this backend that the store holds to it; stores the catalog's own pictures
// when it has none yet. All of it runs before open() returns, so no request is handled before
// the stored addresses are this start's.
std::optional<backend::Error> startServing(LocalBackend& backend);
// Called by prepareOpen(): the listener on the port the last run kept, opened without waiting
// (startServing then waits for it).
void listenOnKeptPort(LocalBackend& backend);
// Called by startServing(): renders the pictures the seeded catalog names (thumbnails, example
// inputs and outputs) once, stores them and points the catalog at their addresses.
std::optional<backend::Error> seedPictures(LocalBackend& backend);
std::optional<backend::Error> installAccountServices(LocalBackend& backend);
void installGenerationServices(LocalBackend& backend);

}  // namespace localbackend
