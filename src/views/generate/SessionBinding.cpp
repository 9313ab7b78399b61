/*
 * Runs one refresh callback for whichever session is bound, and moves its signal connections when
 * another is bound. The connections capture the binding itself, so the destructor has to drop
 * them.
 */
#include "views/generate/SessionBinding.h"

#include "workspace/ModelSession.h"

SessionBinding::SessionBinding(QObject* owner, std::function<void()> refresh, Shows shows)
    : m_owner(owner), m_refresh(std::move(refresh)), m_shows(shows) {}

SessionBinding::~SessionBinding() { disconnectAll(); }

void SessionBinding::disconnectAll() {
  for (const auto& connection : m_connections) QObject::disconnect(connection);
  m_connections.clear();
}

void SessionBinding::bind(ModelSession* session) {
  disconnectAll();
  m_session = session;
  if (session) {
    const auto refresh = [this] { m_refresh(); };
    if (m_shows == Shows::prompt) {
      m_connections << QObject::connect(session, &ModelSession::promptChanged, m_owner, refresh);
    } else {
      m_connections << QObject::connect(session, &ModelSession::inputsChanged, m_owner, refresh)
                    << QObject::connect(session, &ModelSession::modelChanged, m_owner, refresh);
    }
    // QPointer is cleared before destroyed() is emitted, so this refresh already sees a null
    // session().
    m_connections << QObject::connect(session, &QObject::destroyed, m_owner, refresh);
  }
  // Runs for a null session too, letting the control empty itself.
  m_refresh();
}
