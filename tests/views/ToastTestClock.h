#pragma once

#include <QList>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "views/common/ToastController.h"

// A clock of the test's own for toast controllers: time moves only when the test advances it,
// and each timer made from it fires when its moment is passed.
class ToastTestClock {
 public:
  using ms = std::chrono::milliseconds;

  class Timer final : public ToastTimer {
   public:
    explicit Timer(ToastTestClock& clock) : m_clock(clock) { m_clock.m_timers.append(this); }
    ~Timer() override { m_clock.m_timers.removeAll(this); }
    void start(ms delay, std::function<void()> fire) override {
      m_deadline = m_clock.m_now + delay;
      m_fire = std::move(fire);
    }
    void cancel() override { m_fire = nullptr; }
    bool isActive() const override { return bool(m_fire); }
    ms deadline() const { return m_deadline; }

   private:
    friend class ToastTestClock;
    ToastTestClock& m_clock;
    ms m_deadline{0};
    std::function<void()> m_fire;
  };

  // A timer for controller.setTimer.
  std::unique_ptr<ToastTimer> makeTimer() { return std::make_unique<Timer>(*this); }
  // Gives the controller a timer of this clock.
  void drive(ToastController& controller) { controller.setTimer(makeTimer()); }

  ms now() const { return m_now; }
  // Moves time on, firing every armed timer whose deadline is reached, earliest first.
  void advance(ms by) {
    const ms until = m_now + by;
    for (;;) {
      Timer* next = nullptr;
      for (Timer* t : m_timers)
        if (t->m_fire && t->m_deadline <= until && (!next || t->m_deadline < next->m_deadline))
          next = t;
      if (!next) break;
      m_now = std::max(m_now, next->m_deadline);
      auto fire = std::exchange(next->m_fire, nullptr);
      fire();
    }
    m_now = until;
  }

 private:
  ms m_now{0};
  QList<Timer*> m_timers;
};
