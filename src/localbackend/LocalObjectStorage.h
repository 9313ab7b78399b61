#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

#include "backend/ObjectStorage.h"
#include "localbackend/LocalWebServer.h"

namespace localbackend {

// Object storage kept as files in the backend's data folder: each object's bytes under
// "objects/", its content type beside it under "types/". Served by the loopback web server at
// publicPrefix() + bucket() + "/" + path. Main thread only, except read() and serve(), which the
// web server's thread calls: they touch nothing that changes after construction but the files.
class LocalObjectStorage : public backend::ObjectStorage {
 public:
  struct StoredObject {
    QByteArray bytes;
    QString contentType;
  };

  // rootFolder: the storage folder; publicPrefix: "http://127.0.0.1:PORT/storage/".
  LocalObjectStorage(QString rootFolder, QString publicPrefix);

  QString bucket() const override { return m_bucket; }
  QString publicPrefix() const override { return m_publicPrefix; }
  void putData(const QString& path, const QByteArray& bytes, const QString& contentType,
               QObject* context,
               std::function<void(const std::optional<backend::Error>&)> done) override;

  // The backend's own side. write() syncs: off the main thread, a Writer does it.
  std::optional<backend::Error> write(const QString& path, const QByteArray& bytes,
                                      const QString& contentType);
  // What write() needs, by value, for a worker that may outlive this storage.
  struct Writer {
    QString root;
    QStringList failUploadsContaining;
    std::optional<backend::Error> write(const QString& path, const QByteArray& bytes,
                                        const QString& contentType) const;
  };
  Writer writer() const { return {m_root, failUploadsContaining}; }
  std::optional<StoredObject> read(const QString& path) const;
  // Removes, on a worker of its own, what nothing refers to any more: every object below
  // folder (an object path) and the objects named in paths. Unsafe paths are left alone. done,
  // when given, runs on the main thread once they are gone, unless context is gone by then.
  void removeObjects(const QString& folder, const QStringList& paths = {},
                     QObject* context = nullptr, std::function<void()> done = {});
  QString publicUrl(const QString& path) const { return m_publicPrefix + m_bucket + '/' + path; }
  // The object path of one of this storage's public URLs, when it is one.
  std::optional<QString> pathOfPublicUrl(const QString& url) const;

  // The web route: subPath is "bucket/path".
  WebResponse serve(const QString& subPath);

  // For tests: uploads whose path contains one of these texts fail.
  QStringList failUploadsContaining;
  // For tests: this many of the next objects served answer 503, as a server too busy would.
  std::atomic<int> unavailableReads{0};

 private:
  // The file of an object, or nothing when the path is not a safe object path.
  std::optional<QString> fileFor(const QString& subfolder, const QString& path) const;
  // The files of an object that may be written, or why not.
  std::optional<backend::Error> check(const QString& path, QString* objectFile,
                                      QString* typeFile) const;
  // Writes an object's files; safe on any thread.
  static std::optional<backend::Error> save(const QString& objectFile, const QString& typeFile,
                                            const QByteArray& bytes, const QString& contentType);

  QString m_root;
  QString m_publicPrefix;
  QString m_bucket = QStringLiteral("pictavo-local.appspot.com");
};

}  // namespace localbackend
