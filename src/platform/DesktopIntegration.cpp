#include "platform/DesktopIntegration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "platform/AtomicWrite.h"
#include "platform/Log.h"

namespace {

const QString kDesktopGroup = QStringLiteral("[Desktop Entry]");
const QString kDefaultsGroup = QStringLiteral("[Default Applications]");
constexpr int kToolTimeoutMs = 5000;

QByteArray readBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QString readText(const QString& path) { return QString::fromUtf8(readBytes(path)); }

// mimeapps.list is the user's file and need not be UTF-8: it is edited as Latin-1, which maps
// every byte to one character and back, so each line the user had is written back as it was.
QString readMimeApps() {
  return QString::fromLatin1(readBytes(DesktopIntegration::mimeAppsPath()));
}

// The value of key in the given group of a desktop-entry style file, or a null string.
QString valueInGroup(const QString& text, const QString& group, const QString& key) {
  bool inGroup = false;
  const QString prefix = key + QLatin1Char('=');
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      inGroup = line == group;
      continue;
    }
    if (inGroup && line.startsWith(prefix)) return line.mid(prefix.size()).trimmed();
  }
  return {};
}

QString iconPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/icons/hicolor/scalable/apps/pictavo.svg");
}

}  // namespace

DesktopIntegration::DesktopIntegration(QString executablePath)
    : m_executablePath(executablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                : std::move(executablePath)),
      m_xdgMime(QStandardPaths::findExecutable(QStringLiteral("xdg-mime"))),
      m_updateDesktopDatabase(
          QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"))) {}

QString DesktopIntegration::desktopFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + QLatin1Char('/') +
         desktopFileName;
}

QString DesktopIntegration::mimeAppsPath() {
  return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) +
         QStringLiteral("/mimeapps.list");
}

QString DesktopIntegration::execValue(const QString& executablePath) {
  // Quoting: an argument with a reserved character goes in double quotes, with the double
  // quote, backtick, dollar and backslash escaped by a backslash. Then "%" is doubled (field
  // codes), and last the general string escapes apply, since readers undo those first.
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  QString argument;
  const bool quote = std::any_of(executablePath.begin(), executablePath.end(),
                                 [](QChar c) { return reserved.contains(c); });
  if (quote) {
    argument = QStringLiteral("\"");
    for (QChar c : executablePath) {
      if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
          c == QLatin1Char('\\'))
        argument += QLatin1Char('\\');
      argument += c;
    }
    argument += QLatin1Char('"');
  } else {
    argument = executablePath;
  }
  argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
  QString escaped;
  for (QChar c : argument) {
    if (c == QLatin1Char('\\'))
      escaped += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n'))
      escaped += QStringLiteral("\\n");
    else if (c == QLatin1Char('\t'))
      escaped += QStringLiteral("\\t");
    else if (c == QLatin1Char('\r'))
      escaped += QStringLiteral("\\r");
    else
      escaped += c;
  }
  return escaped + QStringLiteral(" %u");
}

QString DesktopIntegration::desktopEntry(const QString& executablePath) {
  return kDesktopGroup + QStringLiteral(
                             "\n"
                             "Type=Application\n"
                             "Name=Pictavo\n"
                             "Exec=%1\n"
                             "Icon=pictavo\n"
                             "Terminal=false\n"
                             "Categories=Graphics;\n"
                             "MimeType=%2;\n")
                             .arg(execValue(executablePath), mimeType);
}

QString DesktopIntegration::defaultHandler(const QString& mimeAppsText) {
  return valueInGroup(mimeAppsText, kDefaultsGroup, mimeType);
}

