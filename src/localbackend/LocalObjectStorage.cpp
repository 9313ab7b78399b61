#include "localbackend/LocalObjectStorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

#include "backend/DocumentPath.h"

namespace localbackend {

LocalObjectStorage::LocalObjectStorage(QString rootFolder, QString publicPrefix)
    : m_root(std::move(rootFolder)), m_publicPrefix(std::move(publicPrefix)) {}

std::optional<QString> LocalObjectStorage::fileFor(const QString& subfolder,
                                                   const QString& path) const {
  const QStringList segments = path.split(QLatin1Char('/'));
  if (path.isEmpty() || segments.size() > 32) return std::nullopt;
  for (const QString& s : segments) {
    if (backend::DocumentPath::validateSegment(s)) return std::nullopt;
    if (s.contains(QLatin1Char('\\')) || s.contains(QChar(0))) return std::nullopt;
  }
  return m_root + QLatin1Char('/') + subfolder + QLatin1Char('/') + segments.join('/');
}

std::optional<backend::Error> LocalObjectStorage::write(const QString& path,
                                                        const QByteArray& bytes,
                                                        const QString& contentType) {
  const auto objectFile = fileFor(QStringLiteral("objects"), path);
  const auto typeFile = fileFor(QStringLiteral("types"), path);
  if (!objectFile || !typeFile)
    return backend::Error{
        backend::ErrorCode::InvalidArgument, QStringLiteral("Invalid object path"), {}};
  for (const QString& marker : failUploadsContaining)
    if (path.contains(marker))
      return backend::Error{
          backend::ErrorCode::Unavailable, QStringLiteral("Storage is unavailable"), {}};
  for (const QString& file : {*objectFile, *typeFile}) {
    if (!QDir().mkpath(QFileInfo(file).path()))
      return backend::Error{
          backend::ErrorCode::Unavailable, QStringLiteral("Cannot create the storage folder"), {}};
  }
  auto save = [](const QString& file, const QByteArray& data) {
    QSaveFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(data) == data.size() && out.commit();
  };
  if (!save(*typeFile, contentType.toUtf8()) || !save(*objectFile, bytes))
    return backend::Error{backend::ErrorCode::Unavailable,
                          QStringLiteral("Cannot write the object (disk full?)"),
                          {}};
  return std::nullopt;
}

void LocalObjectStorage::putData(const QString& path, const QByteArray& bytes,
                                 const QString& contentType, QObject* context,
                                 std::function<void(const std::optional<backend::Error>&)> done) {
  const auto error = write(path, bytes, contentType);
  // Answers come later, like a hosted client's, and never to a context that is gone.
  QPointer<QObject> guard(context);
  QMetaObject::invokeMethod(
      context ? context : QCoreApplication::instance(),
      [guard, hadContext = context != nullptr, done = std::move(done), error] {
        if (!hadContext || guard) done(error);
      },
      Qt::QueuedConnection);
}

std::optional<LocalObjectStorage::StoredObject> LocalObjectStorage::read(
    const QString& path) const {
  const auto objectFile = fileFor(QStringLiteral("objects"), path);
  const auto typeFile = fileFor(QStringLiteral("types"), path);
  if (!objectFile || !typeFile) return std::nullopt;
  QFile object(*objectFile);
  QFile type(*typeFile);
  if (!QFileInfo(*objectFile).isFile() || !object.open(QIODevice::ReadOnly) ||
      !type.open(QIODevice::ReadOnly))
    return std::nullopt;
  return StoredObject{object.readAll(), QString::fromUtf8(type.readAll())};
}

std::optional<QString> LocalObjectStorage::pathOfPublicUrl(const QString& url) const {
  const QString head = m_publicPrefix + m_bucket + QLatin1Char('/');
  if (!url.startsWith(head)) return std::nullopt;
  const QString path = url.mid(head.size());
  if (!fileFor(QStringLiteral("objects"), path)) return std::nullopt;
  return path;
}

WebResponse LocalObjectStorage::serve(const QString& subPath) const {
  const QString head = m_bucket + QLatin1Char('/');
  if (!subPath.startsWith(head)) return WebResponse::notFound();
  const auto object = read(subPath.mid(head.size()));
  if (!object) return WebResponse::notFound();
  WebResponse response;
  response.contentType = object->contentType.toUtf8();
  response.body = object->bytes;
  return response;
}

}  // namespace localbackend
