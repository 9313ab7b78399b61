#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A home of the test's own for files written for the user: while it lives, HOME, XDG_CONFIG_HOME
// and TMPDIR point into a temporary folder, so the Downloads folder and the temporary folder
// are the test's, also when the executable runs by hand.
class FileSandbox {
 public:
  FileSandbox()
      : m_oldHome(qgetenv("HOME")),
        m_oldConfig(qgetenv("XDG_CONFIG_HOME")),
        m_oldTemp(qgetenv("TMPDIR")) {
    if (!m_dir.isValid()) return;
    QDir().mkpath(temp());
    qputenv("HOME", QFile::encodeName(home()));
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("TMPDIR", QFile::encodeName(temp()));
  }
  ~FileSandbox() {
    restore("HOME", m_oldHome);
    restore("XDG_CONFIG_HOME", m_oldConfig);
    restore("TMPDIR", m_oldTemp);
  }
  FileSandbox(const FileSandbox&) = delete;
  FileSandbox& operator=(const FileSandbox&) = delete;

  bool isValid() const { return m_dir.isValid(); }
  QString home() const { return m_dir.path() + QStringLiteral("/home"); }
  QString downloads() const { return home() + QStringLiteral("/Downloads"); }
  QString temp() const { return m_dir.path() + QStringLiteral("/tmp"); }

  // Empties the Downloads folder between cases.
  void emptyDownloads() const {
    QDir(downloads()).removeRecursively();
    QDir().mkpath(downloads());
  }

  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  static bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
  }
  // Every entry of a folder, hidden ones too, by name.
  static QStringList entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  }

 private:
  static void restore(const char* name, const QByteArray& value) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }

  QTemporaryDir m_dir;
  QByteArray m_oldHome;
  QByteArray m_oldConfig;
  QByteArray m_oldTemp;
};
