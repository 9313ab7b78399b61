#pragma once

#include <QString>

// Makes the desktop open "pictavo:" links with this program: a pictavo.desktop entry in the
// user's applications folder whose Exec is the running executable, registered as the default
// handler of x-scheme-handler/pictavo. Run at start; it touches nothing when all is in place.
class DesktopIntegration {
 public:
  enum class Result { Unchanged, Installed, Failed };

  static inline const QString desktopFileName = QStringLiteral("pictavo.desktop");
  static inline const QString mimeType = QStringLiteral("x-scheme-handler/pictavo");

  // executablePath defaults to the running program.
  explicit DesktopIntegration(QString executablePath = QString());

  // The helper programs, found on PATH by default; an empty path means absent.
  void setXdgMime(const QString& path) { m_xdgMime = path; }
  void setUpdateDesktopDatabase(const QString& path) { m_updateDesktopDatabase = path; }

  Result install();

  static QString desktopFilePath();
  static QString mimeAppsPath();

  // The entry's text for the executable.
  static QString desktopEntry(const QString& executablePath);
  // The Exec value: the path quoted and escaped as desktop entries require, then " %u".
  static QString execValue(const QString& executablePath);
  // mimeapps.list text with this program as the scheme's default, every other line kept.
  static QString withDefaultHandler(const QString& mimeAppsText);
  // The default handler that mimeapps.list text names for the scheme (empty when none).
  static QString defaultHandler(const QString& mimeAppsText);

 private:
  bool writeFile(const QString& path, const QByteArray& bytes);
  // True when the tool ran and exited 0; its standard output goes to output when given.
  bool runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr);
  bool registerDefaultHandler();

  QString m_executablePath;
  QString m_xdgMime;
  QString m_updateDesktopDatabase;
};