QString DesktopIntegration::withDefaultHandler(const QString& mimeAppsText) {
  const QString entry = mimeType + QLatin1Char('=') + desktopFileName;
  QStringList lines = mimeAppsText.split(QLatin1Char('\n'));
  if (!mimeAppsText.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  if (mimeAppsText.isEmpty()) lines.clear();

  qsizetype header = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString line = lines[i].trimmed();
    if (line == kDefaultsGroup) {
      header = i;
    } else if (header >= 0 && line.startsWith(QLatin1Char('['))) {
      break;
    } else if (header >= 0 && line.startsWith(mimeType + QLatin1Char('='))) {
      lines[i] = entry;
      return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
  }
  if (header >= 0) {
    lines.insert(header + 1, entry);
  } else {
    if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines.append(QString());
    lines.append(kDefaultsGroup);
    lines.append(entry);
  }
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool DesktopIntegration::writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  if (const auto failure = platform::writeFileAtomically(path, bytes)) {
    pictavo::logLine(QStringLiteral("⚠️ Could not write %1: %2").arg(path, *failure));
    return false;
  }
  return true;
}

bool DesktopIntegration::runTool(const QString& program, const QStringList& arguments,
                                 QByteArray* output) {
  QProcess process;
  // The tools follow the XDG variables; pointing them at the folders this class uses keeps
  // both in agreement (and keeps test runs out of the real profile).
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"),
             QStandardPaths::writableLocation(QStandardPaths::ConfigLocation));
  env.insert(QStringLiteral("XDG_DATA_HOME"),
             QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  if (!output) process.setStandardOutputFile(QProcess::nullDevice());
  process.start(program, arguments);
  if (!process.waitForFinished(kToolTimeoutMs)) {
    process.kill();
    process.waitForFinished(1000);
    pictavo::logLine(QStringLiteral("⚠️ %1 did not finish").arg(QFileInfo(program).fileName()));
    return false;
  }
  if (output) *output = process.readAllStandardOutput();
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool DesktopIntegration::registerDefaultHandler() {
  if (m_xdgMime.isEmpty()) {
    // No xdg-mime: the list is edited here.
    return writeFile(mimeAppsPath(), withDefaultHandler(readMimeApps()).toLatin1());
  }
  // The list is the user's: where xdg-mime is there, only xdg-mime changes it. It exits 0 also
  // when its edit failed (a full disk), so it is asked afterwards whether the change took.
  QByteArray answer;
  if (runTool(m_xdgMime, {QStringLiteral("default"), desktopFileName, mimeType}) &&
      runTool(m_xdgMime, {QStringLiteral("query"), QStringLiteral("default"), mimeType}, &answer) &&
      answer.trimmed() == desktopFileName.toUtf8())
    return true;
  pictavo::logLine(
      QStringLiteral("⚠️ xdg-mime did not make Pictavo the handler of pictavo links"));
  return false;
}

DesktopIntegration::Result DesktopIntegration::install() {
  const QString path = desktopFilePath();
  const QString wanted = desktopEntry(m_executablePath);
  const bool entryCurrent = valueInGroup(readText(path), kDesktopGroup, QStringLiteral("Exec")) ==
                            valueInGroup(wanted, kDesktopGroup, QStringLiteral("Exec"));
  const bool handlerCurrent = defaultHandler(readMimeApps()) == desktopFileName;
  if (entryCurrent && handlerCurrent) return Result::Unchanged;

  if (!entryCurrent) {
    if (!writeFile(path, wanted.toUtf8())) return Result::Failed;
    if (!QFileInfo::exists(iconPath())) {
      QFile logo(QStringLiteral(":/icons/pictavo.svg"));
      if (logo.open(QIODevice::ReadOnly)) writeFile(iconPath(), logo.readAll());
    }
  }
  if (!registerDefaultHandler()) return Result::Failed;
  if (!entryCurrent) {
    // Said only once the links work: the entry alone opens nothing.
    pictavo::logLine(QStringLiteral("🔗 Installed %1 for pictavo links").arg(path));
    if (!m_updateDesktopDatabase.isEmpty())
      runTool(m_updateDesktopDatabase, {QFileInfo(path).path()});
  }
  pictavo::logLine(QStringLiteral("🔗 Pictavo opens pictavo links"));
  return Result::Installed;
}
