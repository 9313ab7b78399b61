#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// The system's one-line console messages: an emoji marker first, then the values concerned,
// exactly as the features define them. Never pass a token, a secret or a URL with its query.
namespace pictavo {

void logLine(const QString& line);

// Lines written while a capture lives are also collected, for tests that check the exact texts.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  QStringList lines() const;
  bool contains(const QString& line) const { return lines().contains(line); }
  // Lines that start with the given text, in order.
  QStringList startingWith(const QString& prefix) const;
  void clear();

 private:
  friend void logLine(const QString& line);
  void append(const QString& line);
  mutable QMutex m_mutex;
  QStringList m_lines;
};

}  // namespace pictavo
