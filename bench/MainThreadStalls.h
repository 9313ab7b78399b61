#pragma once

// Where the main thread is while it is late: a watchdog thread that, whenever the main thread's
// heartbeat (a 5 ms timer) is older than a threshold, takes the main thread's stack every 5 ms by
// a signal, until the heartbeat comes again. A stack is taken also where the thread waits in the
// kernel (a lock, a disk sync), which sampling the CPU misses. Each stall is printed with its
// distinct stacks, as module+offset (addr2line -f -C -e MODULE OFFSET names them). Switched on
// by PICTAVO_BENCH_STALL_MS (the threshold in ms); a benchmark that includes it is unchanged
// without it.
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

class MainThreadStalls {
 public:
  MainThreadStalls() {
    m_thresholdMs = qEnvironmentVariableIntValue("PICTAVO_BENCH_STALL_MS");
    if (m_thresholdMs <= 0) return;
    s_self = this;
    m_main = pthread_self();
    void* warm[4];
    backtrace(warm, 4);  // loads the unwinder now, not inside the handler
    struct sigaction action {};
    action.sa_handler = &MainThreadStalls::onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGURG, &action, nullptr);
    m_clock.start();
    m_beat.store(0);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { m_beat.store(m_clock.elapsed()); });
    m_timer.start();
    m_watchdog = std::thread([this] { watch(); });
  }
  ~MainThreadStalls() {
    if (m_thresholdMs <= 0) return;
    m_stop.store(true);
    m_watchdog.join();
    print();
    s_self = nullptr;
  }

 private:
  static constexpr int kDepth = 48;
  static constexpr int kSlots = 4096;
  struct Sample {
    qint64 stall;  // the stall's start, ms
    int depth;
    std::array<void*, kDepth> frames;
  };

  static void onSignal(int) {
    MainThreadStalls* self = s_self;
    if (!self) return;
    const int slot = self->m_used.fetch_add(1);
    if (slot >= kSlots) return;
    Sample& sample = self->m_samples[size_t(slot)];
    sample.stall = self->m_currentStall.load();
    sample.depth = backtrace(sample.frames.data(), kDepth);
  }

  void watch() {
    while (!m_stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const qint64 now = m_clock.elapsed();
      const qint64 beat = m_beat.load();
      if (now - beat > m_thresholdMs) {
        m_currentStall.store(beat);
        pthread_kill(m_main, SIGURG);
      }
    }
  }

  void print() {
    const int used = std::min(m_used.load(), kSlots);
    std::map<qint64, std::map<std::string, int>> stalls;
    for (int i = 0; i < used; ++i) {
      const Sample& sample = m_samples[size_t(i)];
      char** names = backtrace_symbols(sample.frames.data(), sample.depth);
      std::string stack;
      // Frames 0-2 are the handler and the signal trampoline.
      for (int f = 2; f < sample.depth && names; ++f)
        stack += std::string("    ") + names[f] + "\n";
      free(names);
      stalls[sample.stall][stack] += 1;
    }
    std::printf("main thread stalls over %d ms: %zu\n", m_thresholdMs, stalls.size());
    for (const auto& [start, stacks] : stalls) {
      int samples = 0;
      for (const auto& entry : stacks) samples += entry.second;
      std::printf("stall from %lld ms, %d samples (~%d ms)\n", static_cast<long long>(start),
                  samples, samples * 5 + m_thresholdMs);
      for (const auto& [stack, count] : stacks) std::printf("  %d x\n%s", count, stack.c_str());
    }
    std::fflush(stdout);
  }

  inline static MainThreadStalls* s_self = nullptr;
  int m_thresholdMs = 0;
  pthread_t m_main{};
  QElapsedTimer m_clock;
  QTimer m_timer;
  std::atomic<qint64> m_beat{0};
  std::atomic<qint64> m_currentStall{0};
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_used{0};
  std::vector<Sample> m_samples = std::vector<Sample>(kSlots);
  std::thread m_watchdog;
};
