#include "localbackend/LocalBackend.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>

#include "localbackend/LocalDatabaseClient.h"
#include "localbackend/LocalIdentity.h"
#include "platform/AtomicWrite.h"
#include "platform/WorkPools.h"

namespace localbackend {

namespace {

QVariantMap about(const QString& folder) {
  return {{QString::fromLatin1(backend::kErrorFileKey), folder}};
}

// A full disk is refused before anything is made there (a database file that could not be
// written would be left empty).
std::optional<backend::Error> checkSpace(const QString& folder) {
  if (!platform::isDiskFull(folder + QStringLiteral("/documents.sqlite"))) return std::nullopt;
  return backend::Error{
      backend::ErrorCode::ResourceExhausted,
      QStringLiteral("The disk that holds the data folder %1 is full").arg(folder), about(folder)};
}

// Everything the backend keeps is written into its data folder; a folder that takes no new
// file (read-only, or on a disk mounted read-only, which binds root too) is refused at once.
std::optional<backend::Error> checkWritable(const QString& folder) {
  QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-check-XXXXXX")));
  if (probe.open()) return std::nullopt;
  return backend::Error{backend::ErrorCode::PermissionDenied,
                        QStringLiteral("The data folder %1 cannot be written to: %2")
                            .arg(folder, probe.errorString()),
                        about(folder)};
}

}  // namespace

LocalBackend::LocalBackend(QString dataFolder, QObject* parent)
    : QObject(parent),
      m_dataFolder(std::move(dataFolder)),
      m_store(std::make_unique<LocalDocumentStore>()),
      m_webServer(std::make_unique<LocalWebServer>()) {
  auto uid = [this] { return currentUid(); };
  m_client = std::make_unique<LocalDatabaseClient>(*m_store, uid);
  m_defaultFunctions = std::make_unique<LocalFunctions>(QString(), m_callables, uid);
  m_regionFunctions =
      std::make_unique<LocalFunctions>(QStringLiteral("us-central1"), m_callables, uid);
}

LocalBackend::~LocalBackend() {
  // Its thread reads the stored objects: it stops before anything it calls goes.
  m_webServer.reset();
}

QThreadPool* LocalBackend::workPool() {
  // A generation renders its pictures one after another on one thread; a few run at once.
  return platform::WorkPools::named("backend", qMax(2, QThread::idealThreadCount() / 2));
}

void LocalBackend::prepareOpen() {
  if (!m_open) listenOnKeptPort(*this);
}

std::optional<backend::Error> LocalBackend::open() {
  if (m_open) return std::nullopt;
  if (auto e = checkSpace(m_dataFolder)) return e;
  if (!QDir().mkpath(m_dataFolder))
    return backend::Error{backend::ErrorCode::Unavailable,
                          QStringLiteral("Cannot create the data folder %1").arg(m_dataFolder),
                          {}};
  if (auto e = checkWritable(m_dataFolder)) return e;
  const QString database = QDir(m_dataFolder).filePath(QStringLiteral("documents.sqlite"));
  // A store made anew holds none of the accounts that earlier tokens and the kept session stand
  // for (the damaged-store dialog tells the user to move the old one away): nobody is signed in
  // to an account that is gone. Before the store is made, so that a start cut short after it
  // cannot leave them behind.
  if (!QFileInfo::exists(database))
    if (auto e = LocalIdentity::startAnew(m_dataFolder)) return e;
  // The server's thread and listener come up while the store opens.
  prepareOpen();
  if (auto e = m_store->open(database)) return e;
  if (auto e = seedIfEmpty(*this)) return e;
  if (auto e = startServing(*this)) return e;
  if (auto e = installAccountServices(*this)) return e;
  installGenerationServices(*this);
  m_webServer->serve();
  m_open = true;
  return std::nullopt;
}

backend::DocumentDatabase* LocalBackend::database() { return m_client.get(); }

backend::Functions* LocalBackend::functions(const QString& region) {
  return region == m_regionFunctions->region() ? m_regionFunctions.get() : m_defaultFunctions.get();
}

backend::ObjectStorage* LocalBackend::storage() { return m_storage.get(); }
backend::Identity* LocalBackend::identity() { return m_identity.get(); }
QUrl LocalBackend::siteBaseUrl() const { return m_webServer->baseUrl(); }

std::optional<QString> LocalBackend::currentUid() const {
  if (!m_identity) return std::nullopt;
  if (auto user = m_identity->currentUser()) return user->uid;
  return std::nullopt;
}

void LocalBackend::setIdentity(std::unique_ptr<backend::Identity> identity) {
  m_identity = std::move(identity);
}

void LocalBackend::setDeletionHook(LocalDatabaseClient::DeletionHook hook) {
  m_client->setDeletionHook(std::move(hook));
}

void LocalBackend::setStorage(std::unique_ptr<backend::ObjectStorage> storage) {
  m_storage = std::move(storage);
}

}  // namespace localbackend
