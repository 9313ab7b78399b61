#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Sends the window manager's `_NET_WM_PING` to window with serial standing in for its time
// stamp: the window's own thread answers it, so its reply shows how late that thread is.
inline void sendWindowPing(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t protocols,
                           xcb_atom_t ping, uint32_t serial) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = protocols;
  event.data.data32[0] = ping;
  event.data.data32[1] = serial;
  event.data.data32[2] = window;
  xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
}

// Puts the calling thread of a benchmark (its pinger, its hand) above the programs it measures:
// real-time first when asked (a thread that only sleeps and answers), else or when that is not
// allowed a raised nice value; else as it is. Says which.
inline std::string raiseBenchThread(bool realTime = true) {
  sched_param param{};
  param.sched_priority = std::max(1, sched_get_priority_min(SCHED_FIFO) + 9);
  if (realTime && pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
    return "real-time priority (SCHED_FIFO " + std::to_string(param.sched_priority) + ")";
  if (setpriority(PRIO_PROCESS, id_t(gettid()), -10) == 0) return "nice -10";
  return "the ordinary priority";
}

// How late a window's thread answers, as a window manager sees it: a _NET_WM_PING to the window
// every 10 ms from a thread of its own on a connection of its own, each timed to the first reply
// that comes after it (Qt answers on the main thread, in order, as it handles the event).
//
// The pinger's figure is the window's, not its own: its thread runs at a real-time priority, or
// failing that at a raised nice value, so that busy loops beside it do not hold it off the
// processor; and whatever time it still spent waiting for a processor between a ping and the
// reply it read (its own run-queue wait, from the kernel's schedstat) is taken off that ping.
class PingWatch {
 public:
  struct Ping {
    double sentMs;
    double lateMs;
    // Within the ping, the watched thread's time on a processor and waiting in the run queue
    // for one (ms; both 0 when no thread is watched): of a late ping, what is neither was the
    // thread asleep (a lock, a wait, an X round trip).
    double threadRunMs = 0;
    double threadWaitMs = 0;
  };

  PingWatch() { m_epoch = std::chrono::steady_clock::now(); }
  ~PingWatch() { stop(); }
  PingWatch(const PingWatch&) = delete;
  PingWatch& operator=(const PingWatch&) = delete;

  bool start(xcb_window_t window, int intervalMs = 10) {
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection)) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    // Qt sends its replies to the root window for these selectors.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    m_protocols = atom("WM_PROTOCOLS");
    m_ping = atom("_NET_WM_PING");
    xcb_flush(m_connection);
    m_window.store(window);
    m_running = true;
    std::atomic<bool> raised{false};
    m_thread = std::thread([this, intervalMs, &raised] {
      m_priority = "the pinger at " + raiseBenchThread() + ", its own run-queue wait subtracted";
      raised.store(true);
      run(intervalMs);
    });
    while (!raised.load()) std::this_thread::yield();
    return true;
  }
  // The thread (of this process) that answers the pings, whose time each ping accounts for.
  // Before start().
  void watchThread(pid_t tid) { m_watchedTid = tid; }
  // Later pings go to that window (a start may show one window and then another).
  void retarget(xcb_window_t window) { m_window.store(window); }
  void stop() {
    if (!m_running.exchange(false)) return;
    m_thread.join();
    xcb_disconnect(m_connection);
  }
  // Milliseconds on the watch's clock, for marking spans.
  double nowMs() const { return sinceEpochMs(std::chrono::steady_clock::now()); }
  // At what priority the pinger runs, to be printed with its figures.
  const std::string& priority() const { return m_priority; }
  // The most the pinger itself waited for a processor within one ping, taken off that ping.
  double worstOwnWaitMs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_worstOwnWaitMs;
  }

  // Every ping so far, each with its lateness (an unanswered one counts to now).
  std::vector<Ping> pings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const double now = nowMs();
    const double waitNow = m_lastWaitMs;
    std::vector<Ping> result(m_sent.size());
    // The first reply read at or after each ping, and the pinger's own wait by then.
    double earliest = now;
    double earliestWait = waitNow;
    const ThreadMark* earliestThread = &m_threadNow;
    for (size_t i = m_sent.size(); i-- > 0;) {
      if (m_answered[i].atMs >= 0 && m_answered[i].atMs <= earliest) {
        earliest = m_answered[i].atMs;
        earliestWait = m_answered[i].ownWaitMs;
        earliestThread = &m_answeredThread[i];
      }
      const double own = std::max(0.0, earliestWait - m_sent[i].ownWaitMs);
      result[i] = {m_sent[i].atMs, std::max(0.0, earliest - m_sent[i].atMs - own)};
      // The watched thread's account, by the reply that answered the ping.
      result[i].threadRunMs = std::max(0.0, earliestThread->runMs - m_sentThread[i].runMs);
      result[i].threadWaitMs = std::max(0.0, earliestThread->waitMs - m_sentThread[i].waitMs);
    }
    return result;
  }

 private:
  // A time on the watch's clock with the pinger's run-queue wait so far, both in ms.
  struct Mark {
    double atMs;
    double ownWaitMs;
  };
  // The watched thread's time on a processor and in the run queue so far, in ms.
  struct ThreadMark {
    double runMs = 0;
    double waitMs = 0;
  };
  ThreadMark watchedThread() {
    if (m_watchedTid <= 0) return {};
    if (m_watchedStat < 0) {
      const std::string path = "/proc/self/task/" + std::to_string(m_watchedTid) + "/schedstat";
      m_watchedStat = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (m_watchedStat < 0) return {};
    }
    char text[128] = {};
    if (::pread(m_watchedStat, text, sizeof text - 1, 0) <= 0) return {};
    char* end = nullptr;
    const double run = double(std::strtoull(text, &end, 10)) / 1e6;
    return {run, double(std::strtoull(end, nullptr, 10)) / 1e6};
  }

  // This thread's time waiting for a processor so far (the second field of its schedstat).
  double ownWaitMs() {
    if (m_schedstat < 0) {
      const std::string path = "/proc/self/task/" + std::to_string(gettid()) + "/schedstat";
      m_schedstat = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (m_schedstat < 0) return 0;
    }
    char text[128] = {};
    const ssize_t n = ::pread(m_schedstat, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    std::strtoull(text, &end, 10);
    return double(std::strtoull(end, nullptr, 10)) / 1e6;
  }
  double sinceEpochMs(std::chrono::steady_clock::time_point t) const {
    return std::chrono::duration<double, std::milli>(t - m_epoch).count();
  }
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return value;
  }
  void run(int intervalMs) {
    double next = 0;
    while (m_running) {
      const double now = nowMs();
      if (now >= next) {
        uint32_t serial = 0;
        const double wait = ownWaitMs();
        const ThreadMark thread = watchedThread();
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          serial = uint32_t(m_sent.size() + 1);
          m_sent.push_back({now, wait});
          m_sentThread.push_back(thread);
          m_answered.push_back({-1, 0});
          m_answeredThread.push_back({});
          m_lastWaitMs = wait;
          m_threadNow = thread;
        }
        sendWindowPing(m_connection, m_window.load(), m_protocols, m_ping, serial);
        next = now + intervalMs;
      }
      // Asleep until a reply comes or the next ping is due: a reply is timed as it arrives.
      pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
      ::poll(&fd, 1, std::clamp(int(std::ceil(next - nowMs())), 0, intervalMs));
      while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
          const auto* reply = reinterpret_cast<xcb_client_message_event_t*>(event);
          const size_t id = reply->data.data32[1];
          const double at = nowMs();
          const double wait = ownWaitMs();
          const ThreadMark thread = watchedThread();
          std::lock_guard<std::mutex> lock(m_mutex);
          m_threadNow = thread;
          if (reply->data.data32[0] == m_ping && id >= 1 && id <= m_sent.size() &&
              m_answered[id - 1].atMs < 0) {
            m_answered[id - 1] = {at, wait};
            m_answeredThread[id - 1] = thread;
            m_lastWaitMs = wait;
            m_worstOwnWaitMs = std::max(m_worstOwnWaitMs, wait - m_sent[id - 1].ownWaitMs);
          }
        }
        free(event);
      }
    }
    if (m_schedstat >= 0) ::close(m_schedstat);
    m_schedstat = -1;
    if (m_watchedStat >= 0) ::close(m_watchedStat);
    m_watchedStat = -1;
  }

  std::chrono::steady_clock::time_point m_epoch;
  xcb_connection_t* m_connection = nullptr;
  xcb_atom_t m_protocols = XCB_ATOM_NONE;
  xcb_atom_t m_ping = XCB_ATOM_NONE;
  std::atomic<xcb_window_t> m_window{0};
  std::atomic<bool> m_running{false};
  std::thread m_thread;
  std::string m_priority;
  int m_schedstat = -1;
  pid_t m_watchedTid = 0;
  int m_watchedStat = -1;
  mutable std::mutex m_mutex;
  std::vector<Mark> m_sent;
  std::vector<Mark> m_answered;
  std::vector<ThreadMark> m_sentThread;
  std::vector<ThreadMark> m_answeredThread;
  ThreadMark m_threadNow;
  double m_lastWaitMs = 0;
  double m_worstOwnWaitMs = 0;
};

