#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QThread>
#include <vector>

// Busy loops at the ordinary priority, one on every core (the window's too), as the other
// programs of a busy machine: processes of their own, ended with the object.
class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) m_pids.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : m_pids) ::kill(pid, SIGKILL);
    for (pid_t pid : m_pids) ::waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  size_t size() const { return m_pids.size(); }
  // A loop on every core of the machine.
  static int everyCore() { return std::max(1, QThread::idealThreadCount()); }

 private:
  std::vector<pid_t> m_pids;
};
