/*
 * Writes each line to stdout and to every live capture under one mutex, which captures also take
 * to register and leave, so none is destroyed while a line is being added to it.
 */
#include "platform/Log.h"

#include <QList>
#include <cstdio>

namespace pictavo {
namespace {
QMutex g_sinkMutex;
QList<LogCapture*> g_captures;
}  // namespace

void logLine(const QString& line) {
  const QByteArray bytes = line.toUtf8();
  QMutexLocker lock(&g_sinkMutex);
  // The length is in UTF-8 bytes, not characters: "⌘" is one QChar but three bytes.
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  for (LogCapture* c : std::as_const(g_captures)) c->append(line);
}

LogCapture::LogCapture() {
  QMutexLocker lock(&g_sinkMutex);
  g_captures.append(this);
}

LogCapture::~LogCapture() {
  QMutexLocker lock(&g_sinkMutex);
  g_captures.removeAll(this);
}

void LogCapture::append(const QString& line) {
  QMutexLocker lock(&m_mutex);
  m_lines.append(line);
}

QStringList LogCapture::lines() const {
  QMutexLocker lock(&m_mutex);
  return m_lines;
}

QStringList LogCapture::startingWith(const QString& prefix) const {
  QStringList out;
  // lines() returns a copy, so m_mutex is not held while filtering.
  for (const QString& l : lines())
    if (l.startsWith(prefix)) out.append(l);
  return out;
}

void LogCapture::clear() {
  QMutexLocker lock(&m_mutex);
  m_lines.clear();
}

}  // namespace pictavo
