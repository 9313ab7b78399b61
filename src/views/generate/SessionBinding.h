#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>

class ModelSession;

// Keeps a control on one session: the refresh runs at once and whenever the session publishes
// its model or inputs (or goes away), and a rebind drops the old session's connections, so a
// control moves to another tab without being rebuilt.
class SessionBinding {
 public:
  SessionBinding(QObject* owner, std::function<void()> refresh);
  ~SessionBinding();
  SessionBinding(const SessionBinding&) = delete;
  SessionBinding& operator=(const SessionBinding&) = delete;

  ModelSession* session() const { return m_session; }
  void bind(ModelSession* session);

 private:
  void disconnectAll();

  QObject* m_owner;
  std::function<void()> m_refresh;
  QPointer<ModelSession> m_session;
  QList<QMetaObject::Connection> m_connections;
};
