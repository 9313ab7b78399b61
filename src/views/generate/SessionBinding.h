#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>

class ModelSession;

// Keeps a control on one session: the refresh runs at once and whenever the session publishes
// what the control shows (its model and inputs, or only its prompt) or goes away, and a rebind
// drops the old session's connections, so a control moves to another tab without being rebuilt.
class SessionBinding {
 public:
  enum class Shows { modelAndInputs, prompt };

  SessionBinding(QObject* owner, std::function<void()> refresh,
                 Shows shows = Shows::modelAndInputs);
  ~SessionBinding();
  SessionBinding(const SessionBinding&) = delete;
  SessionBinding& operator=(const SessionBinding&) = delete;

  ModelSession* session() const { return m_session; }
  void bind(ModelSession* session);

 private:
  void disconnectAll();

  QObject* m_owner;
  std::function<void()> m_refresh;
  Shows m_shows;
  QPointer<ModelSession> m_session;
  QList<QMetaObject::Connection> m_connections;
};
