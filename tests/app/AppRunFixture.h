#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

// One run of the real app in a home of its own, so the run touches nothing of the user's (the
// D-Bus session with its keyring stays).
namespace apprun {

// The built app; empty when it is not built.
inline QString executable() {
  const QString app =
      QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../../src/pictavo");
  return QFile::exists(app) ? app : QString();
}

// The folders of a run under root, the runtime folder private as a session's is.
inline bool makeFolders(const QString& root) {
  for (const char* sub : {"home", "config/Pictavo", "data", "cache", "run"})
    if (!QDir().mkpath(root + "/" + sub)) return false;
  return QFile::setPermissions(root + "/run",
                               QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

inline QProcessEnvironment environmentIn(const QString& root) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", root + "/home");
  env.insert("XDG_CONFIG_HOME", root + "/config");
  env.insert("XDG_DATA_HOME", root + "/data");
  env.insert("XDG_CACHE_HOME", root + "/cache");
  env.insert("XDG_RUNTIME_DIR", root + "/run");
  env.remove("XDG_CURRENT_DESKTOP");
  return env;
}

}  // namespace apprun
