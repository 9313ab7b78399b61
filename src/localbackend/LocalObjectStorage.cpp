/*
 * Keeps each object as two files with the same relative path below a root folder, one for its
 * bytes and one for its content type. Object paths are turned into file names by fileUnder(),
 * which refuses unsuitable ones before the disk is touched. Writes end in save(), run by the
 * caller through a Writer or on a worker by putData(). putData() and removeObjects() report back
 * with queued calls on the main thread, while serve() strips the bucket from a web path and leaves
 * the rest to read().
 */
#include "localbackend/LocalObjectStorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include "backend/DocumentPath.h"
#include "localbackend/LocalBackend.h"
#include "platform/AtomicWrite.h"
#include "platform/WorkPools.h"

namespace localbackend {

namespace {

// Maps an object path to a file, or to nothing when it is refused: "a/b.png" with the subfolder
// "objects" gives root + "/objects/a/b.png". It doesn't look at whether the file exists.
std::optional<QString> fileUnder(const QString& root, const QString& subfolder,
                                 const QString& path) {
  const QStringList segments = path.split(QLatin1Char('/'));
  if (path.isEmpty() || segments.size() > 32) return std::nullopt;
  for (const QString& s : segments) {
    // A value returned by validateSegment() means the segment is bad.
    if (backend::DocumentPath::validateSegment(s)) return std::nullopt;
    // A backslash separates folders on Windows and a null character ends a file name in system
    // calls, so either could lead to a file other than the one checked.
    if (s.contains(QLatin1Char('\\')) || s.contains(QChar(0))) return std::nullopt;
  }
  return root + QLatin1Char('/') + subfolder + QLatin1Char('/') + segments.join('/');
}

// Needs no storage object, so check() and a Writer on a worker share the same rules. The two
// output names are set only on success. Markers match anywhere in the path, and an empty marker
// matches every path.
std::optional<backend::Error> checkUnder(const QString& root, const QStringList& failing,
                                         const QString& path, QString* objectFile,
                                         QString* typeFile) {
  const auto object = fileUnder(root, QStringLiteral("objects"), path);
  const auto type = fileUnder(root, QStringLiteral("types"), path);
  if (!object || !type)
    return backend::Error{
        backend::ErrorCode::InvalidArgument, QStringLiteral("Invalid object path"), {}};
  for (const QString& marker : failing)
    if (path.contains(marker))
      return backend::Error{
          backend::ErrorCode::Unavailable, QStringLiteral("Storage is unavailable"), {}};
  *objectFile = *object;
  *typeFile = *type;
  return std::nullopt;
}

}  // namespace

LocalObjectStorage::LocalObjectStorage(QString rootFolder, QString publicPrefix)
    : m_root(std::move(rootFolder)), m_publicPrefix(std::move(publicPrefix)) {}

std::optional<QString> LocalObjectStorage::fileFor(const QString& subfolder,
                                                   const QString& path) const {
  return fileUnder(m_root, subfolder, path);
}

std::optional<backend::Error> LocalObjectStorage::check(const QString& path, QString* objectFile,
                                                        QString* typeFile) const {
  return checkUnder(m_root, failUploadsContaining, path, objectFile, typeFile);
}

std::optional<backend::Error> LocalObjectStorage::save(const QString& objectFile,
                                                       const QString& typeFile,
                                                       const QByteArray& bytes,
                                                       const QString& contentType) {
  // Both folders are made before either file is written.
  for (const QString& file : {objectFile, typeFile}) {
    if (!QDir().mkpath(QFileInfo(file).path()))
      return backend::Error{
          backend::ErrorCode::Unavailable, QStringLiteral("Cannot create the storage folder"), {}};
  }
  // The type goes first: read() needs both files, so a new object appears only once its bytes are
  // in place too. When the type cannot be written, the bytes are not tried.
  auto failure = platform::writeFileAtomically(typeFile, contentType.toUtf8());
  if (!failure) failure = platform::writeFileAtomically(objectFile, bytes);
  if (failure)
    return backend::Error{backend::ErrorCode::Unavailable,
                          QStringLiteral("Cannot write the object: %1").arg(*failure),
                          {}};
  return std::nullopt;
}

std::optional<backend::Error> LocalObjectStorage::write(const QString& path,
                                                        const QByteArray& bytes,
                                                        const QString& contentType) {
  // Goes through a Writer so that direct writes and those of workers follow one route.
  return writer().write(path, bytes, contentType);
}

std::optional<backend::Error> LocalObjectStorage::Writer::write(const QString& path,
                                                                const QByteArray& bytes,
                                                                const QString& contentType) const {
  QString objectFile, typeFile;
  if (auto error = checkUnder(root, failUploadsContaining, path, &objectFile, &typeFile))
    return error;
  return save(objectFile, typeFile, bytes, contentType);
}

void LocalObjectStorage::putData(const QString& path, const QByteArray& bytes,
                                 const QString& contentType, QObject* context,
                                 std::function<void(const std::optional<backend::Error>&)> done) {
  // Answers come later, like a hosted client's, and never to a context that is gone. Megabytes
  // of input images are written (and synced) on the thread pool, never on the GUI thread.
  QPointer<QObject> guard(context);
  // Without a context the application object receives the answer.
  QObject* receiver = context ? context : QCoreApplication::instance();
  auto answer = [guard, hadContext = context != nullptr,
                 done = std::move(done)](const std::optional<backend::Error>& error) {
    // guard is null both when no context was given and when it has gone; hadContext tells them
    // apart. Without a context done always runs, with a lost one it is dropped.
    if (!hadContext || guard) done(error);
  };
  QString objectFile, typeFile;
  // A refused path is answered through the event loop as well, so done never runs inside putData()
  // and callers can finish their own setup first.
  if (auto error = check(path, &objectFile, &typeFile)) {
    QMetaObject::invokeMethod(
        receiver, [answer, error] { answer(error); }, Qt::QueuedConnection);
    return;
  }
  // The answer goes through the application object, which outlives the pool's work; the
  // context is checked on the main thread.
  // Nothing of the answer stays behind on the worker: it moves on to the main thread.
  platform::WorkPools::start(
      LocalBackend::workPool(),
      [answer = std::move(answer), objectFile, typeFile, bytes, contentType]() mutable {
        // Works from captured copies and the static save(), never from this, so the storage may be
        // gone by the time the worker runs.
        const auto error = save(objectFile, typeFile, bytes, contentType);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [answer = std::move(answer), error] { answer(error); },
            Qt::QueuedConnection);
      },
      platform::WorkPools::Load::disk);
}