// Lateness figures of the pings sent in [fromMs, toMs): all of them, or only those inside the
// spans (inside = true), or only those outside them.
struct LateFigures {
  double maxMs = 0;
  double p99Ms = 0;
  int over50 = 0;
  int over200 = 0;
  size_t pings = 0;
  // The longest in each fifth of the span, in order.
  std::array<double, 5> fifthsMaxMs{};
  // The answering thread's account (when watched): within the latest ping, and over the
  // stalls over 50 ms (each counted once, by its first late ping), how long it ran and how long
  // it waited for a processor; the rest of their time it slept.
  double worstRunMs = 0;
  double worstWaitMs = 0;
  int stalls = 0;
  double stallsMs = 0;
  double stallsRunMs = 0;
  double stallsWaitMs = 0;

  static LateFigures of(const std::vector<PingWatch::Ping>& pings, double fromMs, double toMs,
                        const std::vector<std::pair<double, double>>& spans = {},
                        bool inside = false) {
    LateFigures f;
    std::vector<double> late;
    double stallEndMs = -1;
    for (const auto& ping : pings) {
      if (ping.sentMs < fromMs || ping.sentMs >= toMs) continue;
      const bool in = std::any_of(spans.begin(), spans.end(), [&](const auto& span) {
        return ping.sentMs >= span.first && ping.sentMs < span.second;
      });
      if (!spans.empty() && in != inside) continue;
      late.push_back(ping.lateMs);
      f.over50 += ping.lateMs > 50;
      f.over200 += ping.lateMs > 200;
      if (ping.lateMs > f.maxMs) {
        f.maxMs = ping.lateMs;
        f.worstRunMs = ping.threadRunMs;
        f.worstWaitMs = ping.threadWaitMs;
      }
      if (ping.lateMs > 50 && ping.sentMs >= stallEndMs) {
        ++f.stalls;
        f.stallsMs += ping.lateMs;
        f.stallsRunMs += ping.threadRunMs;
        f.stallsWaitMs += ping.threadWaitMs;
        stallEndMs = ping.sentMs + ping.lateMs;
      }
      const size_t fifth =
          std::min<size_t>(4, size_t(5 * (ping.sentMs - fromMs) / std::max(1.0, toMs - fromMs)));
      f.fifthsMaxMs[fifth] = std::max(f.fifthsMaxMs[fifth], ping.lateMs);
    }
    f.pings = late.size();
    if (late.empty()) return f;
    std::sort(late.begin(), late.end());
    f.maxMs = late.back();
    f.p99Ms = late[std::min(late.size() - 1, late.size() * 99 / 100)];
    return f;
  }
};
