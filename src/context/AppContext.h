#pragma once

#include <QDateTime>
#include <QObject>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "backend/Backend.h"
#include "platform/NotificationCenter.h"

// The composition root. It owns the shared services, each made on first use by
// service<T>() as new T(*this). A service asks the context for what it depends on in its
// constructor, so dependencies are always made first; the context destroys the services in
// the reverse order of their making. X::shared() reads the current context's instance.
//
// main() makes one context for the run; every test makes its own against a temporary
// backend, so no state leaks between tests.
class AppContext {
 public:
  using Clock = std::function<QDateTime()>;

  explicit AppContext(backend::Backend& backend);
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // The context that X::shared() uses: the most recently made one that is still alive.
  static AppContext& current();
  static bool hasCurrent();

  backend::Backend& backend() { return m_backend; }
  NotificationCenter& notifications() { return m_notifications; }

  // Wall-clock time; tests replace it where time matters.
  QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); }
  void setClock(Clock clock) { m_clock = std::move(clock); }

  template <typename T>
  T& service() {
    const std::type_index key(typeid(T));
    auto it = m_index.find(key);
    if (it != m_index.end()) return *static_cast<T*>(it->second);
    // Constructing T may make other services first; index only once T exists.
    auto made = std::make_unique<T>(*this);
    T* raw = made.get();
    m_services.push_back({key, std::move(made)});
    m_index.emplace(key, raw);
    return *raw;
  }

  template <typename T>
  bool hasService() const {
    return m_index.count(std::type_index(typeid(T))) > 0;
  }

 private:
  backend::Backend& m_backend;
  NotificationCenter m_notifications;
  Clock m_clock;
  struct Made {
    std::type_index key;
    std::unique_ptr<QObject> object;
  };
  std::vector<Made> m_services;  // in the order of making
  std::unordered_map<std::type_index, QObject*> m_index;
};
