/*
 * Writes each message to the app's own log, then sends it as a structured entry to the systemd
 * journal or to a replacement sender if one is set. The sender is shared by all instances and
 * guarded by one mutex.
 */
#include "platform/UnifiedLog.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <QMutex>
#include <vector>

#include "platform/Log.h"

namespace pictavo {
namespace {

QMutex g_senderMutex;
UnifiedLog::Sender g_sender;

// The fields go as separate vectors, so a "%" in a message is never read as a format.
void sendToJournal(const QList<QByteArray>& fields) {
  // The vectors only point into the byte arrays, so fields has to stay alive and unchanged until
  // the send returns. A failed send is ignored.
  std::vector<iovec> vectors;
  vectors.reserve(size_t(fields.size()));
  for (const QByteArray& field : fields)
    vectors.push_back({const_cast<char*>(field.constData()), size_t(field.size())});
  sd_journal_sendv(vectors.data(), int(vectors.size()));
}

}  // namespace

UnifiedLog::UnifiedLog(QString subsystem, QString category)
    : m_subsystem(std::move(subsystem)), m_category(std::move(category)) {}

QList<QByteArray> UnifiedLog::fields(Level level, const QString& message) const {
  return {QByteArrayLiteral("MESSAGE=") + message.toUtf8(),
          QByteArrayLiteral("PRIORITY=") + QByteArray::number(int(level)),
          QByteArrayLiteral("PICTAVO_SUBSYSTEM=") + m_subsystem.toUtf8(),
          QByteArrayLiteral("PICTAVO_CATEGORY=") + m_category.toUtf8()};
}

void UnifiedLog::log(Level level, const QString& message) const {
  logLine(message);
  const QList<QByteArray> entry = fields(level, message);
  Sender sender;
  {
    QMutexLocker lock(&g_senderMutex);
    // Copied under the lock and called after it is released, so a sender may itself log or replace
    // the sender without deadlocking.
    sender = g_sender;
  }
  if (sender)
    sender(entry);
  else
    sendToJournal(entry);
}

// An empty sender brings back the journal. A call already past its copy still uses the previous
// one.
void UnifiedLog::setSender(Sender sender) {
  QMutexLocker lock(&g_senderMutex);
  g_sender = std::move(sender);
}

const UnifiedLog& UnifiedLog::updater() {
  static const UnifiedLog log(QStringLiteral("com.pictavo.app"), QStringLiteral("updater"));
  return log;
}

}  // namespace pictavo
