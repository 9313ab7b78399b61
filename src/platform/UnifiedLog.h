#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

// The system's unified log: each message is one console line (as pictavo::logLine writes it) and
// one entry of the systemd journal, with its level as PRIORITY and the subsystem and category as
// fields of their own, so `journalctl PICTAVO_CATEGORY=updater` finds a subsystem's steps.
namespace pictavo {

class UnifiedLog {
 public:
  // The syslog priorities the journal takes.
  enum class Level { error = 3, info = 6, debug = 7 };
  // Hands one entry's fields ("KEY=value") to the journal; replaceable for tests.
  using Sender = std::function<void(const QList<QByteArray>& fields)>;

  UnifiedLog(QString subsystem, QString category);

  void log(Level level, const QString& message) const;
  void info(const QString& message) const { log(Level::info, message); }
  void error(const QString& message) const { log(Level::error, message); }

  QString subsystem() const { return m_subsystem; }
  QString category() const { return m_category; }

  // The journal's sender, or the given one; an empty sender restores the journal.
  static void setSender(Sender sender);
  // The fields of one entry, in the order they are handed over.
  QList<QByteArray> fields(Level level, const QString& message) const;

  // The one log of the updater subsystem: "com.pictavo.app", category "updater".
  static const UnifiedLog& updater();

 private:
  QString m_subsystem;
  QString m_category;
};

}  // namespace pictavo