void LocalObjectStorage::removeObjects(const QString& folder, const QStringList& paths,
                                       QObject* context, std::function<void()> done) {
  QStringList folders, files;
  for (const QString& subfolder : {QStringLiteral("objects"), QStringLiteral("types")}) {
    // An empty folder is refused by fileUnder(), so it can't stand for the whole "objects" tree;
    // then only the named paths are removed.
    if (const auto dir = fileFor(subfolder, folder)) folders << *dir;
    for (const QString& path : paths)
      if (const auto file = fileFor(subfolder, path)) files << *file;
  }
  // Told through the application object, which outlives the pool's work; the context is
  // checked on the main thread.
  auto removed = [guard = QPointer<QObject>(context), done = std::move(done)]() mutable {
    if (!done) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, done = std::move(done)] {
          if (guard) done();
        },
        Qt::QueuedConnection);
  };
  // With nothing acceptable to remove no worker is started, but done is still queued rather than
  // called from here.
  if (folders.isEmpty() && files.isEmpty()) return removed();
  // A pool of its own: the backend's pool may be busy rendering for seconds, and the room a
  // deletion frees is wanted at once. Not abandoned at exit, so a quit never keeps half of it.
  platform::WorkPools::start(
      platform::WorkPools::named("backend-removals", 1),
      [folders, files, removed = std::move(removed)]() mutable {
        // Results are not looked at, so an object that is already gone doesn't stop the others
        // from being removed.
        for (const QString& file : files) QFile::remove(file);
        for (const QString& dir : folders) QDir(dir).removeRecursively();
        removed();
      },
      platform::WorkPools::Load::disk);
}

std::optional<LocalObjectStorage::StoredObject> LocalObjectStorage::read(
    const QString& path) const {
  const auto objectFile = fileFor(QStringLiteral("objects"), path);
  const auto typeFile = fileFor(QStringLiteral("types"), path);
  if (!objectFile || !typeFile) return std::nullopt;
  QFile object(*objectFile);
  QFile type(*typeFile);
  // With "a/b.png" stored, "a" is a folder and no object; isFile() turns it away before it is
  // opened.
  if (!QFileInfo(*objectFile).isFile() || !object.open(QIODevice::ReadOnly) ||
      !type.open(QIODevice::ReadOnly))
    return std::nullopt;
  return StoredObject{object.readAll(), QString::fromUtf8(type.readAll())};
}

// The reverse of publicUrl(): the prefix, bucket and slash are cut off and the rest is returned as
// it stands, with no percent-decoding. The object itself need not exist.
std::optional<QString> LocalObjectStorage::pathOfPublicUrl(const QString& url) const {
  const QString head = m_publicPrefix + m_bucket + QLatin1Char('/');
  if (!url.startsWith(head)) return std::nullopt;
  const QString path = url.mid(head.size());
  // Called only for its path check; the file name is not used.
  if (!fileFor(QStringLiteral("objects"), path)) return std::nullopt;
  return path;
}

WebResponse LocalObjectStorage::serve(const QString& subPath) {
  // Takes one from the counter without going below zero, even with several threads here. The
  // exchange succeeds only while the counter still equals left and otherwise reloads left for
  // another try. Set to 2, it makes two reads answer 503 and the third go on.
  for (int left = unavailableReads.load(); left > 0;)
    if (unavailableReads.compare_exchange_weak(left, left - 1))
      return WebResponse::text("Storage is unavailable", 503);
  const QString head = m_bucket + QLatin1Char('/');
  if (!subPath.startsWith(head)) return WebResponse::notFound();
  const auto object = read(subPath.mid(head.size()));
  // A refused path and an absent object get the same answer.
  if (!object) return WebResponse::notFound();
  WebResponse response;
  response.contentType = object->contentType.toUtf8();
  response.body = object->bytes;
  return response;
}

}  // namespace localbackend
